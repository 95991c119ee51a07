// The traffic card: the total upload and download as a donut with its legend and two lines.
#include "app/pages/dashboard/gtk/dashboard_cards.h"

#include <pango/pangocairo.h>
#include <algorithm>
#include <array>
#include <utility>

#include "app/pages/dashboard/dashboard_paint.h"
#include "app/pages/dashboard/gtk/card_parts.h"
#include "app/providers/state.h"
#include "app/theme/theme.h"
#include "app/widgets/gtk/donut_chart.h"
#include "platform/drawing/paint.h"
#include "platform/reactive/gtk_binding.h"

namespace vostrel::pages {

namespace {

using widgets::ColorScheme;
using widgets::ThemedLabel;

// The traffic card's legend: a colour swatch and the word for upload and for download, at the
// right end of the donut's row; drawn only when the words fit beside the donut.
class DashTrafficLegend : public Gtk::DrawingArea {
  public:
    DashTrafficLegend() {
        // The style class sets the font of the layouts made from this widget, so it governs both
        // the measuring in widest() and the drawing.
        get_style_context()->add_class("body-small");
        set_hexpand(true);
    }
    void setColors(drawing::Argb up, drawing::Argb down) {
        // The card's binding calls this on every update, mostly for new totals; a redraw is queued
        // only when a colour is different.
        if (up != up_ || down != down_) {
            up_ = up;
            down_ = down;
            queue_draw();
        }
    }
    // Whether the words fit in the width the row leaves.
    bool fits() { return dashLegendFits(get_allocated_width(), widest()); }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
        // When the words don't fit, the area stays in the row and just draws nothing. Hiding it
        // would change the row's layout, and with it the width this test depends on.
        if (!fits()) {
            return false;
        }
        cairo_t* cr = context->cobj();
        const auto& scheme = widgets::ambientTheme(*this).colorScheme;
        const std::array<Glib::RefPtr<Pango::Layout>, 2> texts{
            create_pango_layout(dashTexts().upload()), create_pango_layout(dashTexts().download())};
        // Index 0 is upload and index 1 is download in the texts, colours, heights and rows alike;
        // the loop below relies on that shared order.
        const std::array<drawing::Argb, 2> colors{up_, down_};
        std::array<int, 2> heights{};
        int ignored = 0;
        texts[0]->get_pixel_size(ignored, heights[0]);
        texts[1]->get_pixel_size(ignored, heights[1]);
        // Both rows are placed with the width of the wider word, so they can share one column even
        // though the words differ in length.
        const std::array<DashLegendRow, 2> rows = dashLegendRows(
            get_allocated_width(), get_allocated_height(), widest(), heights[0], heights[1]);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            drawing::roundedSuperellipsePath(cr, rows[i].swatch.rect, rows[i].swatch.radius);
            drawing::setSource(cr, colors[i]);
            cairo_fill(cr);
            // The source colour is set again for the word, which would otherwise be drawn in the
            // swatch's colour.
            drawing::setSource(cr, scheme.onSurfaceVariant);
            cairo_move_to(cr, rows[i].textX, rows[i].textY);
            pango_cairo_show_layout(cr, texts[i]->gobj());
        }
        return false;
    }

  private:
    // Lays out both words afresh on each call, so the result follows the current texts and font.
    // fits() and on_draw both use it, which keeps the test and the placement in step.
    int widest() {
        int width = 0;
        for (const std::string& text : {dashTexts().upload(), dashTexts().download()}) {
            int w = 0;
            int h = 0;
            create_pango_layout(text)->get_pixel_size(w, h);
            width = std::max(width, w);
        }
        return width;
    }

    // Zero is fully transparent, so the swatches can't be seen until setColors has been called.
    drawing::Argb up_ = 0;
    drawing::Argb down_ = 0;
};

