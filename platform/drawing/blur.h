#pragma once
// Box blur on image surfaces: a separable running-sum blur of a given radius, repeated `passes`
// times (three passes come close to a Gaussian). Works in place on A8 and ARGB32 surfaces; the
// radius is in user units and is multiplied by the surface's device scale. Main thread or any
// thread that owns the surface.

#include <cairo.h>

namespace vostrel::drawing {

// False (surface untouched) for a surface in an error state or of another format or type, and
// for a radius of 0 or less. Radii larger than the surface are clamped to it.
bool boxBlur(cairo_surface_t* surface, double radius, int passes = 3);

// The box radius whose three passes best match a Gaussian of standard deviation `sigma`.
double boxRadiusForSigma(double sigma);

}  // namespace vostrel::drawing
