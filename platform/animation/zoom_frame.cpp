/*
 * Maps an animation value through a spring to a progress p, then derives the whole frame from p by
 * interpolating between a start rectangle and the full area. The spring overshoots, so p can
 * slightly exceed 1 while pushing and fall below 0 while popping; the window, offset and scale
 * follow it, whereas radius, opacity and scrim are clamped.
 */
#include "platform/animation/zoom_frame.h"

#include <algorithm>
#include <cmath>

#include "platform/animation/spring.h"

namespace vostrel::animation {

namespace {

const SpringSimulation& zoomSimulation() {
    static const SpringSimulation spring({1.0, 158.0, 21.0}, 0, 1, 0);
    return spring;
}

double lerp(double a, double b, double t) {
    return a + (b - a) * t;
}

}  // namespace

double zoomSpring(double x) {
    if (!(x > 0)) {
        return 0;
    }
    // At 0.5 s the spring is still about 0.7 % past its target, so the end is pinned to exactly 1.
    if (x >= 1) {
        return 1;
    }
    return zoomSimulation().x(x * kZoomSeconds);
}

double zoomProgress(double value, bool reversing) {
    double v = std::isnan(value) ? 0 : value;
    return reversing ? 1 - zoomSpring(1 - v) : zoomSpring(v);
}

ZoomFrame zoomFrame(double value, bool reversing, double width, double height,
                    const std::optional<ZoomSource>& source) {
    ZoomFrame f;
    double w = std::isfinite(width) ? std::max(width, 0.0) : 0;
    double h = std::isfinite(height) ? std::max(height, 0.0) : 0;
    double p = zoomProgress(value, reversing);
    f.progress = p;
    drawing::Rect start{w * 0.05, h * 0.05, w * 0.9, h * 0.9};
    double ax = 0;
    double ay = 0;
    double c = 0.9;
    if (source && std::isfinite(source->rect.x) && std::isfinite(source->rect.y) &&
        std::isfinite(source->rect.width) && std::isfinite(source->rect.height)) {
        start = source->rect;
        ax = std::isfinite(source->anchorX) ? source->anchorX : 0;
        ay = std::isfinite(source->anchorY) ? source->anchorY : 0;
        c = 1;
    }
    f.window = {lerp(start.x, 0, p), lerp(start.y, 0, p), lerp(start.width, w, p),
                lerp(start.height, h, p)};
    // The window's own origin is taken off because the offset is relative to it. With a source, p
    // = 0 leaves -ax, which puts the anchor on the window's corner.
    f.offsetX = lerp(start.x - c * ax, 0, p) - f.window.x;
    f.offsetY = lerp(start.y - c * ay, 0, p) - f.window.y;
    f.cornerRadius = std::clamp((1 - p) * kZoomMaxRadius, 0.0, kZoomMaxRadius);
    // Fully opaque from a quarter of the way: p = 0.1 gives 0.4.
    f.opacity = std::clamp(p / 0.25, 0.0, 1.0);
    f.scale = c * (1 - p) + p;  // exactly 1 at p = 1
    f.clipped = p < 1;
    f.scrimAlpha = 0.4 * std::clamp(p, 0.0, 1.0);
    return f;
}

}  // namespace vostrel::animation
