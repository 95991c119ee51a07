#include "app/widgets/wrapper_motion.h"

#include <algorithm>
#include <cmath>

#include "platform/animation/curves.h"

namespace vostrel::widgets {

namespace {

// Where the fade-through and fade-scale patterns hand over from the old child to the new one.
constexpr double kHandOver = 0.3;

// The Material motion accelerate easing of outgoing elements.
const animation::Cubic kAccelerate(0.4, 0.0, 1.0, 1.0);

double unit(double v) {
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0;
}

}  // namespace

FadeLook fadeThroughOutgoing(double v) {
    double t = std::min(unit(v) / kHandOver, 1.0);
    return {1 - kAccelerate.transform(t), 1};
}

FadeLook fadeThroughIncoming(double v) {
    double t = std::max(unit(v) - kHandOver, 0.0) / (1 - kHandOver);
    double eased = animation::curves::legacyDecelerate.transform(t);
    return {eased, 0.92 + 0.08 * eased};
}

FadeLook fadeScaleOutgoing(double v) {
    return {1 - unit(v), 1};
}

FadeLook fadeScaleIncoming(double v) {
    double u = unit(v);
    return {std::min(u / kHandOver, 1.0),
            0.8 + 0.2 * animation::curves::legacyDecelerate.transform(u)};
}

double proxyDecoratorScale(double dragValue) {
    return 1 + 0.02 * animation::curves::easeInOut.transform(unit(dragValue));
}

}  // namespace vostrel::widgets
