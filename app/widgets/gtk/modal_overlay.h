#pragma once
// ModalOverlayLayers: the ModalLayers of one window, as layers of its root overlay stacked in the
// order they open (the newest on top), all of them below the overlay's other children (the
// notices), whenever those were added. Every layer lays a barrier over the window: a blurred
// image of the window as it was when the layer opened (without the layers then closing),
// darkened; a tap on it closes a dismissible layer with nothing, as Escape does for the top
// layer.
//
// - A dialog is centred on its barrier, fading and scaling in over 150 ms and out over 75 ms.
// - A sheet lies along the lower edge, at most half the window high unless scroll-controlled,
//   sliding up over 250 ms and down over 200 ms. Dragged down past a third of its height, or
//   flung down, it closes with nothing; otherwise it slides back.
//
// A layer's future completes as soon as it starts closing; its widget leaves the overlay when
// the exit motion has ended. The overlay is marked so that modalLayersOf finds these layers
// from any widget of the window.
//
// Lifetime: the overlay outlives this object; layers still open when it goes complete with
// nothing. Main thread only.

#include <gtkmm/overlay.h>

#include <memory>
#include <vector>

#include "app/widgets/gtk/modal_layers.h"
#include "platform/animation/ticker.h"
#include "platform/async/lifeline.h"

namespace vostrel::widgets {

class ModalOverlayLayers : public ModalLayers {
  public:
    explicit ModalOverlayLayers(Gtk::Overlay& overlay,
                                animation::TickerProvider* tickers = nullptr);
    ~ModalOverlayLayers() override;
    ModalOverlayLayers(const ModalOverlayLayers&) = delete;
    ModalOverlayLayers& operator=(const ModalOverlayLayers&) = delete;

    bool closeLayerOf(Gtk::Widget& inside, std::any result = {}) override;

    // The layers not yet closing.
    std::size_t openCount() const;
    // Closes the top open layer as a tap on its barrier would: false when there is none or it
    // may not be dismissed.
    bool dismissTop();
    // Closes every open layer with nothing.
    void closeAll();
    // The widget of the top open layer, or nullptr (for tests).
    Gtk::Widget* topLayer() const;
    // The content widget of the top open layer (the dialog or the sheet's content), or nullptr.
    Gtk::Widget* topContent() const;
    // Emitted after a layer opens and after one starts closing (what openCount counts changed).
    sigc::signal<void()>& signalOpenChanged() { return openChanged_; }

  protected:
    void openSheet(SheetBuilder builder, SheetProps props,
                   std::function<void(std::any)> complete) override;
    void openDialog(Gtk::Widget* dialog, bool dismissible,
                    std::function<void(std::any)> complete) override;

  private:
    class Layer;
    class DialogLayer;
    class SheetLayer;
    void add(std::unique_ptr<Layer> layer);
    void close(Layer& layer, std::any result);
    void remove(Layer* layer);
    Layer* topOpen() const;
    // Escape closes the top dismissible layer wherever the window's keyboard focus is.
    void watchToplevelKeys();
    bool onToplevelKey(GdkEventKey* event);

    Gtk::Overlay& overlay_;
    std::unique_ptr<animation::TickerProvider> ownTickers_;
    animation::TickerProvider& tickers_;
    std::vector<std::unique_ptr<Layer>> layers_;
    sigc::signal<void()> openChanged_;
    // A new layer is taking its picture of the window.
    bool capturing_ = false;
    sigc::connection toplevelKeys_;
    sigc::connection hierarchy_;
    // Revoked with the layers, so a removal still queued touches nothing.
    async::Lifeline lifeline_;
};

// Marks `root` as the widget whose modal layers are `layers` (nullptr clears the mark).
void setModalLayersOf(Gtk::Widget& root, ModalLayers* layers);

}  // namespace vostrel::widgets
