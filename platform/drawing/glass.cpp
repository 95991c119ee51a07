#include "platform/drawing/glass.h"

#include <algorithm>
#include <cmath>

#include "platform/drawing/blur.h"
#include "platform/drawing/effects.h"

namespace vostrel::drawing {

namespace {

double unit(double v) {
    return v > 0 ? std::min(v, 1.0) : 0;
}

ColorMatrix saturationMatrix(double s) {
    constexpr double r = 0.2126;
    constexpr double g = 0.7152;
    constexpr double b = 0.0722;
    return {r * (1 - s) + s,
            g * (1 - s),
            b * (1 - s),
            0,
            0,
            r * (1 - s),
            g * (1 - s) + s,
            b * (1 - s),
            0,
            0,
            r * (1 - s),
            g * (1 - s),
            b * (1 - s) + s,
            0,
            0,
            0,
            0,
            0,
            1,
            0};
}

void paintBackdrop(cairo_t* cr, const Rect& shape, const GlassSettings& settings,
                   cairo_surface_t* backdrop) {
    int width = cairo_image_surface_get_width(backdrop);
    int height = cairo_image_surface_get_height(backdrop);
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    double sx = 1;
    double sy = 1;
    cairo_surface_get_device_scale(backdrop, &sx, &sy);
    cairo_surface_set_device_scale(copy, sx, sy);
    cairo_t* ccr = cairo_create(copy);
    cairo_set_source_surface(ccr, backdrop, 0, 0);
    cairo_paint(ccr);
    cairo_destroy(ccr);
    boxBlur(copy, boxRadiusForSigma(settings.blur));
    if (settings.saturation != 1 && std::isfinite(settings.saturation)) {
        applyColorMatrix(copy, saturationMatrix(std::clamp(settings.saturation, 0.0, 4.0)));
    }
    cairo_set_source_surface(cr, copy, shape.x, shape.y);
    cairo_paint_with_alpha(cr, unit(settings.visibility));
    cairo_surface_destroy(copy);
}

}  // namespace

void paintGlass(cairo_t* cr, const Rect& shape, double radius, const GlassSettings& settings,
                cairo_surface_t* backdrop) {
    double visibility = unit(settings.visibility);
    if (shape.isEmpty() || visibility == 0) {
        return;
    }
    double thickness =
        std::clamp(std::isfinite(settings.thickness) ? settings.thickness : 0, 0.0, 100.0);
    double light = unit(settings.lightIntensity);
    cairo_save(cr);
    if (thickness > 0) {
        BoxShadow shadow;
        shadow.color = withAlpha(0xFF000000, 0.30 * visibility);
        shadow.offsetY = thickness * 0.25;
        shadow.sigma = thickness * 0.45;
        drawBoxShadow(cr, shape, radius, shadow);
    }
    roundedSuperellipsePath(cr, shape, radius);
    cairo_clip(cr);
    if (backdrop != nullptr && cairo_surface_status(backdrop) == CAIRO_STATUS_SUCCESS &&
        cairo_surface_get_type(backdrop) == CAIRO_SURFACE_TYPE_IMAGE) {
        paintBackdrop(cr, shape, settings, backdrop);
    }
    Rgba tint = toRgba(settings.tint);
    cairo_set_source_rgba(cr, tint.r, tint.g, tint.b, tint.a * visibility);
    cairo_paint(cr);
    double ambient = unit(settings.ambientStrength);
    if (ambient > 0) {
        cairo_set_source_rgba(cr, 1, 1, 1, 0.08 * ambient * visibility);
        cairo_paint(cr);
    }
    // Top highlight: light falling on the upper band of the glass, as deep as it is thick.
    double band = std::max(thickness, 1.0);
    cairo_pattern_t* highlight = cairo_pattern_create_linear(0, shape.y, 0, shape.y + band);
    cairo_pattern_add_color_stop_rgba(highlight, 0, 1, 1, 1, 0.10 * light * visibility);
    cairo_pattern_add_color_stop_rgba(highlight, 1, 1, 1, 1, 0);
    cairo_set_source(cr, highlight);
    cairo_paint(cr);
    cairo_pattern_destroy(highlight);
    // Lit rim: bright where the light comes from (top left), faint opposite, dark between.
    cairo_reset_clip(cr);
    roundedSuperellipsePath(cr, {shape.x + 0.5, shape.y + 0.5, shape.width - 1, shape.height - 1},
                            std::max(radius - 0.5, 0.0));
    cairo_pattern_t* rim = cairo_pattern_create_linear(shape.x, shape.y, shape.x + shape.width,
                                                       shape.y + shape.height);
    cairo_pattern_add_color_stop_rgba(rim, 0, 1, 1, 1, 0.55 * light * visibility);
    cairo_pattern_add_color_stop_rgba(rim, 0.45, 1, 1, 1, 0.06 * visibility);
    cairo_pattern_add_color_stop_rgba(rim, 1, 1, 1, 1, 0.25 * light * visibility);
    cairo_set_source(cr, rim);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_pattern_destroy(rim);
    cairo_restore(cr);
}

}  // namespace vostrel::drawing
