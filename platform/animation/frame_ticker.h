#pragma once
// The product's tickers: each runs on the frame clock of one widget (gtk_widget_add_tick_callback)
// and so ticks only while that widget is realized. Animations count as disabled when the
// widget's GtkSettings say "gtk-enable-animations" is false.
//
// Lifetime: the widget is watched weakly. A ticker outliving its widget (the widget destroyed
// inside its own transition) simply stops; destroying a ticker removes its tick callback, so
// none is leaked. Main thread only.

#include <gtk/gtk.h>

#include "platform/animation/ticker.h"

namespace vostrel::animation {

class FrameTickerProvider final : public TickerProvider {
  public:
    explicit FrameTickerProvider(GtkWidget* widget);
    ~FrameTickerProvider() override;
    FrameTickerProvider(const FrameTickerProvider&) = delete;
    FrameTickerProvider& operator=(const FrameTickerProvider&) = delete;

    std::unique_ptr<Ticker> createTicker(TickCallback onTick) override;
    bool animationsEnabled() const override;

  private:
    GtkWidget* widget_;  // weak pointer: nulled when the widget is finalized
};

// `given` when a test hands in its own tickers, else frame-clock tickers of `widget` made into
// `own` (which the caller keeps for as long as it uses them).
TickerProvider& frameTickersOr(GtkWidget* widget, TickerProvider* given,
                               std::unique_ptr<TickerProvider>& own);

// Whether the desktop wants animations, read from the default screen's settings (true when GTK
// has no settings, as in a process without a display).
bool desktopAnimationsEnabled();

// Holds every frame ticker of the process while the window is hidden: their frame-clock
// callbacks come off, so no animation asks for frames. Tickers stay started (and may be started
// or stopped meanwhile); on resume the started ones tick again, their elapsed time still counted
// from their start. Main thread only.
void pauseFrameTickers();
void resumeFrameTickers();
bool frameTickersPaused();

}  // namespace vostrel::animation
