#pragma once
// DonutChart: the ring of the traffic-usage card, divided into round-ended arcs whose lengths
// follow the segments' values, with small even gaps. New values move the arcs over `duration` on
// a logarithmic scale, so a few kilobytes against gigabytes still change smoothly; a change in
// the number of segments shows at once. The ring is 10 (text-scaled) wide and fits the shorter
// side of the space given. Animations run on the widget's frame clock unless a test hands in its
// own ticker provider. Main thread only.

#include <gtkmm/drawingarea.h>

#include <chrono>
#include <memory>
#include <vector>

#include "app/widgets/chart_paint.h"
#include "platform/animation/controller.h"

namespace vostrel::widgets {

class DonutChart : public Gtk::DrawingArea {
  public:
    DonutChart(std::vector<DonutChartData> data,
               std::chrono::milliseconds duration = std::chrono::milliseconds(300),
               animation::TickerProvider* tickers = nullptr);

    // New data: a list not element by element equal to the last one given blends from that list
    // (not from what is on screen); an equal one changes nothing.
    void setData(std::vector<DonutChartData> data);
    // What the next frame draws.
    DonutChartPainter painter() const;
    // The ring's width: 10 scaled with the text.
    static double strokeWidth();
    const animation::AnimationController& controller() const { return controller_; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    std::unique_ptr<animation::TickerProvider> ownTickers_;
    animation::AnimationController controller_;
    std::vector<DonutChartData> oldData_;
    std::vector<DonutChartData> data_;
};

}  // namespace vostrel::widgets
