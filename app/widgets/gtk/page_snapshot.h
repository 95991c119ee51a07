#pragma once
// Page snapshots: whole pages hold scrolled windows and entries, which cannot be drawn through a
// transform live, so a page transition draws a bitmap of the page instead. captureSnapshot
// draws a widget's subtree into an image at the window's scale factor; PageZoomTransition lays
// a canvas over its page that paints the snapshot through the zoom geometry on every frame,
// blocking input meanwhile, and hands back the live page when the motion ends. Main thread only.

#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>

#include <functional>
#include <memory>
#include <optional>

#include "app/widgets/zoom_paint.h"
#include "platform/animation/controller.h"
#include "platform/animation/zoom_frame.h"
#include "platform/drawing/surface.h"

namespace vostrel::widgets {

// An owned cairo image surface.
using Snapshot = drawing::OwnedSurface;

// The widget as drawn on its allocation, at its scale factor (device scale set, so user units
// stay logical pixels). A widget that is not on screen gives a transparent image.
Snapshot captureSnapshot(Gtk::Widget& widget);

class PageZoomTransition : public Gtk::Overlay {
  public:
    explicit PageZoomTransition(animation::TickerProvider* tickers = nullptr);

    // Zooms the page in (push) or out (pop), from or back to `source`; `done` runs when the
    // live page is back (push) or the motion has ended (pop). A new call replaces a running one.
    void push(std::optional<animation::ZoomSource> source, std::function<void()> done = {});
    void pop(std::function<void()> done = {});
    bool isTransitioning() const { return canvas_.get_visible(); }
    const animation::AnimationController& controller() const { return controller_; }

  private:
    class Canvas : public Gtk::DrawingArea {
      public:
        explicit Canvas(PageZoomTransition& owner);

      protected:
        bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
        bool on_event(GdkEvent* event) override;

      private:
        PageZoomTransition& owner_;
    };

    void start(bool reversing, std::function<void()> done);
    void finish();

    std::unique_ptr<animation::TickerProvider> ownTickers_;
    animation::AnimationController controller_;
    Canvas canvas_;
    Snapshot snapshot_;
    std::optional<animation::ZoomSource> source_;
    bool reversing_ = false;
    std::function<void()> done_;
};

}  // namespace vostrel::widgets
