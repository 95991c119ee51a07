// The speed card: the last samples of upload and download as a line chart and a text.
#include "app/pages/dashboard/gtk/dashboard_cards.h"

#include <utility>
#include <vector>

#include "app/pages/dashboard/gtk/card_parts.h"
#include "app/providers/state.h"
#include "app/widgets/gtk/line_chart.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages {

namespace {

using widgets::ColorScheme;
using widgets::ThemedLabel;

// Builds its widgets once in the constructor. After that the binding changes only the chart's
// points and colour and the label's text, through the two pointers kept for it.
class DashNetworkSpeedCard : public Gtk::Box {
  public:
    explicit DashNetworkSpeedCard(ScreenDeps deps)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)) {
        set_name("dashboard_card_network_speed");
        // The dashes stand until the binding sets the first text. The 21 characters reserved below
        // are the longest case: twice 6 for the figure, 2 for the unit and 1 for the arrow, plus 3
        // spaces.
        text_ = dashLabel("-↑   -↓", "body-small", &ColorScheme::onSurfaceVariant, false);
        text_->set_name("dashboard_speed_text");
        text_->set_opacity(0.8);
        // "1023.9KB↑   1023.9KB↓" fits without growing; the text keeps to the right edge.
        dashSteadyFigures(*text_, 21);
        text_->set_xalign(1);
        // A flat line from (0, 0) to (1, 0) in opaque black is only a starting value; the binding
        // replaces both the points and the colour.
        chart_ = Gtk::make_managed<widgets::LineChart>(std::vector<widgets::Point>{{0, 0}, {1, 0}},
                                                       0xFF000000);
        // Width -1 makes no request, so only a minimum height of 40 is set and the chart grows
        // into the rest of the body.
        chart_->set_size_request(-1, 40);
        chart_->set_vexpand(true);
        body_.pack_start(*chart_, Gtk::PACK_EXPAND_WIDGET);
        body_.set_margin_top(16);
        auto* card = dashStatusCard(dashTexts().networkSpeed(), body_, {}, {text_});
        card->set_size_request(-1, dashCardHeight(2));
        pack_start(*card, Gtk::PACK_SHRINK);
        reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) {
            const auto traffics = ref.watch(providers::trafficsProvider);
            // A missing traffic value counts as an empty list, so the chart points and the text
            // are still worked out, from no samples.
            const std::vector<Traffic> samples =
                traffics ? traffics->list() : std::vector<Traffic>{};
            std::vector<widgets::Point> points;
            for (const ChartPoint& point : speedChartPoints(samples)) {
                points.push_back({point.x, point.y});
            }
            chart_->setColor(widgets::ambientTheme(*this).colorScheme.primary);
            chart_->setPoints(std::move(points));
            text_->set_text(speedText(dashTexts(), samples));
        });
    }

  private:
    ScreenDeps deps_;
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
    widgets::LineChart* chart_ = nullptr;
    ThemedLabel* text_ = nullptr;
};

}  // namespace

Gtk::Widget* buildNetworkSpeedCard(const ScreenDeps& deps) {
    return Gtk::make_managed<DashNetworkSpeedCard>(deps);
}

}  // namespace vostrel::pages
