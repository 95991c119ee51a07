/*
 * Evaluates the easing curves. Callers go through transform, which settles the ends and NaN itself
 * and passes the rest to the curve's transformInternal; the composite curves call transform on
 * their parts, so the same guard holds there.
 */
#include "platform/animation/curves.h"

#include <cmath>

namespace vostrel::animation {

double Curve::transform(double t) const {
    if (!(t > 0)) {  // also NaN
        return 0;
    }
    if (t >= 1) {
        return 1;
    }
    return transformInternal(t);
}

namespace {

// One coordinate of a cubic Bezier whose end points are 0 and 1; called with x or y control values
// for the same m.
double bezier(double p1, double p2, double m) {
    return 3 * p1 * (1 - m) * (1 - m) * m + 3 * p2 * (1 - m) * m * m + m * m * m;
}

}  // namespace

double Cubic::transformInternal(double t) const {
    // x(m) is monotonic for control points inside [0, 1]: bisect for the m whose x is t.
    constexpr double kErrorBound = 0.001;
    double start = 0;
    double end = 1;
    for (int i = 0; i < 64; ++i) {
        double mid = (start + end) / 2;
        double x = bezier(a_, c_, mid);
        // The tolerance is on x, not on the result. For `ease` at t = 0.3125 the first midpoint,
        // 0.5, gives x = 0.3125 exactly, and y is 0.5375.
        if (std::abs(t - x) < kErrorBound) {
            return bezier(b_, d_, mid);
        }
        if (x < t) {
            start = mid;
        } else {
            end = mid;
        }
    }
    return bezier(b_, d_, (start + end) / 2);
}

double ThreePointCubic::transformInternal(double t) const {
    bool first = t < mid_.x;
    double scaleX = first ? mid_.x : 1 - mid_.x;
    double scaleY = first ? mid_.y : 1 - mid_.y;
    // Stretches the chosen half to a full 0 to 1 curve. With a midpoint x of 0.198, t = 0.599
    // falls in the second half and becomes 0.401 / 0.802 = 0.5. At the midpoint itself the second
    // half starts from 0 and yields mid_.y, so the halves meet.
    double scaledT = (t - (first ? 0 : mid_.x)) / scaleX;
    if (first) {
        Cubic part(a1_.x / scaleX, a1_.y / scaleY, b1_.x / scaleX, b1_.y / scaleY);
        return part.transform(scaledT) * scaleY;
    }
    Cubic part((a2_.x - mid_.x) / scaleX, (a2_.y - mid_.y) / scaleY, (b2_.x - mid_.x) / scaleX,
               (b2_.y - mid_.y) / scaleY);
    return part.transform(scaledT) * scaleY + mid_.y;
}

double Flipped::transformInternal(double t) const {
    return 1 - curve_.transform(1 - t);
}

namespace curves {
const Linear linear;
const Cubic ease(0.25, 0.1, 0.25, 1.0);
const Cubic easeIn(0.42, 0.0, 1.0, 1.0);
const Cubic easeOut(0.0, 0.0, 0.58, 1.0);
const Cubic easeInOut(0.42, 0.0, 0.58, 1.0);
const Cubic fastOutSlowIn(0.4, 0.0, 0.2, 1.0);
const Cubic legacyDecelerate(0.0, 0.0, 0.2, 1.0);
const Cubic linearToEaseOut(0.35, 0.91, 0.33, 0.97);
const Cubic easeInToLinear(0.67, 0.03, 0.65, 0.09);
const ThreePointCubic fastEaseInToSlowEaseOut({0.056, 0.024}, {0.108, 0.3085}, {0.198, 0.541},
                                              {0.3655, 1.0}, {0.5465, 0.989});
const Flipped fastEaseInToSlowEaseOutFlipped(fastEaseInToSlowEaseOut);
}  // namespace curves

}  // namespace vostrel::animation
