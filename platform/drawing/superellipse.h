#pragma once
// The continuous-corner rounded rectangle ("rounded superellipse"): corners whose curvature
// grows smoothly from the straight edge instead of jumping to a circle. Each corner spans about
// 1.53 radii along its edges; the radius shrinks so two corners never overlap.

#include <cairo.h>

#include "platform/drawing/geometry.h"

namespace vostrel::drawing {

// Adds the closed shape to the current path (as a new sub-path). An empty rectangle (zero,
// negative or NaN size) adds nothing; a radius of 0 or less (or NaN) gives a plain rectangle.
void roundedSuperellipsePath(cairo_t* cr, const Rect& rect, double radius);

// How far each corner of that shape reaches along its edges: the edges are straight between.
// 0 for a plain rectangle or an empty one.
double superellipseCornerReach(const Rect& rect, double radius);

}  // namespace vostrel::drawing
