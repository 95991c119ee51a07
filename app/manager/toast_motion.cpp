/*
 * Computes where a toast stands, how it fades and where it goes, from plain numbers and without
 * keeping state. During a drag, dragUpdate() gives the offset and opacity() the fade; on letting
 * go, release() picks a target and springStartVelocity() turns the pointer's speed into the
 * spring's. Pointer deltas and velocities that are not finite count as 0.
 */
#include "app/manager/toast_motion.h"

#include <algorithm>
#include <cmath>

namespace vostrel::toast {

namespace {

double sign(double value) {
    return value > 0 ? 1.0 : (value < 0 ? -1.0 : 0.0);
}

double finiteOr(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

}  // namespace

double maxWidth(double windowWidth) {
    return std::max(0.0, std::min(finiteOr(windowWidth, 0) - 2 * kSideInset, kMaxWidth));
}

// With a maxWidth of 500 the toast is half faded at 225 px and gone at 450. The negated test also
// sends NaN to full opacity.
double opacity(double dragX, double maxWidth) {
    if (!(maxWidth > 0)) {
        return 1;
    }
    return std::clamp(1 - std::abs(finiteOr(dragX, 0)) / (0.9 * maxWidth), 0.0, 1.0);
}

Offset dragUpdate(Offset current, Offset delta) {
    const double dx = finiteOr(delta.x, 0);
    const double dy = finiteOr(delta.y, 0);
    double y = current.y + dy;
    // Below the rest position a step counts a quarter: from y = 10, a move of 20 gives 15.
    if (y > 0) {
        y = current.y + kDownResistance * dy;
    }
    return {current.x + dx, std::min(y, kMaxDown)};
}

ReleaseOutcome release(Offset offset, Offset velocity, double width, double height) {
    const double vx = finiteOr(velocity.x, 0);
    const double vy = finiteOr(velocity.y, 0);
    const bool sideways = std::abs(offset.x) > kDismissDistanceX || std::abs(vx) > kDismissVelocity;
    const bool upwards = offset.y < -kDismissDistanceUp || vy < -kDismissVelocity;
    // The speed can overrule the position: at x = 60 with vx = -800 the sum is -20, so the toast
    // leaves to the left.
    const Offset side{sign(offset.x + 0.1 * vx) * (width + 48), offset.y};
    // Sideways wins if the toast has moved at least as far across as vertically; otherwise upwards
    // is tried first, and a quick sideways flick still counts after it.
    if (sideways && std::abs(offset.x) >= std::abs(offset.y)) {
        return {true, side};
    }
    if (upwards) {
        return {true, {offset.x, -(height + 64)}};
    }
    if (sideways) {
        return {true, side};
    }
    return {false, {0, 0}};
}

double springStartVelocity(Offset from, Offset to, Offset velocity) {
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    const double distance = std::hypot(dx, dy);
    if (!(distance >= kMinMoveDistance)) {
        return 0;
    }
    // The velocity's share along the path, divided by the path's length: 400 px/s straight along
    // 200 px gives 2.
    const double along = (finiteOr(velocity.x, 0) * dx + finiteOr(velocity.y, 0) * dy) / distance;
    return along / distance;
}

SwitcherPose switcherPose(double t, double height, bool reducedMotion) {
    t = std::clamp(finiteOr(t, 1), 0.0, 1.0);
    SwitcherPose pose;
    pose.opacity = t;
    // At t = 0.5 and height 100 the toast sits 30 px higher at scale 0.95; with reduced motion it
    // just fades.
    if (!reducedMotion) {
        pose.translateY = -(1 - t) * 0.6 * std::max(0.0, finiteOr(height, 0));
        pose.scale = 0.9 + 0.1 * t;
    }
    return pose;
}

}  // namespace vostrel::toast
