#pragma once
// The toast's geometry and drag physics as plain functions: its width and fade, how a drag moves
// it (free sideways and up, four-fold resistance down, never more than 24 px down), what a
// release decides (fly out sideways, fly out upwards, or spring back), the spring's start
// velocity, and the pose of the switcher that swaps the drawn toast. The views in
// app/manager/gtk apply them. Values only; thread-safe.

#include <chrono>

namespace vostrel::toast {

struct Offset {
    double x = 0;
    double y = 0;
    bool operator==(const Offset&) const = default;
};

// The band the toast stands in: 12 px from the window's sides, 64 px from its top.
inline constexpr double kSideInset = 12;
inline constexpr double kTopInset = 64;
inline constexpr double kMaxWidth = 500;
inline constexpr double kPaddingX = 20;
inline constexpr double kPaddingY = 14;
inline constexpr double kRadius = 26;
// The glass colour of the toast's panel (ARGB).
inline constexpr unsigned kGlassColor = 0x8C030305;

// The switcher: in over 400 ms on the cubic (0.2, 0.8, 0.2, 1.0), out over 260 ms easing in.
inline constexpr std::chrono::milliseconds kEnterDuration{400};
inline constexpr std::chrono::milliseconds kExitDuration{260};
inline constexpr double kEnterCurve[4] = {0.2, 0.8, 0.2, 1.0};

// The drag's thresholds.
inline constexpr double kDismissDistanceX = 48;
inline constexpr double kDismissDistanceUp = 24;
inline constexpr double kDismissVelocity = 700;
inline constexpr double kMaxDown = 24;
inline constexpr double kDownResistance = 0.25;

// The spring of every movement: mass 1, stiffness 300, damping 24.
inline constexpr double kSpringMass = 1;
inline constexpr double kSpringStiffness = 300;
inline constexpr double kSpringDamping = 24;
// Movements shorter than this jump to their target.
inline constexpr double kMinMoveDistance = 0.5;

// min(window width - 24, 500), never below 0.
double maxWidth(double windowWidth);
// Fades as the toast is pulled sideways: 1 - |x| / (0.9 * maxWidth), within 0..1.
double opacity(double dragX, double maxWidth);

// The offset after the pointer moved by `delta` from `current`.
Offset dragUpdate(Offset current, Offset delta);

struct ReleaseOutcome {
    // True: fly to `target` and be dismissed; false: spring back to (0, 0).
    bool leaves = false;
    Offset target;
};
// What a release at `offset` with `velocity` (px/s) decides for a toast of `width` x `height`.
ReleaseOutcome release(Offset offset, Offset velocity, double width, double height);

// The spring's start velocity along the path from `from` to `to`, in path fractions per second
// (0 for a path shorter than kMinMoveDistance).
double springStartVelocity(Offset from, Offset to, Offset velocity);

// The drawn toast's pose at switcher value `t` (0 hidden, 1 in place), `height` its height.
struct SwitcherPose {
    double opacity = 1;
    double translateY = 0;
    double scale = 1;
};
SwitcherPose switcherPose(double t, double height, bool reducedMotion);

}  // namespace vostrel::toast
