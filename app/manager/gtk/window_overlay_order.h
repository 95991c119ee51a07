#pragma once
// OverlayTopLayers: keeps chosen layers of the window's root overlay above every other layer, in
// the order they were given (later ones above earlier ones). Layers added to the overlay later
// (dialogs, sheets) are noticed at the overlay's next allocation, and the chosen layers are put
// back on top right after it. Main thread only; the overlay and the layers outlive it.

#include <gtkmm/overlay.h>

#include <vector>

namespace vostrel {

class OverlayTopLayers {
  public:
    explicit OverlayTopLayers(Gtk::Overlay& overlay);
    ~OverlayTopLayers();
    OverlayTopLayers(const OverlayTopLayers&) = delete;
    OverlayTopLayers& operator=(const OverlayTopLayers&) = delete;

    // `layer` (an overlay child already) goes on top, above the layers kept before it.
    void keep(Gtk::Widget& layer);
    void release(Gtk::Widget& layer);

  private:
    bool inOrder();
    void restack();

    Gtk::Overlay& overlay_;
    std::vector<Gtk::Widget*> layers_;
    sigc::connection position_;
    sigc::connection idle_;
};

}  // namespace vostrel
