/*
 * Draws a child in greyscale, plays an entrance and turns a chevron. DisabledMask has no animation
 * and only picks its drawing path from a flag. The other two own an AnimationController whose
 * listener reacts to each new value: FadeScaleEnterBox passes it through fadeScaleEnterTransform
 * to setTransform, while CommonExpandIcon queues a redraw that reads the value back through
 * angle().
 */
#include "app/widgets/gtk/animated_wrappers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/animation/frame_ticker.h"
#include "platform/drawing/effects.h"

namespace vostrel::widgets {

using Options = animation::AnimationController::Options;

DisabledMask::DisabledMask(bool disabled) : disabled_(disabled) {
    set_has_window(false);
}

void DisabledMask::setDisabled(bool disabled) {
    if (disabled == disabled_) {
        return;
    }
    disabled_ = disabled;
    queue_draw();
}

bool DisabledMask::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    Gtk::Widget* child = get_child();
    int width = get_allocated_width();
    int height = get_allocated_height();
    if (!disabled_ || child == nullptr || width <= 0 || height <= 0) {
        return Gtk::Bin::on_draw(context);
    }
    // The child is drawn into an image at the window's scale, filtered, then painted.
    int scale = std::max(get_scale_factor(), 1);
    // The size is in device pixels, and the device scale lets the child draw in its usual units:
    // 100 x 40 at scale 2 gives an image of 200 x 80.
    cairo_surface_t* image =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
    cairo_surface_set_device_scale(image, scale, scale);
    {
        // Passing false makes the wrapper take its own reference, released at the end of this
        // block; the one from creation is dropped by cairo_surface_destroy below.
        auto imageContext =
            Cairo::Context::create(Cairo::RefPtr<Cairo::Surface>(new Cairo::Surface(image, false)));
        propagate_draw(*child, imageContext);
    }
    drawing::applyColorMatrix(image, drawing::greyscaleMatrix());
    cairo_t* cr = context->cobj();
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_surface_destroy(image);
    return false;
}

// A value that is not finite counts as 0, the starting look. At 0.15 the opacity is 0.5.
WidgetTransform fadeScaleEnterTransform(double value) {
    double v = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0;
    WidgetTransform t;
    t.opacity = std::min(v / 0.3, 1.0);
    t.scale = 0.7 + 0.3 * animation::curves::legacyDecelerate.transform(v);
    return t;
}

// ownTickers_ has to be declared before controller_: it is handed over while controller_ is being
// initialised, and is destroyed after it.
FadeScaleEnterBox::FadeScaleEnterBox(animation::TickerProvider* tickers)
    : controller_(animation::frameTickersOr(GTK_WIDGET(gobj()), tickers, ownTickers_),
                  Options::of(std::chrono::milliseconds(300))) {
    setTransform(fadeScaleEnterTransform(0));
    controller_.addListener([this] {
        // The value is eased before the transform sees it, so the opacity limit of 0.3 is met in
        // eased progress, not in elapsed time.
        setTransform(
            fadeScaleEnterTransform(animation::curves::easeInOut.transform(controller_.value())));
    });
    controller_.forward();
}

// The controller starts at the end that matches expand, so an icon created expanded is already
// turned and does not animate.
CommonExpandIcon::CommonExpandIcon(bool expand, drawing::Argb color,
                                   animation::TickerProvider* tickers)
    : controller_(animation::frameTickersOr(GTK_WIDGET(gobj()), tickers, ownTickers_),
                  Options::of(std::chrono::milliseconds(200), expand ? 1.0 : 0.0)),
      color_(color),
      expand_(expand) {
    set_size_request(24, 24);
    controller_.addListener([this] { queue_draw(); });
}

void CommonExpandIcon::setExpand(bool expand) {
    if (expand == expand_) {
        return;
    }
    expand_ = expand;
    if (expand) {
        controller_.forward();
    } else {
        controller_.reverse();
    }
}

double CommonExpandIcon::angle() const {
    return controller_.value() * std::numbers::pi;
}

bool CommonExpandIcon::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    cairo_t* cr = context->cobj();
    double w = get_allocated_width();
    double h = get_allocated_height();
    cairo_save(cr);
    // With the origin in the centre the chevron turns in place, and it keeps its size in a larger
    // allocation.
    cairo_translate(cr, w / 2, h / 2);
    cairo_rotate(cr, angle());
    // A chevron of the 24 px icon grid: points (6, 9), (12, 15), (18, 9) around the centre.
    cairo_move_to(cr, -6, -3);
    cairo_line_to(cr, 0, 3);
    cairo_line_to(cr, 6, -3);
    drawing::setSource(cr, color_);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    cairo_restore(cr);
    return false;
}

}  // namespace vostrel::widgets
