#pragma once
// Colours as the drawing code takes them: 32-bit ARGB integers (0xAARRGGBB), the form the
// theme stores. Helpers to set them on a cairo context or a gradient stop.

#include <cairo.h>

#include <cstdint>

namespace vostrel::drawing {

using Argb = std::uint32_t;

struct Rgba {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 0;
};

constexpr Rgba toRgba(Argb c) {
    return {((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
            ((c >> 24) & 0xFF) / 255.0};
}

// The colour with its alpha replaced by `alpha` (0..1, clamped; NaN counts as 0).
Argb withAlpha(Argb color, double alpha);

// The colour with its alpha replaced by a whole number out of 255 (clamped).
constexpr Argb withAlpha255(Argb color, unsigned alpha) {
    return ((alpha > 255 ? 255u : alpha) << 24) | (color & 0x00FFFFFF);
}

void setSource(cairo_t* cr, Argb color);
void addStop(cairo_pattern_t* pattern, double offset, Argb color);

}  // namespace vostrel::drawing
