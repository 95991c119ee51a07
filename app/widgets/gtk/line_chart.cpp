/*
 * Keeps the previous and the current point lists and lets an animation controller move a value
 * between them; a draw hands both lists, that value and the colour to a painter sized to the
 * widget's allocation. The setters change state and queue a redraw.
 */
#include "app/widgets/gtk/line_chart.h"

#include "platform/animation/frame_ticker.h"

namespace vostrel::widgets {

LineChart::LineChart(std::vector<Point> points, drawing::Argb color,
                     std::chrono::milliseconds duration, bool gradient,
                     animation::TickerProvider* tickers)
    : controller_(animation::frameTickersOr(GTK_WIDGET(gobj()), tickers, ownTickers_),
                  animation::AnimationController::Options::of(duration)),
      oldPoints_(points),
      points_(std::move(points)),
      color_(color),
      gradient_(gradient) {
    set_name("line_chart");
    // As large as the space allowed.
    set_hexpand(true);
    set_vexpand(true);
    controller_.addListener([this] { queue_draw(); });
}

void LineChart::setPoints(std::vector<Point> points) {
    if (points == points_) {
        return;
    }
    // The current target becomes the start of the blend before the new list replaces it, so a
    // change in mid-blend starts from that target, not from the shape on screen.
    oldPoints_ = std::move(points_);
    points_ = std::move(points);
    controller_.forward(0.0);
    queue_draw();
}

void LineChart::setColor(drawing::Argb color) {
    if (color != color_) {
        color_ = color;
        queue_draw();
    }
}

LineChartPainter LineChart::painter() const {
    return {oldPoints_, points_, controller_.value(), color_, gradient_};
}

bool LineChart::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    painter().paint(cr->cobj(), get_allocated_width(), get_allocated_height());
    return false;
}

}  // namespace vostrel::widgets
