// A shell until the screen is built: the developer page opens nothing.
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/pages/screens.h"

namespace vostrel::pages {

void openDeveloperPage(Gtk::Widget&, const ScreenDeps&) {}

}  // namespace vostrel::pages
