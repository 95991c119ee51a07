#include "app/widgets/gtk/transform_bin.h"

#include <algorithm>
#include <cmath>

namespace vostrel::widgets {

namespace {

double finiteOr(double v, double fallback) {
    return std::isfinite(v) ? v : fallback;
}

}  // namespace

void applyWidgetTransform(cairo_t* cr, const WidgetTransform& t, double width, double height) {
    double ox = finiteOr(t.originX, 0.5) * width;
    double oy = finiteOr(t.originY, 0.5) * height;
    double scale = std::max(finiteOr(t.scale, 1), 0.0);
    cairo_translate(cr, finiteOr(t.translateX, 0) + ox, finiteOr(t.translateY, 0) + oy);
    cairo_rotate(cr, finiteOr(t.rotation, 0));
    // A zero scale would make the matrix singular and put cairo into an error state.
    cairo_scale(cr, std::max(scale, 1e-6), std::max(scale, 1e-6));
    cairo_translate(cr, -ox, -oy);
}

TransformBin::TransformBin() {
    set_has_window(false);
}

void TransformBin::setTransform(const WidgetTransform& transform) {
    if (transform == transform_) {
        return;
    }
    transform_ = transform;
    queue_draw();
}

bool TransformBin::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    if (Gtk::Widget* child = get_child()) {
        drawChildThroughTransform(*this, *child, context, transform_, get_allocated_width(),
                                  get_allocated_height());
    }
    return false;
}

void drawChildThroughTransform(Gtk::Container& container, Gtk::Widget& child,
                               const Cairo::RefPtr<Cairo::Context>& context,
                               const WidgetTransform& transform, double width, double height) {
    double opacity = std::clamp(finiteOr(transform.opacity, 1), 0.0, 1.0);
    if (!child.get_visible() || opacity == 0 || transform.scale <= 0) {
        return;
    }
    cairo_t* cr = context->cobj();
    cairo_save(cr);
    if (transform.clip) {
        drawing::roundedSuperellipsePath(cr, *transform.clip, transform.clipRadius);
        cairo_clip(cr);
    }
    bool grouped = opacity < 1;
    if (grouped) {
        cairo_push_group(cr);
    }
    applyWidgetTransform(cr, transform, width, height);
    container.propagate_draw(child, context);
    if (grouped) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, opacity);
    }
    cairo_restore(cr);
}

}  // namespace vostrel::widgets
