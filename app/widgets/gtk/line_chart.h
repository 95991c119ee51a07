#pragma once
// LineChart: the small area chart of the network-speed card. A smooth line through the points in
// the top 70 % of whatever space it is given, over a soft gradient fill to the bottom edge. New
// points blend in from the old line over `duration` (zero: the new line shows at the next frame).
// Animations run on the widget's frame clock unless a test hands in its own ticker provider.
// Main thread only.

#include <gtkmm/drawingarea.h>

#include <chrono>
#include <memory>
#include <vector>

#include "app/widgets/chart_paint.h"
#include "platform/animation/controller.h"

namespace vostrel::widgets {

class LineChart : public Gtk::DrawingArea {
  public:
    LineChart(std::vector<Point> points, drawing::Argb color,
              std::chrono::milliseconds duration = std::chrono::milliseconds(0),
              bool gradient = true, animation::TickerProvider* tickers = nullptr);

    // New data: a list not element by element equal to the current one starts a blend from the
    // current points; an equal one changes nothing.
    void setPoints(std::vector<Point> points);
    void setColor(drawing::Argb color);
    // What the next frame draws.
    LineChartPainter painter() const;
    const animation::AnimationController& controller() const { return controller_; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    std::unique_ptr<animation::TickerProvider> ownTickers_;
    animation::AnimationController controller_;
    std::vector<Point> oldPoints_;
    std::vector<Point> points_;
    drawing::Argb color_;
    bool gradient_;
};

}  // namespace vostrel::widgets
