#pragma once
// Progress indicators drawn with cairo: a circular one (a ring, or a spinner when the value is
// unknown) and a linear bar. Values outside 0..1 are clamped; NaN counts as 0. `phase` (0..1,
// wrapped) places the spinner or the moving segment of an indeterminate bar.

#include <cairo.h>

#include <optional>

#include "platform/drawing/paint.h"
#include "platform/drawing/superellipse.h"

namespace vostrel::drawing {

struct ProgressStyle {
    Argb color = 0xFFFFFFFF;
    Argb trackColor = 0;  // transparent: no track
    double strokeWidth = 4;
};

// Inside the square of side `size` at (x, y).
void drawCircularProgress(cairo_t* cr, double x, double y, double size, std::optional<double> value,
                          double phase, const ProgressStyle& style);

// A rounded bar filling `rect`.
void drawLinearProgress(cairo_t* cr, const Rect& rect, std::optional<double> value, double phase,
                        const ProgressStyle& style);

// The arc (start angle, sweep) of the spinner at `phase`, in radians from twelve o'clock.
struct Arc {
    double start = 0;
    double sweep = 0;
};
Arc spinnerArc(double phase);

}  // namespace vostrel::drawing
