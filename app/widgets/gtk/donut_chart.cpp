/*
 * Keeps the last two lists given and repaints on every step of one controller, whose value tells
 * the painter how far to blend from the older to the newer.
 */
#include "app/widgets/gtk/donut_chart.h"

#include "app/common/num_ext.h"
#include "platform/animation/frame_ticker.h"

namespace vostrel::widgets {

// Both lists start equal, so there is nothing to blend at first.
DonutChart::DonutChart(std::vector<DonutChartData> data, std::chrono::milliseconds duration,
                       animation::TickerProvider* tickers)
    : controller_(animation::frameTickersOr(GTK_WIDGET(gobj()), tickers, ownTickers_),
                  animation::AnimationController::Options::of(duration)),
      oldData_(data),
      data_(std::move(data)) {
    set_name("donut_chart");
    set_hexpand(true);
    set_vexpand(true);
    controller_.addListener([this] { queue_draw(); });
}

void DonutChart::setData(std::vector<DonutChartData> data) {
    if (data == data_) {
        return;
    }
    // The blend's starting list must be replaced before the run restarts at 0, or the arcs would
    // start from older values.
    oldData_ = std::move(data_);
    data_ = std::move(data);
    controller_.forward(0.0);
    queue_draw();
}

DonutChartPainter DonutChart::painter() const {
    return {oldData_, data_, controller_.value()};
}

double DonutChart::strokeWidth() {
    return NumExt::ap(10);
}

bool DonutChart::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    painter().paint(cr->cobj(), get_allocated_width(), get_allocated_height(), strokeWidth());
    return false;
}

}  // namespace vostrel::widgets
