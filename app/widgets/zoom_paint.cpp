#include "app/widgets/zoom_paint.h"

#include <algorithm>

#include "platform/drawing/superellipse.h"

namespace vostrel::widgets {

void paintZoomFrame(cairo_t* cr, cairo_surface_t* snapshot, const animation::ZoomFrame& frame,
                    double width, double height) {
    cairo_save(cr);
    if (frame.scrimAlpha > 0) {
        cairo_set_source_rgba(cr, 0, 0, 0, frame.scrimAlpha);
        cairo_rectangle(cr, 0, 0, width, height);
        cairo_fill(cr);
    }
    if (snapshot != nullptr && frame.opacity > 0 && !frame.window.isEmpty()) {
        if (frame.clipped) {
            drawing::roundedSuperellipsePath(cr, frame.window, frame.cornerRadius);
            cairo_clip(cr);
        }
        cairo_translate(cr, frame.window.x + frame.offsetX, frame.window.y + frame.offsetY);
        cairo_scale(cr, std::max(frame.scale, 1e-6), std::max(frame.scale, 1e-6));
        cairo_set_source_surface(cr, snapshot, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        cairo_paint_with_alpha(cr, std::min(frame.opacity, 1.0));
    }
    cairo_restore(cr);
}

}  // namespace vostrel::widgets
