#pragma once
// Drawing effects built on the blur: blurred box shadows and colour matrices on premultiplied
// ARGB32 pixels.

#include <cairo.h>

#include <array>

#include "platform/drawing/paint.h"
#include "platform/drawing/superellipse.h"

namespace vostrel::drawing {

struct BoxShadow {
    Argb color = 0x40000000;
    double offsetX = 0;
    double offsetY = 0;
    // The Gaussian's standard deviation in user units (a CSS blur radius is twice this).
    double sigma = 4;
    double spread = 0;
};

// Paints the shadow of the superellipse `shape` (corner `radius`) on `cr`, at the target's
// device scale. Nothing for an empty shape; a shadow without blur is the sharp shape.
void drawBoxShadow(cairo_t* cr, const Rect& shape, double radius, const BoxShadow& shadow);

// A 4x5 matrix over (R, G, B, A) with channel values 0..255 and the fifth column an offset in
// the same units, as colour filters are written.
using ColorMatrix = std::array<double, 20>;

// Each of R, G and B becomes 0.2126 R + 0.7152 G + 0.0722 B + 30; alpha stays.
ColorMatrix greyscaleMatrix();

// Applies the matrix to every pixel of an ARGB32 image surface in place (unpremultiplied for
// the maths, premultiplied again after). False, untouched, for other surfaces.
bool applyColorMatrix(cairo_surface_t* surface, const ColorMatrix& matrix);

}  // namespace vostrel::drawing
