/*
 * Draws a ring or a bar in two layers, an optional track and then the coloured part. A given value
 * fixes the length of that part; without one, the phase alone sets its place, so the caller
 * animates it by passing a new phase for each frame. Both painters save and restore the cairo
 * state around their drawing.
 */
#include "platform/drawing/progress.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/drawing/geometry.h"

namespace vostrel::drawing {

namespace {

constexpr double kPi = std::numbers::pi;

double wrap(double phase) {
    if (!std::isfinite(phase)) {
        return 0;
    }
    // Subtracting the floor also brings negatives into range: -0.25 becomes 0.75.
    return phase - std::floor(phase);
}

}  // namespace

Arc spinnerArc(double phase) {
    double t = wrap(phase);
    // The arc grows and shrinks twice per turn while the whole spinner turns twice.
    double s = std::sin(kPi * 2 * t);
    // The sweep runs from 0.15 to 0.75 of a circle; phase 0.25 gives start π and sweep 1.5π.
    return {t * 4 * kPi, (0.15 + 0.6 * s * s) * 2 * kPi};
}

void drawCircularProgress(cairo_t* cr, double x, double y, double size, std::optional<double> value,
                          double phase, const ProgressStyle& style) {
    double stroke = std::min(style.strokeWidth > 0 ? style.strokeWidth : 1.0, size / 2);
    if (!(size > 0) || !(stroke > 0)) {
        return;
    }
    double cx = x + size / 2;
    double cy = y + size / 2;
    // The stroke straddles its path, so the radius is reduced by half a stroke to keep the ring
    // inside the square.
    double radius = (size - stroke) / 2;
    cairo_save(cr);
    cairo_set_line_width(cr, stroke);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    if ((style.trackColor >> 24) != 0) {
        cairo_new_path(cr);
        cairo_arc(cr, cx, cy, radius, 0, 2 * kPi);
        setSource(cr, style.trackColor);
        cairo_stroke(cr);
    }
    Arc arc = value ? Arc{0, clampUnit(*value) * 2 * kPi} : spinnerArc(phase);
    if (arc.sweep > 0) {
        // Cairo measures angles from the positive x axis, so a quarter turn back starts the arc at
        // twelve o'clock.
        double start = arc.start - kPi / 2;
        cairo_new_path(cr);
        cairo_arc(cr, cx, cy, radius, start, start + arc.sweep);
        setSource(cr, style.color);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

void drawLinearProgress(cairo_t* cr, const Rect& rect, std::optional<double> value, double phase,
                        const ProgressStyle& style) {
    if (rect.isEmpty()) {
        return;
    }
    double radius = rect.height / 2;
    cairo_save(cr);
    if ((style.trackColor >> 24) != 0) {
        roundedSuperellipsePath(cr, rect, radius);
        setSource(cr, style.trackColor);
        cairo_fill(cr);
    }
    // The fill above consumed the path, so it is built again as the clip that rounds the plain
    // rectangle drawn below.
    roundedSuperellipsePath(cr, rect, radius);
    cairo_clip(cr);
    double from = 0;
    double to = 0;
    if (value) {
        to = clampUnit(*value);
    } else {
        // A segment of 40 % sliding across and out.
        double t = wrap(phase);
        // Phase 0 puts the segment just left of the bar and phase 0.5 covers 0.3 to 0.7.
        from = -0.4 + 1.4 * t;
        to = from + 0.4;
    }
    from = std::max(from, 0.0);
    to = std::min(to, 1.0);
    if (to > from) {
        cairo_rectangle(cr, rect.x + from * rect.width, rect.y, (to - from) * rect.width,
                        rect.height);
        setSource(cr, style.color);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

}  // namespace vostrel::drawing
