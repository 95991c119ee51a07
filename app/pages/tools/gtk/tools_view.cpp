// A shell until the screen is built: the settings hub is an empty list.
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/pages/screens.h"

namespace vostrel::pages {

Gtk::Widget* buildToolsView(const ScreenDeps&) {
    auto* view = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    view->set_name("ToolsView");
    view->set_hexpand(true);
    view->set_vexpand(true);
    return view;
}

}  // namespace vostrel::pages
