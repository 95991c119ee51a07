// A shell until the screen is built: the dashboard is an empty page.
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app/pages/screens.h"

namespace vostrel::pages {

Gtk::Widget* buildDashboardView(const ScreenDeps&) {
    auto* view = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    view->set_name("DashboardView");
    view->set_hexpand(true);
    view->set_vexpand(true);
    return view;
}

}  // namespace vostrel::pages