// The constructor builds the donut, the legend and the two lines once and keeps pointers to the
// parts that change. The binding then fills them from the total traffic and the theme.
class DashTrafficUsageCard : public Gtk::Box {
  public:
    explicit DashTrafficUsageCard(ScreenDeps deps)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), deps_(std::move(deps)) {
        set_name("dashboard_card_traffic_usage");
        // The donut takes the height the lines leave; the row keeps 12 above and below it.
        donut_ = Gtk::make_managed<widgets::DonutChart>(std::vector<widgets::DonutChartData>{});
        // 44 is the minimum for the donut; with vertical expansion on and horizontal off, extra
        // height goes to it and extra width goes to the legend.
        donut_->set_size_request(44, 44);
        donut_->set_hexpand(false);
        donut_->set_vexpand(true);
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
        row->set_margin_top(12);
        row->set_margin_bottom(12);
        row->set_vexpand(true);
        row->pack_start(*donut_, Gtk::PACK_SHRINK);
        legend_ = Gtk::make_managed<DashTrafficLegend>();
        legend_->set_name("dashboard_traffic_legend");
        row->pack_start(*legend_, Gtk::PACK_EXPAND_WIDGET);
        body_.pack_start(*row, Gtk::PACK_EXPAND_WIDGET);

        // The lines: a chevron, the figure, and the unit at the far end.
        auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
        // One entry describes a whole line. value and unit point at the card's own label members,
        // so the loop can store the labels it makes where the binding will find them.
        struct Line {
            const char* icon;
            widgets::ColorRole role;
            const char* name;
            ThemedLabel** value;
            ThemedLabel** unit;
        };
        for (const Line& direction :
             {Line{"chevron-up", &ColorScheme::primary, "dashboard_traffic_up", &up_, &upUnit_},
              Line{"chevron-down", &ColorScheme::secondary, "dashboard_traffic_down", &down_,
                   &downUnit_}}) {
            auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
            line->pack_start(
                *Gtk::make_managed<widgets::IconView>(direction.icon, 14, direction.role),
                Gtk::PACK_SHRINK);
            *direction.value = dashLabel("", "body-small", &ColorScheme::onSurface, false);
            (*direction.value)->set_name(direction.name);
            // Six characters hold a figure such as 1023.9, and the two reserved for the unit below
            // hold one such as KB, so the line keeps its layout as the totals grow.
            dashSteadyFigures(**direction.value, 6);
            line->pack_start(**direction.value, Gtk::PACK_SHRINK);
            *direction.unit = dashLabel("", "body-small", &ColorScheme::onSurface, false);
            (*direction.unit)->set_opacity(0.6);
            (*direction.unit)->set_xalign(1);
            dashSteadyFigures(**direction.unit, 2);
            line->pack_end(**direction.unit, Gtk::PACK_SHRINK);
            lines->pack_start(*line, Gtk::PACK_SHRINK);
        }
        body_.pack_start(*lines, Gtk::PACK_SHRINK);
        auto* card = dashStatusCard(dashTexts().trafficUsage(), body_);
        card->set_size_request(-1, dashCardHeight(2));
        pack_start(*card, Gtk::PACK_SHRINK);
        reactive::bindWidget(*this, deps_.ref, [this](reactive::Ref& ref) {
            const auto totals =
                ref.watch(providers::totalTrafficProvider.select([](const Traffic& traffic) {
                    // Only the two plain numbers are selected, so the binding depends on the
                    // totals and on nothing else in the traffic object.
                    return std::pair{traffic.up().value(), traffic.down().value()};
                }));
            const theme::Theme& current = widgets::ambientTheme(*this);
            theme::CommonTheme common(current, current.textScale);
            // Each colour is worked out once and given to both the donut and the legend, so a
            // swatch matches its segment. The chevrons have theme roles of their own and don't use
            // these colours.
            const drawing::Argb upColor = common.darken3PrimaryContainer();
            const drawing::Argb downColor = common.darken2SecondaryContainer();
            // The donut gets the raw totals and not the shown figures: those are scaled to their
            // units, so 2 MB and 900 KB would be compared as 2 and 900.
            donut_->setData(
                {widgets::DonutChartData(static_cast<double>(totals.first), upColor),
                 widgets::DonutChartData(static_cast<double>(totals.second), downColor)});
            legend_->setColors(upColor, downColor);
            // Each total is formatted by itself, so upload and download can show different units
            // at the same time.
            const TrafficValue up(totals.first);
            const TrafficValue down(totals.second);
            up_->set_text(up.showValue());
            upUnit_->set_text(trafficUnitText(dashTexts(), up.trafficValueShow().unit));
            down_->set_text(down.showValue());
            downUnit_->set_text(trafficUnitText(dashTexts(), down.trafficValueShow().unit));
        });
    }

  private:
    ScreenDeps deps_;
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
    widgets::DonutChart* donut_ = nullptr;
    DashTrafficLegend* legend_ = nullptr;
    ThemedLabel* up_ = nullptr;
    ThemedLabel* upUnit_ = nullptr;
    ThemedLabel* down_ = nullptr;
    ThemedLabel* downUnit_ = nullptr;
};

}  // namespace

Gtk::Widget* buildTrafficUsageCard(const ScreenDeps& deps) {
    return Gtk::make_managed<DashTrafficUsageCard>(deps);
}

}  // namespace vostrel::pages
