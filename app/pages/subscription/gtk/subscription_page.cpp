// A shell until the screen is built: the subscription page opens nothing, the refresh does nothing
// and the badge is plain text.
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/pages/screens.h"

namespace vostrel::pages {

void openSubscriptionPage(Gtk::Widget&, const ScreenDeps&) {}

void refreshProfiles(Gtk::Widget&, const ScreenDeps&) {}

Gtk::Widget* buildDelayBadge(std::optional<int> delayMs) {
    return Gtk::make_managed<Gtk::Label>(delayMs ? std::to_string(*delayMs) : std::string());
}

}  // namespace vostrel::pages
