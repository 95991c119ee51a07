#pragma once
// Dynamic colour schemes: a full set of Material colour roles generated from one seed colour in
// one of nine variants, for a dark or a light interface.
//
// `ColorScheme` is the plain result every drawing reads (named ARGB fields); `DynamicScheme`
// computes it. Values; safe to build on any thread, one DynamicScheme per thread at a time.

#include <array>
#include <optional>
#include <string_view>

#include "platform/color/hct.h"
#include "platform/color/palette.h"

namespace vostrel::color {

enum class Variant {
    tonalSpot,
    fidelity,
    monochrome,
    neutral,
    vibrant,
    expressive,
    content,
    rainbow,
    fruitSalad
};

// Every colour role of a scheme, as ARGB with full alpha.
struct ColorScheme {
    bool isDark = true;
    Argb primary = 0, onPrimary = 0, primaryContainer = 0, onPrimaryContainer = 0;
    Argb primaryFixed = 0, primaryFixedDim = 0, onPrimaryFixed = 0, onPrimaryFixedVariant = 0;
    Argb inversePrimary = 0;
    Argb secondary = 0, onSecondary = 0, secondaryContainer = 0, onSecondaryContainer = 0;
    Argb secondaryFixed = 0, secondaryFixedDim = 0, onSecondaryFixed = 0;
    Argb onSecondaryFixedVariant = 0;
    Argb tertiary = 0, onTertiary = 0, tertiaryContainer = 0, onTertiaryContainer = 0;
    Argb tertiaryFixed = 0, tertiaryFixedDim = 0, onTertiaryFixed = 0, onTertiaryFixedVariant = 0;
    Argb error = 0, onError = 0, errorContainer = 0, onErrorContainer = 0;
    Argb background = 0, onBackground = 0, surface = 0, onSurface = 0;
    Argb surfaceDim = 0, surfaceBright = 0;
    Argb surfaceContainerLowest = 0, surfaceContainerLow = 0, surfaceContainer = 0;
    Argb surfaceContainerHigh = 0, surfaceContainerHighest = 0;
    Argb surfaceVariant = 0, onSurfaceVariant = 0, inverseSurface = 0, inverseOnSurface = 0;
    Argb outline = 0, outlineVariant = 0, shadow = 0, scrim = 0, surfaceTint = 0;

    bool operator==(const ColorScheme&) const = default;
};

// The roles by name, in declaration order (for style sheets, fixtures and diagnostics).
struct ColorRoleField {
    std::string_view name;
    Argb ColorScheme::*member;
};
inline constexpr std::size_t kColorRoleCount = 49;
const std::array<ColorRoleField, kColorRoleCount>& colorRoleFields();

class DynamicScheme {
  public:
    // contrastLevel: -1 (reduced) .. 0 (standard) .. 1 (high).
    DynamicScheme(Hct source, Variant variant, bool isDark, double contrastLevel = 0.0);

    ColorScheme colorScheme();

    const TonalPalette& primaryPalette() const { return primary_; }
    const TonalPalette& secondaryPalette() const { return secondary_; }
    const TonalPalette& tertiaryPalette() const { return tertiary_; }
    const TonalPalette& neutralPalette() const { return neutral_; }
    const TonalPalette& neutralVariantPalette() const { return neutralVariant_; }
    const TonalPalette& errorPalette() const { return error_; }

    // The role's colour, addressed by its member in ColorScheme.
    Argb argb(Argb ColorScheme::*role);

    struct Impl;

  private:
    friend struct Impl;
    Hct source_;
    Variant variant_;
    bool isDark_;
    double contrastLevel_;
    TonalPalette primary_, secondary_, tertiary_, neutral_, neutralVariant_, error_;
    std::array<std::optional<double>, kColorRoleCount> rawTones_;
    std::array<std::optional<double>, kColorRoleCount> tones_;
};

// Shorthand: the full scheme for a seed.
ColorScheme schemeFromSeed(Argb seed, Variant variant, bool isDark, double contrastLevel = 0.0);

}  // namespace vostrel::color
