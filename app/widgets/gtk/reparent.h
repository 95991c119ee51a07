#pragma once
// Moving widgets between the containers of a composite widget, and taking them out for good.
//
// Gtk::Container::remove (and Gtk::Bin::remove) keep a managed widget alive, owned by nobody, so
// that it can be added again: a managed widget removed that way and not added again lives on
// with everything it holds unless its remover deletes it. KeepAlive and detachFromParent are
// for widgets that are added again; dropChild and clearChildren for those that are done with.

#include <gtkmm/container.h>

#include <algorithm>
#include <vector>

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

// Takes `child` out of `parent` together with the reference the parent held, as a container
// that goes does with its children: a managed widget nobody else holds (a KeepAlive) is
// destroyed at once; a widget its caller owns (not managed) is only taken out.
inline void dropChild(Gtk::Container& parent, Gtk::Widget& child) {
    gtk_container_remove(parent.gobj(), child.gobj());
}

// Empties `parent` for a rebuild: the children listed in `reused` are only taken out, alive, to
// be added again; every other child is dropped (dropChild).
inline void clearChildren(Gtk::Container& parent, const std::vector<Gtk::Widget*>& reused = {}) {
    for (Gtk::Widget* child : parent.get_children()) {
        if (std::find(reused.begin(), reused.end(), child) != reused.end())
            parent.remove(*child);
        else
            dropChild(parent, *child);
    }
}

}  // namespace vostrel::widgets
