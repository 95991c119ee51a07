// A shell until the screen is built: the theme page opens nothing.
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/pages/screens.h"

namespace vostrel::pages {

void openThemePage(Gtk::Widget&, const ScreenDeps&) {}

}  // namespace vostrel::pages
