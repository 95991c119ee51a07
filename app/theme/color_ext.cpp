/*
 * Unpacks ARGB values into channels, does the arithmetic in int or double, and packs the rounded
 * result again. The seed filter and the lightness functions share one route: toHsl splits a
 * colour, one field changes, and fromHsl rebuilds it with the alpha passed separately, because Hsl
 * has no place for it. No state is kept between calls; withOpacity can write a log line.
 */
#include "app/theme/color_ext.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "app/theme/theme_log.h"

namespace vostrel::theme {

// The clamp comes before the shift: 256 shifted by 24 bits would fall out of the 32-bit value and
// leave alpha 0, and -1 would turn into 255.
Color withAlpha(Color color, int alpha) {
    return (color & 0x00FFFFFFu) | (static_cast<Color>(std::clamp(alpha, 0, 255)) << 24);
}

Color withOpacity(Color color, double fraction) {
    // Written as a negated range test so that NaN, which fails both comparisons, enters the branch
    // too.
    if (!(fraction >= 0.0 && fraction <= 1.0)) {
        themeLog(fmt::format("opacity {} outside 0..1, limited", fraction));
        // std::clamp would hand NaN on to lround, so NaN is replaced by full opacity first.
        fraction = std::isnan(fraction) ? 1.0 : std::clamp(fraction, 0.0, 1.0);
    }
    // Rounds to the nearest step: 0.5 gives 127.5, hence alpha 128.
    return withAlpha(color, static_cast<int>(std::lround(fraction * 255.0)));
}

namespace ColorExtension {

std::string hex(Color c) {
    return fmt::format("#{:06X}", c & 0x00FFFFFFu);
}

Color blendDarken(Color c, Brightness brightness, double factor) {
    const int target = brightness == Brightness::dark ? 255 : 0;
    // Moves a component by a share of its distance to the target: 100 with factor 0.25 becomes 139
    // in a dark scheme and 75 in a light one. The factor must lie in 0..1, since the result is not
    // limited before it is shifted into place.
    const auto mix = [&](int component) {
        return static_cast<int>(std::lround(component + (target - component) * factor));
    };
    return (c & 0xFF000000u) | (static_cast<Color>(mix(color::redOf(c))) << 16) |
           (static_cast<Color>(mix(color::greenOf(c))) << 8) |
           static_cast<Color>(mix(color::blueOf(c)));
}

}  // namespace ColorExtension

std::optional<Color> parseColorText(std::string_view text) {
    if (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    if (text.size() != 3 && text.size() != 6 && text.size() != 8)
        return std::nullopt;
    Color value = 0;
    for (char ch : text) {
        int digit = 0;
        if (ch >= '0' && ch <= '9')
            digit = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            digit = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            digit = ch - 'A' + 10;
        else
            return std::nullopt;
        value = (value << 4) | static_cast<Color>(digit);
        if (text.size() == 3)
            value = (value << 4) | static_cast<Color>(digit);  // "#abc" is "#aabbcc"
    }
    // Eight digits bring their own alpha. The shorter forms leave the top byte 0, which would be
    // fully transparent, so it is filled with FF.
    return text.size() == 8 ? value : (value | 0xFF000000u);
}

namespace {

struct Hsl {
    double hue;  // degrees
    double saturation;
    double lightness;
};

// The common HSL definitions.
Hsl toHsl(Color c) {
    const double r = color::redOf(c) / 255.0;
    const double g = color::greenOf(c) / 255.0;
    const double b = color::blueOf(c) / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double delta = max - min;
    double hue = 0.0;
    // A grey has no spread between its channels; it keeps hue 0 and skips the division by zero.
    if (delta != 0.0) {
        if (max == r)
            hue = 60.0 * std::fmod((g - b) / delta, 6.0);
        else if (max == g)
            hue = 60.0 * ((b - r) / delta + 2.0);
        else
            hue = 60.0 * ((r - g) / delta + 4.0);
    }
    // The red sector runs below zero when blue exceeds green: (255, 0, 128) gives about -30,
    // stored as 330, because fromHsl picks its sector from 0..360.
    if (hue < 0)
        hue += 360.0;
    const double lightness = (max + min) / 2.0;
    // Black and white would make the divisor zero.
    const double saturation = lightness == 0.0 || lightness == 1.0
                                  ? 0.0
                                  : delta / (1.0 - std::abs(2.0 * lightness - 1.0));
    return {hue, std::clamp(saturation, 0.0, 1.0), lightness};
}

Color fromHsl(const Hsl& hsl, int alpha) {
    const double chroma = (1.0 - std::abs(2.0 * hsl.lightness - 1.0)) * hsl.saturation;
    const double secondary = chroma * (1.0 - std::abs(std::fmod(hsl.hue / 60.0, 2.0) - 1.0));
    const double match = hsl.lightness - chroma / 2.0;
    double r = 0, g = 0, b = 0;
    if (hsl.hue < 60)
        r = chroma, g = secondary;
    else if (hsl.hue < 120)
        r = secondary, g = chroma;
    else if (hsl.hue < 180)
        g = chroma, b = secondary;
    else if (hsl.hue < 240)
        g = secondary, b = chroma;
    else if (hsl.hue < 300)
        r = secondary, b = chroma;
    else
        r = chroma, b = secondary;
    // The clamp absorbs floating-point error just outside 0..1 before the value is scaled to a
    // byte.
    const auto channel = [match](double value) {
        return static_cast<int>(std::lround(std::clamp(value + match, 0.0, 1.0) * 255.0));
    };
    return withAlpha(color::argbFromRgb(channel(r), channel(g), channel(b)), alpha);
}

}  // namespace

Color applyColorFilter(Color seed, SchemeVariant variant) {
    Hsl hsl = toHsl(seed);
    switch (variant) {
        case SchemeVariant::monochrome:
            hsl.saturation = 0.0;
            break;
        case SchemeVariant::neutral:
            hsl.saturation = std::clamp(hsl.saturation * 0.3, 0.0, 1.0);
            break;
        case SchemeVariant::vibrant:
            hsl.saturation = std::clamp(hsl.saturation * 1.4, 0.0, 1.0);
            break;
        case SchemeVariant::expressive:
            // Wraps past the full circle: 350 becomes 20. Left at 380 it would land in the last
            // sector of fromHsl.
            hsl.hue = std::fmod(hsl.hue + 30.0, 360.0);
            break;
        default:
            // Returns the seed itself, so these variants avoid the rounding of a trip through HSL.
            return seed;
    }
    return fromHsl(hsl, color::alphaOf(seed));
}

double relativeLuminance(Color c) {
    const auto linear = [](int component) {
        const double value = component / 255.0;
        // Undoes the sRGB curve, a straight line near black and a power above it, because the
        // channel weights hold for linear light.
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color::redOf(c)) + 0.7152 * linear(color::greenOf(c)) +
           0.0722 * linear(color::blueOf(c));
}

double hslLightness(Color c) {
    return toHsl(c).lightness;
}

// Hue and saturation stay as they were, so a grey remains grey. Lightness 0 or 1 brings chroma to
// 0 and gives plain black or white.
Color withHslLightness(Color c, double lightness) {
    Hsl hsl = toHsl(c);
    hsl.lightness = std::clamp(lightness, 0.0, 1.0);
    return fromHsl(hsl, color::alphaOf(c));
}

Brightness estimateBrightnessForColor(Color c) {
    const double luminance = relativeLuminance(c);
    constexpr double kThreshold = 0.15;
    // The squared test puts the limit at a luminance of about 0.337. Mid grey (128, 128, 128) has
    // about 0.216 and counts as dark.
    return (luminance + 0.05) * (luminance + 0.05) > kThreshold ? Brightness::light
                                                                : Brightness::dark;
}

color::Variant toColorVariant(SchemeVariant variant) {
    switch (variant) {
        case SchemeVariant::tonalSpot:
            return color::Variant::tonalSpot;
        case SchemeVariant::fidelity:
            return color::Variant::fidelity;
        case SchemeVariant::monochrome:
            return color::Variant::monochrome;
        case SchemeVariant::neutral:
            return color::Variant::neutral;
        case SchemeVariant::vibrant:
            return color::Variant::vibrant;
        case SchemeVariant::expressive:
            return color::Variant::expressive;
        case SchemeVariant::content:
            return color::Variant::content;
        case SchemeVariant::rainbow:
            return color::Variant::rainbow;
        case SchemeVariant::fruitSalad:
            return color::Variant::fruitSalad;
    }
    // Reached by a value that matches no case.
    return color::Variant::fidelity;
}

namespace ColorSchemeExtension {

ColorScheme toPureBlack(const ColorScheme& scheme) {
    // Works on a copy: the six surfaces below are replaced, rising in brightness from surface to
    // the highest container, and the other colours of the scheme carry over.
    ColorScheme black = scheme;
    black.surface = 0xFF030305;
    black.surfaceContainerLowest = 0xFF060608;
    black.surfaceContainerLow = 0xFF0A0A0D;
    black.surfaceContainer = 0xFF0F0F12;
    black.surfaceContainerHigh = 0xFF141417;
    black.surfaceContainerHighest = 0xFF1A1A1D;
    return black;
}

}  // namespace ColorSchemeExtension

}  // namespace vostrel::theme
