#pragma once
// Conic (sweep) gradients, which cairo lacks: a mesh pattern of thin wedges around the centre,
// each wedge's colours taken from the stops at its two angles. Angles in radians, clockwise
// from the positive x axis (cairo's direction), starting at `startAngle`.

#include <cairo.h>

#include <vector>

#include "platform/drawing/paint.h"

namespace vostrel::drawing {

struct GradientStop {
    double offset = 0;  // 0..1 of the full turn
    Argb color = 0;
};

// A new pattern (the caller destroys it) covering the disc of `radius` around (cx, cy); outside
// the disc it is transparent, so callers make the radius reach the area they fill. No stops give
// a transparent pattern; a radius of 0 or less gives an empty one.
cairo_pattern_t* createConicGradient(double cx, double cy, double radius,
                                     const std::vector<GradientStop>& stops, double startAngle = 0);

// The colour of the stops at `offset` (0..1), interpolated in premultiplied-free RGBA.
Rgba colorAt(const std::vector<GradientStop>& stops, double offset);

}  // namespace vostrel::drawing
