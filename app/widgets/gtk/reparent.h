#pragma once
// Moving caller-owned widgets between the containers of a composite widget. A managed widget
// would be finalised when its last container lets go of it; these keep it alive meanwhile.

#include <gtkmm/container.h>

namespace vostrel::widgets {

// Holds a reference on a widget (none for nullptr) for the life of this object.
class KeepAlive {
  public:
    explicit KeepAlive(Gtk::Widget* widget) : widget_(widget) {
        if (widget_ != nullptr)
            g_object_ref(widget_->gobj());
    }
    ~KeepAlive() {
        if (widget_ != nullptr)
            g_object_unref(widget_->gobj());
    }
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

  private:
    Gtk::Widget* widget_;
};

// Takes the widget (if any) out of its container (if any), keeping it alive.
inline void detachFromParent(Gtk::Widget* widget) {
    if (widget == nullptr)
        return;
    KeepAlive held(widget);
    if (Gtk::Container* parent = widget->get_parent())
        parent->remove(*widget);
}

}  // namespace vostrel::widgets
