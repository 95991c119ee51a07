#include "app/widgets/gtk/glass_views.h"

#include <atkmm/object.h>

#include <algorithm>
#include <cmath>
#include <numbers>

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

LiquidCard::LiquidCard(bool flat, GlassPalette palette) : flat_(flat), palette_(palette) {
    set_has_window(false);
}

void LiquidCard::setFlat(bool flat) {
    flat_ = flat;
    queue_draw();
}

void LiquidCard::setPalette(const GlassPalette& palette) {
    palette_ = palette;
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
    const int reach = static_cast<int>(std::ceil(thickness * 0.45 * 3));
    const int drop = static_cast<int>(std::ceil(thickness * 0.25));
    Gtk::Allocation clip(allocation.get_x() - reach, allocation.get_y() - reach,
                         allocation.get_width() + 2 * reach,
                         allocation.get_height() + 2 * reach + drop);
    set_clip(clip);
}

bool LiquidCard::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    cairo_t* cr = context->cobj();
    drawing::Rect shape{0, 0, static_cast<double>(get_allocated_width()),
                        static_cast<double>(get_allocated_height())};
    if (flat_) {
        drawing::roundedSuperellipsePath(cr, shape, kLiquidCardRadius);
        drawing::setSource(cr, withAlpha255(palette_.onSurface, 15));
        cairo_fill(cr);
    } else {
        drawing::paintGlass(cr, shape, kLiquidCardRadius, cardGlass());
    }
    cairo_save(cr);
    drawing::roundedSuperellipsePath(cr, shape, kLiquidCardRadius);
    cairo_clip(cr);
    Gtk::Bin::on_draw(context);
    cairo_restore(cr);
    return false;
}

LiquidHairline::LiquidHairline(double indent, GlassPalette palette)
    : indent_(indent), palette_(palette) {
    set_size_request(-1, 1);
}

bool LiquidHairline::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    cairo_t* cr = context->cobj();
    double width = get_allocated_width();
    if (width > indent_) {
        drawing::setSource(cr, withAlpha255(palette_.outlineVariant, 128));
        cairo_rectangle(cr, indent_, 0.25, width - indent_, 0.5);
        cairo_fill(cr);
    }
    return false;
}

LiquidCircleButton::LiquidCircleButton(std::function<void()> onTap,
                                       std::optional<std::string> semanticLabel,
                                       GlassPalette palette)
    : onTap_(std::move(onTap)), palette_(palette) {
    set_has_window(false);
    if (onTap_) {
        // The gesture needs events on this windowless widget's area: GTK delivers them through
        // the parent window, in the capture phase.
        add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
        press_ = Gtk::GestureMultiPress::create(*this);
        press_->set_propagation_phase(Gtk::PHASE_CAPTURE);
        press_->signal_released().connect([this](int, double x, double y) {
            if (x >= 0 && y >= 0 && x < get_allocated_width() && y < get_allocated_height()) {
                onTap_();
            }
        });
    }
    if (semanticLabel) {
        auto accessible = get_accessible();
        if (accessible) {
            accessible->set_role(Atk::ROLE_PUSH_BUTTON);
            accessible->set_name(*semanticLabel);
        }
        set_sensitive(static_cast<bool>(onTap_));
    }
}

void LiquidCircleButton::get_preferred_width_vfunc(int& minimum, int& natural) const {
    minimum = natural = 40;
}

void LiquidCircleButton::get_preferred_height_vfunc(int& minimum, int& natural) const {
    minimum = natural = 40;
}

void LiquidCircleButton::on_size_allocate(Gtk::Allocation& allocation) {
    set_allocation(allocation);
    if (Gtk::Widget* child = get_child(); child != nullptr && child->get_visible()) {
        int cw = 0;
        int ch = 0;
        int unused = 0;
        child->get_preferred_width(unused, cw);
        child->get_preferred_height(unused, ch);
        cw = std::min(cw, allocation.get_width());
        ch = std::min(ch, allocation.get_height());
        Gtk::Allocation inner(allocation.get_x() + (allocation.get_width() - cw) / 2,
                              allocation.get_y() + (allocation.get_height() - ch) / 2, cw, ch);
        child->size_allocate(inner);
    }
}

bool LiquidCircleButton::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    cairo_t* cr = context->cobj();
    double cx = get_allocated_width() / 2.0;
    double cy = get_allocated_height() / 2.0;
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, 16, 0, 2 * std::numbers::pi);
    drawing::setSource(cr, withAlpha255(0xFF1A1A1D, 153));
    cairo_fill_preserve(cr);
    drawing::setSource(cr, withAlpha255(palette_.outlineVariant, 128));
    cairo_set_line_width(cr, 0.5);
    cairo_stroke(cr);
    return Gtk::Bin::on_draw(context);
}

Spinner::Spinner(Argb color, animation::TickerProvider* tickers)
    : controller_(animation::frameTickersOr(GTK_WIDGET(gobj()), tickers, ownTickers_),
                  animation::AnimationController::Options::of(std::chrono::milliseconds(1000))),
      color_(color) {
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
    double size = std::min(get_allocated_width(), get_allocated_height());
    drawing::drawCircularProgress(context->cobj(), (get_allocated_width() - size) / 2,
                                  (get_allocated_height() - size) / 2, size, std::nullopt,
                                  controller_.value(), {color_, 0, 2});
    return false;
}

LiquidUpdatingIndicator::LiquidUpdatingIndicator(GlassPalette palette,
                                                 animation::TickerProvider* tickers)
    : LiquidCircleButton({}, std::nullopt, palette), spinner_(palette.onSurface, tickers) {
    add(spinner_);
    spinner_.show();
}

}  // namespace vostrel::widgets
