/*
 * Computes the look of the connect circle from plain numbers, keeping no state between calls.
 * planCircleSync decides which animation steps should start, and the caller feeds the resulting
 * iris, aura, press and jelly values into the frame functions to get colours, alphas, offsets and
 * scales. The colour functions share channel and argb, which convert between packed bytes and the
 * range 0 to 1.
 */
#include "app/pages/home/connect_circle_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/theme/color_ext.h"

namespace vostrel::pages {

namespace {

constexpr double kPi = std::numbers::pi;

// The shift picks the byte: 24 for alpha, 16 red, 8 green, 0 blue.
double channel(Argb color, int shift) {
    return ((color >> shift) & 0xFF) / 255.0;
}

// Clamping before rounding keeps a value outside 0 to 1 from spilling into the neighbouring byte.
// 0.5 becomes 127.5 and rounds to 128.
Argb argb(double a, double r, double g, double b) {
    const auto byte = [](double v) {
        return static_cast<Argb>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    };
    return (byte(a) << 24) | (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

}  // namespace

double connectSizeFor(double width, double height) {
    // A zero, negative or non-finite size gives ratio 0 and so the smallest circle, 128. For 400 x
    // 900 the ratio is 2.25, t is about 0.56 and the result about 143.6.
    const double ratio =
        width > 0 && std::isfinite(width) && std::isfinite(height) ? height / width : 0;
    const double t = std::clamp((ratio - 2.0) / 0.45, 0.0, 1.0);
    return std::clamp(128 + 28 * t, 128.0, 160.0);
}

Argb orbGlowColor(std::optional<std::int64_t> stored, Argb fallback, SchemeVariant variant) {
    if (!stored) {
        return fallback;
    }
    // The mask keeps the low 32 bits, so a stored value that is negative or wider still yields a
    // plain ARGB colour.
    const Argb color = theme::applyColorFilter(static_cast<Argb>(*stored & 0xFFFFFFFF), variant);
    // Tested before the lightness is raised; otherwise black would come out as a mid grey instead
    // of the fallback.
    if (theme::relativeLuminance(color) < 0.04) {
        return fallback;
    }
    if (theme::hslLightness(color) >= 0.5) {
        return color;
    }
    return theme::withHslLightness(color, 0.5);
}

GlowColors glowColors(const ThemeProps& props, Argb primary) {
    GlowColors glow;
    glow.a = orbGlowColor(props.orbColorPrimary, primary, props.schemeVariant);
    // Uses glow.a as its fallback, so A has to be computed first.
    glow.b = orbGlowColor(props.orbColorSecondary, glow.a, props.schemeVariant);
    return glow;
}

Argb lerpColor(Argb a, Argb b, double t) {
    const auto mix = [&](int shift) {
        return channel(a, shift) + (channel(b, shift) - channel(a, shift)) * t;
    };
    return argb(mix(24), mix(16), mix(8), mix(0));
}

CircleSync planCircleSync(bool running, bool connecting, bool animationsEnabled,
                          const AuraFacts& aura) {
    const bool active = running || connecting;
    CircleSync plan;
    if (!animationsEnabled) {
        plan.iris = active ? IrisStep::open : IrisStep::close;
    } else {
        plan.iris = active ? IrisStep::forward : IrisStep::reverse;
    }
    if (!active || !animationsEnabled) {
        plan.aura = aura.animating ? AuraStep::stop : AuraStep::keep;
    } else if (connecting) {
        // All three conditions must hold to keep the run; a settling aura, for instance, is
        // restarted as repeating when a new connection begins.
        const bool repeating =
            aura.animating && aura.run == AuraRun::repeating && aura.durationMs == kAuraRepeatMs;
        plan.aura = repeating ? AuraStep::keep : AuraStep::repeat;
    } else {
        const bool settling =
            aura.animating && aura.run == AuraRun::settling && aura.durationMs == kAuraSettleMs;
        // A completed aura is left at rest; without that test each later sync while connected
        // would start the settling again.
        plan.aura = aura.completed || settling ? AuraStep::keep : AuraStep::settle;
    }
    return plan;
}

double auraPulse(double aura) {
    // Aura 0 gives 0.5, 0.125 the peak 1, 0.375 the low 0, and 0.5 is back at 0.5.
    return 0.5 * std::sin(aura * 4 * kPi) + 0.5;
}

GlowShadow glowShadow(Argb primary, double iris, double aura, double press, bool connecting) {
    const double s = auraPulse(aura);
    // At rest this gives alpha 0.2 and radius 16; with iris, press and pulse all at 1 while
    // connecting, 0.93 and 32.
    const double alpha =
        std::clamp(0.39 * iris + 0.2 + (connecting ? 0.16 * s : 0) + 0.18 * press, 0.0, 1.0);
    return {drawing::withAlpha(primary, alpha), 10 * press + 16 + (connecting ? 6 * s : 0)};
}

double shadowSigma(double blurRadius) {
    // Radius 0 has its own case, as the formula would still blur by 0.5.
    return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0;
}

JellyScale jellyScale(double jelly, double velocity, bool animationsEnabled) {
    if (!animationsEnabled || !std::isfinite(jelly) || !std::isfinite(velocity)) {
        return {};
    }
    const double base = 1 + 0.06 * jelly;
    // Multiplying one axis and dividing the other keeps the area at base squared. With jelly 0 and
    // velocity 10, v is 0.03, x 1.03 and y about 0.971.
    const double v = std::clamp(0.003 * velocity, -0.04, 0.04);
    return {base * (1 + v), base / (1 + v)};
}

bool blobsVisible(double iris) {
    return iris > 0.01;
}

std::array<GlassBlob, 3> glassBlobs(Argb primary, GlowColors glow, double aura, double iris) {
    // One aura cycle is one full orbit, so positions at 0 and 1 coincide. The offsets 2.1 and 4.2
    // radians space the blobs about a third of a turn apart.
    const double phi = aura * 2 * kPi;
    return {{
        {primary, 0.22 * iris, 0.3 * std::cos(phi) - 0.12, 0.3 * std::sin(phi) - 0.08, 0.8},
        {glow.a, 0.2 * iris, 0.28 * std::cos(phi + 2.1) + 0.18, 0.28 * std::sin(phi + 2.1) + 0.12,
         0.78},
        {glow.b, 0.168 * iris, 0.24 * std::cos(phi + 4.2), 0.24 * std::sin(phi + 4.2) + 0.22, 0.78},
    }};
}

double rimGlowAlpha(bool running, double press) {
    return (running ? 0.205 : 0.055) + 0.16 * press;
}

double irisBloomAlpha(double iris) {
    // The product term vanishes at both ends: 0.5 gives 0.29, while a fully open iris keeps just
    // 0.1.
    return std::clamp(0.1 * iris + 0.96 * iris * (1 - iris), 0.0, 1.0);
}

IdleRimColors idleRimColors(Argb primary, double press) {
    constexpr Argb kWhite = 0xFFFFFFFF;
    IdleRimColors rim;
    // Unpressed, the outer mix has weight 0 and leaves the inner one; a full press moves c1 60 %
    // of the way to the primary. c3 ignores the press.
    rim.c1 = lerpColor(lerpColor(kWhite, drawing::withAlpha(primary, 7.0 / 11), 0.41), primary,
                       0.6 * press);
    rim.c2 = lerpColor(lerpColor(drawing::withAlpha(kWhite, 14.0 / 55),
                                 drawing::withAlpha(primary, 18.0 / 55), 0.369),
                       drawing::withAlpha(primary, 6.0 / 11), 0.45 * press);
    rim.c3 = drawing::withAlpha(kWhite, 1.0 / 11);
    return rim;
}

double activeRimRotation(double aura) {
    // Subtracting a quarter turn puts aura 0 at the top, and aura 0.375 completes exactly one
    // turn.
    return aura * (8.0 / 3.0) * 2 * kPi - kPi / 2;
}

}  // namespace vostrel::pages
