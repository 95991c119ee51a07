// A shell until the screen is built: the about page opens nothing and the manual update check does
// nothing.
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/pages/screens.h"

namespace vostrel::pages {

void openAboutPage(Gtk::Widget&, const ScreenDeps&) {}

void checkAppUpdateManually(Gtk::Widget&, const ScreenDeps&) {}

}  // namespace vostrel::pages
