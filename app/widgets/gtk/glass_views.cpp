/*
 * Paints the glass widgets with cairo and the shared drawing helpers: a widget's on_draw lays down
 * its own background, and the ones holding a child then draw that child on top. Theme colours are
 * looked up from the ambient palette at paint time, so none are cached here. The spinner runs on
 * an animation controller that starts and stops with mapping; its listener only queues a redraw,
 * and the redraw reads the controller's current value.
 */
#include "app/widgets/gtk/glass_views.h"

#include <atkmm/object.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/widgets/gtk/shape_clip.h"
#include "app/widgets/gtk/theme_scope.h"
#include "platform/animation/frame_ticker.h"
#include "platform/drawing/progress.h"

namespace vostrel::widgets {

using drawing::withAlpha;
using drawing::withAlpha255;

drawing::GlassSettings cardGlass() {
    return {1.0, 0x4D030305, 18, 4, 0.5, 0, 1.5};
}

drawing::GlassSettings menuGlass() {
    return {1.0, 0x8C030305, 24, 8, 0.6, 0, 1.4};
}

LiquidCard::LiquidCard(bool flat) : flat_(flat) {
    set_has_window(false);
}

void LiquidCard::setFlat(bool flat) {
    flat_ = flat;
    queue_draw();
}

void LiquidCard::on_size_allocate(Gtk::Allocation& allocation) {
    Gtk::Bin::on_size_allocate(allocation);
    if (flat_) {
        return;
    }
    // The shadow reaches about three sigmas (0.45 of the thickness) past the shape, lower
    // by a quarter of the thickness.
    const double thickness = cardGlass().thickness;
    // With a thickness of 18, 18 * 0.45 * 3 is 24.3, so reach is 25, and 18 * 0.25 is 4.5, so drop
    // is 5. Both round up so that no fraction of a pixel is cut off.
    const int reach = static_cast<int>(std::ceil(thickness * 0.45 * 3));
    const int drop = static_cast<int>(std::ceil(thickness * 0.25));
    // The clip is in the allocation's coordinates: a 100 x 50 card at (40, 40) gets 150 x 105 at
    // (15, 15), which is 25 on each side and 5 more below.
    Gtk::Allocation clip(allocation.get_x() - reach, allocation.get_y() - reach,
                         allocation.get_width() + 2 * reach,
                         allocation.get_height() + 2 * reach + drop);
    set_clip(clip);
}

bool LiquidCard::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    cairo_t* cr = context->cobj();
    const drawing::Rect shape = localBounds(*this);
    if (flat_) {
        drawing::roundedSuperellipsePath(cr, shape, kLiquidCardRadius);
        drawing::setSource(cr, withAlpha255(ambientGlassPalette(*this).onSurface, 15));
        cairo_fill(cr);
    } else {
        drawing::paintGlass(cr, shape, kLiquidCardRadius, cardGlass());
    }
    // The child comes last so that it lies over the background, cut to the same shape so that its
    // corners do not stick out.
    drawClipped(cr, shape, kLiquidCardRadius, [&] { Gtk::Bin::on_draw(context); });
    return false;
}

LiquidHairline::LiquidHairline(double indent) : indent_(indent) {
    set_size_request(-1, 1);
}

bool LiquidHairline::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    cairo_t* cr = context->cobj();
    double width = get_allocated_width();
    // The line runs from the indent to the right edge: a width of 300 with an indent of 52 gives
    // 248. A widget no wider than its indent draws nothing.
    if (width > indent_) {
        drawing::setSource(cr, withAlpha255(ambientGlassPalette(*this).outlineVariant, 128));
        // Leaving 0.25 above and below centres the line in the height of 1.
        cairo_rectangle(cr, indent_, 0.25, width - indent_, 0.5);
        cairo_fill(cr);
    }
    return false;
}

LiquidCircleButton::LiquidCircleButton(std::function<void()> onTap,
                                       std::optional<std::string> semanticLabel)
    : BareButton(std::move(onTap)) {
    set_size_request(40, 40);
    if (semanticLabel) {
        if (auto accessible = get_accessible())
            accessible->set_name(*semanticLabel);
        set_sensitive(enabled());
    }
}

void LiquidCircleButton::on_add(Gtk::Widget* child) {
    // Centring replaces the default fill, so the child keeps its own size instead of being
    // stretched over the box.
    child->set_halign(Gtk::ALIGN_CENTER);
    child->set_valign(Gtk::ALIGN_CENTER);
    BareButton::on_add(child);
}

bool LiquidCircleButton::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    cairo_t* cr = context->cobj();
    double cx = get_allocated_width() / 2.0;
    double cy = get_allocated_height() / 2.0;
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, 16, 0, 2 * std::numbers::pi);
    drawing::setSource(cr, withAlpha255(0xFF1A1A1D, 153));
    // The path is kept so that the same circle can be stroked; the line straddles radius 16, from
    // 15.75 to 16.25.
    cairo_fill_preserve(cr);
    drawing::setSource(cr, withAlpha255(ambientGlassPalette(*this).outlineVariant, 128));
    cairo_set_line_width(cr, 0.5);
    cairo_stroke(cr);
    // The base class's drawing is not called, so the child has to be drawn here, over the disc.
    if (Gtk::Widget* child = get_child(); child != nullptr && child->get_visible())
        propagate_draw(*child, context);
    return false;
}

// ownTickers_ must stay declared before controller_: it is passed along while controller_ is being
// built, and it is destroyed after it.
Spinner::Spinner(animation::TickerProvider* tickers)
    : controller_(animation::frameTickersOr(GTK_WIDGET(gobj()), tickers, ownTickers_),
                  animation::AnimationController::Options::of(std::chrono::milliseconds(1000))) {
    set_size_request(16, 16);
    controller_.addListener([this] { queue_draw(); });
    // Turns only while on screen, so a hidden indicator costs nothing.
    signal_map().connect([this] { controller_.repeat(); });
    signal_unmap().connect([this] { controller_.stop(); });
}

double Spinner::phase() const {
    return controller_.value();
}

bool Spinner::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    // The smaller side gives a square centred in the rest: 25 x 16 draws size 16 at x 4.5, y 0. A
    // double keeps the halves from being truncated.
    double size = std::min(get_allocated_width(), get_allocated_height());
    drawing::drawCircularProgress(context->cobj(), (get_allocated_width() - size) / 2,
                                  (get_allocated_height() - size) / 2, size, std::nullopt,
                                  controller_.value(), {ambientGlassPalette(*this).primary, 0, 2});
    return false;
}

LiquidUpdatingIndicator::LiquidUpdatingIndicator(animation::TickerProvider* tickers)
    : LiquidCircleButton({}, std::nullopt), spinner_(tickers) {
    // The spinner is a member, not a managed widget, so it lives as long as the indicator. Showing
    // it here lets it be mapped, and start turning, together with the indicator.
    add(spinner_);
    spinner_.show();
}

}  // namespace vostrel::widgets
