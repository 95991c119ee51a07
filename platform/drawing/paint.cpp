/*
 * Converts packed colours into the separate 0..1 channels cairo takes, and swaps a colour's alpha
 * while keeping its RGB bits.
 */
#include "platform/drawing/paint.h"

#include <cmath>

namespace vostrel::drawing {

Argb withAlpha(Argb color, double alpha) {
    double a = alpha > 0 ? (alpha < 1 ? alpha : 1) : 0;
    // Rounds to nearest: 0.5 gives 127.5, stored as 128.
    auto byte = static_cast<Argb>(std::lround(a * 255));
    return (byte << 24) | (color & 0x00FFFFFF);
}

void setSource(cairo_t* cr, Argb color) {
    Rgba c = toRgba(color);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

void addStop(cairo_pattern_t* pattern, double offset, Argb color) {
    Rgba c = toRgba(color);
    cairo_pattern_add_color_stop_rgba(pattern, offset, c.r, c.g, c.b, c.a);
}

}  // namespace vostrel::drawing
