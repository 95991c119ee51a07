#pragma once
// What the connect circle shows and how big it is, without GTK: its diameter, the colours of its
// light, the decision how its iris and aura move when the connection changes, and the numbers
// of one frame (shadow, scale, light blobs, rims) from the animation values. Pure functions;
// thread-safe.

#include <array>
#include <cstdint>
#include <optional>

#include "app/models/theme.h"
#include "platform/drawing/paint.h"

namespace vostrel::pages {

using drawing::Argb;

// The circle's diameter in logical pixels for a view of `width` x `height`: 128 up to a view twice
// as tall as wide, growing to 156 at 2.45 times as tall.
double connectSizeFor(double width, double height);

// ---- colours ----

// The orb light of a stored colour: none gives `fallback`; otherwise the colour through the
// scheme variant's filter, `fallback` when it is nearly black (luminance under 0.04), else the
// colour with its lightness raised to at least 0.5.
Argb orbGlowColor(std::optional<std::int64_t> stored, Argb fallback, SchemeVariant variant);

struct GlowColors {
    Argb a = 0;
    Argb b = 0;
    bool operator==(const GlowColors&) const = default;
};
// A from the primary orb colour (the theme's primary as fallback), B from the secondary (A as
// fallback).
GlowColors glowColors(const ThemeProps& props, Argb primary);

// Channel-wise linear mix from `a` to `b` (alpha included), rounded.
Argb lerpColor(Argb a, Argb b, double t);

// ---- how iris and aura follow the connection ----

inline constexpr int kIrisForwardMs = 420;
inline constexpr int kIrisReverseMs = 360;
inline constexpr int kAuraRepeatMs = 2600;
inline constexpr int kAuraSettleMs = 1400;
inline constexpr int kPressTweenMs = 180;

enum class IrisStep { open, close, forward, reverse };
enum class AuraStep { keep, stop, repeat, settle };
// What the aura was last started as.
enum class AuraRun { none, repeating, settling };

struct AuraFacts {
    bool animating = false;
    AuraRun run = AuraRun::none;
    int durationMs = 0;
    bool completed = false;
};

struct CircleSync {
    IrisStep iris = IrisStep::close;
    AuraStep aura = AuraStep::keep;
    bool operator==(const CircleSync&) const = default;
};

// Active while running or connecting: the iris opens (at once without animations), closes
// otherwise. The aura stops where it stands when inactive or without animations, repeats every
// 2600 ms while connecting and, once connected, runs on to its end over 1400 ms and rests;
// a run already doing what is asked is kept.
CircleSync planCircleSync(bool running, bool connecting, bool animationsEnabled,
                          const AuraFacts& aura);

// ---- one frame ----

struct CirclePoint {
    double x = 0;
    double y = 0;
    bool operator==(const CirclePoint&) const = default;
};

// The nine inputs of the glass painter; a frame whose inputs equal the last one's is not
// painted again.
struct ConnectGlassInputs {
    double press = 0;
    // The last pointer position inside the circle (local coordinates); none before any.
    std::optional<CirclePoint> pointer;
    bool running = false;
    Argb primary = 0;
    Argb glowA = 0;
    Argb glowB = 0;
    bool connecting = false;
    double aura = 0;
    double iris = 0;
    bool operator==(const ConnectGlassInputs&) const = default;
};

// Two pulses per aura cycle: 0.5 sin(4 pi a) + 0.5.
double auraPulse(double aura);

// The coloured glow around the disc. `blurRadius` is a shadow blur radius (Gaussian sigma
// 0.57735 x radius + 0.5).
struct GlowShadow {
    Argb color = 0;
    double blurRadius = 0;
    bool operator==(const GlowShadow&) const = default;
};
GlowShadow glowShadow(Argb primary, double iris, double aura, double press, bool connecting);
double shadowSigma(double blurRadius);

// The jelly's squash: base 1 + 0.06 j, stretched along x and squeezed along y by the velocity
// (limited to +-4 %). Without animations the scale is 1.
struct JellyScale {
    double x = 1;
    double y = 1;
    bool operator==(const JellyScale&) const = default;
};
JellyScale jellyScale(double jelly, double velocity, bool animationsEnabled);

// A soft light blob, in units of the disc's radius r: centre at C + (dx r, dy r), radius q r.
struct GlassBlob {
    Argb color = 0;
    double alpha = 0;
    double dx = 0;
    double dy = 0;
    double q = 0;
};
// Whether the blobs are drawn at all (the iris is open beyond 0.01).
bool blobsVisible(double iris);
std::array<GlassBlob, 3> glassBlobs(Argb primary, GlowColors glow, double aura, double iris);

// The primary glow just inside the rim: stronger when running and pressed; not drawn at or
// below 0.005.
double rimGlowAlpha(bool running, double press);
// The bloom that flares while the iris moves: 0.1 i + 0.96 i (1 - i), limited to 0..1.
double irisBloomAlpha(double iris);

// The quiet metallic rim (iris at or below 0.01): a sweep c1, c2, c3, c2, c1; pressing warms c1
// and c2 towards the primary.
struct IdleRimColors {
    Argb c1 = 0;
    Argb c2 = 0;
    Argb c3 = 0;
    bool operator==(const IdleRimColors&) const = default;
};
IdleRimColors idleRimColors(Argb primary, double press);
// The coloured rim's start angle (radians, clockwise from the x axis): 8/3 turns per aura cycle,
// starting at the top.
double activeRimRotation(double aura);

}  // namespace vostrel::pages
