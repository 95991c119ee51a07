#include "app/manager/gtk/window_overlay_order.h"

#include <glibmm/main.h>

#include <algorithm>

namespace vostrel {

OverlayTopLayers::OverlayTopLayers(Gtk::Overlay& overlay) : overlay_(overlay) {
    // Every overlay child is positioned at each allocation, new layers included.
    position_ = overlay_.signal_get_child_position().connect(
        [this](Gtk::Widget*, Gdk::Rectangle&) {
            if (!idle_.connected() && !inOrder()) {
                idle_ = Glib::signal_idle().connect([this] {
                    restack();
                    return false;
                });
            }
            return false;  // the overlay places the child as usual
        },
        false);
}

OverlayTopLayers::~OverlayTopLayers() {
    position_.disconnect();
    idle_.disconnect();
}

void OverlayTopLayers::keep(Gtk::Widget& layer) {
    release(layer);
    layers_.push_back(&layer);
    restack();
}

void OverlayTopLayers::release(Gtk::Widget& layer) {
    layers_.erase(std::remove(layers_.begin(), layers_.end(), &layer), layers_.end());
}

bool OverlayTopLayers::inOrder() {
    const std::vector<Gtk::Widget*> children = overlay_.get_children();
    if (children.size() < layers_.size()) {
        return true;  // a kept layer has left the overlay; nothing to restore
    }
    return std::equal(layers_.begin(), layers_.end(), children.end() - layers_.size());
}

void OverlayTopLayers::restack() {
    for (Gtk::Widget* layer : layers_) {
        if (layer->get_parent() != &overlay_) {
            continue;
        }
        overlay_.reorder_overlay(*layer, -1);
    }
    // Each overlay child has a window of its own, stacked as well.
    for (Gtk::Widget* layer : layers_) {
        if (layer->get_parent() == &overlay_ && layer->get_realized()) {
            if (GdkWindow* window = gtk_widget_get_parent_window(GTK_WIDGET(layer->gobj()));
                window != nullptr && window != gtk_widget_get_window(GTK_WIDGET(overlay_.gobj()))) {
                gdk_window_raise(window);
            }
        }
    }
    overlay_.queue_draw();
}

}  // namespace vostrel
