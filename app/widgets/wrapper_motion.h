#pragma once
// The motions of the small animated wrappers as pure functions of an animation value v (0..1,
// NaN counting as 0): what opacity and scale a child shows at v. The GTK wrappers bind these to
// their controllers. Pure; thread-safe.

#include <chrono>

namespace vostrel::widgets {

struct FadeLook {
    double opacity = 1;
    double scale = 1;

    bool operator==(const FadeLook&) const = default;
};

// Fade-through (Material motion): the old child fades out over the first 30 % (accelerating);
// the new one waits, then fades in and grows from 92 % over the remaining 70 % (decelerating).
inline constexpr std::chrono::milliseconds kFadeThroughDuration{300};
FadeLook fadeThroughOutgoing(double v);
FadeLook fadeThroughIncoming(double v);

// Fade-scale (Material motion): the new child fades in over the first 30 % (linear) while
// growing from 80 % (decelerating); the old one fades out linearly at full size.
inline constexpr std::chrono::milliseconds kFadeScaleDuration{300};
FadeLook fadeScaleOutgoing(double v);
FadeLook fadeScaleIncoming(double v);

// EffectGestureDetector: the scale while a long press lasts, and how long a change takes
// (curve easeOut).
inline constexpr double kLongPressScale = 0.95;
inline constexpr std::chrono::milliseconds kPressScaleDuration{200};

// proxyDecorator: the dragged row's scale at the drag animation's value, 1 to 1.02 along
// easeInOut.
double proxyDecoratorScale(double dragValue);

}  // namespace vostrel::widgets
