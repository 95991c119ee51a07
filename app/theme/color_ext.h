#pragma once
// Colour helpers every screen uses (`ColorExtension`, `ColorSchemeExtension`, the seed filter of
// the scheme variants). Colours are 32-bit ARGB values, alpha in the top byte. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/theme.h"
#include "platform/color/dynamic_scheme.h"

namespace vostrel::theme {

using Color = color::Argb;
using color::ColorScheme;

enum class Brightness { dark, light };

Color withAlpha(Color color, int alpha);
// The colour with its alpha replaced by a fraction of 255 (rounded); a fraction outside 0..1 is
// limited to it and logged once per call.
Color withOpacity(Color color, double fraction);

namespace ColorExtension {
inline Color opacity0(Color c) {
    return withAlpha(c, 0);
}
inline Color opacity10(Color c) {
    return withAlpha(c, 15);
}
inline Color opacity15(Color c) {
    return withAlpha(c, 38);
}
inline Color opacity30(Color c) {
    return withAlpha(c, 77);
}
inline Color opacity38(Color c) {
    return withAlpha(c, 97);
}
inline Color opacity50(Color c) {
    return withAlpha(c, 128);
}
inline Color opacity60(Color c) {
    return withAlpha(c, 153);
}
inline Color opacity80(Color c) {
    return withAlpha(c, 204);
}
// "#" and six upper-case hexadecimal digits of red, green and blue; alpha left out.
std::string hex(Color c);
// Mixed linearly towards white in a dark scheme, towards black in a light one, by `factor`
// (0 keeps the colour, 1 gives white or black).
Color blendDarken(Color c, Brightness brightness, double factor);
}  // namespace ColorExtension

// A colour text: "#RGB", "#RRGGBB" or "#AARRGGBB" (the "#" optional). Anything else is none.
std::optional<Color> parseColorText(std::string_view text);

// The seed adjusted in HSL by the scheme variant: monochrome saturation 0; neutral × 0.3;
// vibrant × 1.4 limited to 1; expressive hue + 30°; every other variant unchanged.
Color applyColorFilter(Color seed, SchemeVariant variant);

// Relative luminance by the sRGB formula of the contrast standard: 0 for black, 1 for white.
double relativeLuminance(Color color);
// The HSL lightness (0..1) of the colour, and the colour with its lightness replaced (limited to
// 0..1; alpha kept).
double hslLightness(Color color);
Color withHslLightness(Color color, double lightness);

// The toolkit's brightness estimate: dark when the colour's relative luminance is low enough
// that white text reads better on it.
Brightness estimateBrightnessForColor(Color color);

color::Variant toColorVariant(SchemeVariant variant);

namespace ColorSchemeExtension {
// The scheme with its surfaces replaced by near-black opaque greys.
ColorScheme toPureBlack(const ColorScheme& scheme);
}  // namespace ColorSchemeExtension

}  // namespace vostrel::theme
