#pragma once
// Text styles, the type scale (`TextTheme`), the text-style helpers (`TextStyleExtension`) and
// the text-scale rule. Values; pure functions.

#include <optional>
#include <string>

#include "app/models/theme.h"
#include "app/theme/color_ext.h"

namespace vostrel::theme {

// The family names the application registers (see the font set of the GTK theme).
inline constexpr const char* kSansFamily = "Inter";
inline constexpr const char* kMonoFamily = "JetBrainsMono";
inline constexpr const char* kEmojiFamily = "Twemoji";

struct TextStyle {
    std::optional<double> fontSize;  // logical pixels
    std::optional<int> fontWeight;   // 100..900
    std::optional<Color> color;
    std::optional<std::string> fontFamily;
    std::optional<double> letterSpacing;  // logical pixels
    std::optional<double> height;         // line height as a multiple of the size

    bool operator==(const TextStyle&) const = default;
};

// The Material 3 type scale, coloured for a scheme.
struct TextTheme {
    TextStyle displayLarge, displayMedium, displaySmall;
    TextStyle headlineLarge, headlineMedium, headlineSmall;
    TextStyle titleLarge, titleMedium, titleSmall;
    TextStyle bodyLarge, bodyMedium, bodySmall;
    TextStyle labelLarge, labelMedium, labelSmall;

    bool operator==(const TextTheme&) const = default;
};

// Bodies and titles in onSurface, as the toolkit colours its default type scale.
TextTheme materialTextTheme(const ColorScheme& scheme);

namespace TextStyleExtension {
// The style with font size + n. A style without a size is returned unchanged (and logged).
TextStyle adjustSize(const TextStyle& style, int n);
TextStyle toLight(const TextStyle& style);
TextStyle toLighter(const TextStyle& style);
TextStyle toBold(const TextStyle& style);
TextStyle toJetBrainsMono(const TextStyle& style);
}  // namespace TextStyleExtension

inline constexpr double kMinTextScale = 0.8;
inline constexpr double kMaxTextScale = 1.4;

// The factor the interface is scaled by: the setting's scale while it is enabled, else the
// platform's factor; limited to 0.8..1.4. A stored value of the wrong kind counts as not set,
// and a limited or ignored value is logged once per call.
double textScaleFactor(const TextScale& setting, double platformFactor);

}  // namespace vostrel::theme
