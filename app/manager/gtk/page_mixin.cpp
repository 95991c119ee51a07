#include "app/manager/gtk/page_mixin.h"

#include <glibmm/main.h>
#include <gtkmm/widget.h>

#include "app/widgets/gtk/common_scaffold.h"

namespace vostrel {

widgets::CommonScaffold* commonScaffoldOf(Gtk::Widget& widget) {
    for (Gtk::Widget* at = &widget; at != nullptr; at = at->get_parent()) {
        if (auto* scaffold = dynamic_cast<widgets::CommonScaffold*>(at)) {
            return scaffold;
        }
    }
    return nullptr;
}

void PageMixin::initPageState(Gtk::Widget& page) {
    // A reference keeps the page's object valid until the idle runs, even if it is destroyed
    // before (a destroyed widget has no parent, so no scaffold is found).
    GtkWidget* raw = GTK_WIDGET(g_object_ref(page.gobj()));
    Glib::signal_idle().connect_once([this, life = lifeline_.watch(), raw] {
        if (life.alive()) {
            if (widgets::CommonScaffold* scaffold = commonScaffoldOf(*Glib::wrap(raw))) {
                scaffold->state().setActions(actions());
            }
        }
        g_object_unref(raw);
    });
}

}  // namespace vostrel
