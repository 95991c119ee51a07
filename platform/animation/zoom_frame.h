#pragma once
// The geometry of the zooming page transition at one animation value: where the page's window
// stands, how the page inside it is moved, scaled and faded, its corner radius and the scrim
// behind it. The page grows on a shared under-damped spring (mass 1, stiffness 158, damping
// 21) sampled at the real elapsed time of the 500 ms animation, from the rectangle of the
// control that opened it (or a centred 90 % rectangle) to the full area; popping mirrors
// pushing. Pure values; thread-safe.

#include <optional>

#include "platform/drawing/geometry.h"

namespace vostrel::animation {

inline constexpr double kZoomSeconds = 0.5;
inline constexpr double kZoomMaxRadius = 26;

// S(x): 0 at or below 0, 1 at or above 1, else the zoom spring's position at x * 0.5 s.
double zoomSpring(double x);
// p: S(v) while pushing, 1 - S(1 - v) while popping. NaN counts as 0.
double zoomProgress(double value, bool reversing);

struct ZoomSource {
    drawing::Rect rect;  // the control's rectangle in the area's coordinates
    double anchorX = 0;  // the page point placed on the control's top-left corner
    double anchorY = 0;
};

struct ZoomFrame {
    double progress = 0;
    drawing::Rect window;  // R: where the page is seen
    double offsetX = 0;    // T: the page's offset inside R
    double offsetY = 0;
    double scale = 1;  // about the page's top-left corner
    double opacity = 0;
    double cornerRadius = kZoomMaxRadius;
    bool clipped = true;    // no clip once the progress reaches 1
    double scrimAlpha = 0;  // black at this alpha over the whole area
};

// The frame at animation value `value` for an area of `width` x `height`.
ZoomFrame zoomFrame(double value, bool reversing, double width, double height,
                    const std::optional<ZoomSource>& source);

}  // namespace vostrel::animation
