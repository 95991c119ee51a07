#pragma once
// The theme every screen draws with: one plain value holding the colour scheme, the type scale
// and the text-scale factor, built from the theme settings and the desktop's accent colour.
// Custom drawing reads it directly; the GTK style sheet is generated from it. Values.

#include <map>
#include <optional>
#include <string>

#include "app/models/theme.h"
#include "app/theme/color_ext.h"
#include "app/theme/text_style.h"

namespace vostrel::theme {

// The accent the client falls back to when the desktop offers none.
inline constexpr Color kFallbackAccentColor = 0xFF15803D;

struct Theme {
    Brightness brightness = Brightness::dark;
    ColorScheme colorScheme;
    TextTheme textTheme;
    // The factor the interface's text is scaled by (0.8..1.4).
    double textScale = 1.0;

    bool operator==(const Theme&) const = default;
};

// The colour scheme for a brightness. With `color`, or with the configured primary colour when
// `ignoreConfig` is false, that colour is the seed: the scheme of the configured variant, its
// primary replaced by the seed through applyColorFilter and onPrimary white or black by that
// primary's estimated brightness. Otherwise the scheme of `accentColor` in the variant, as it is.
ColorScheme genColorScheme(Brightness brightness, std::optional<Color> color, bool ignoreConfig,
                           std::optional<std::int64_t> configuredPrimary, SchemeVariant variant,
                           Color accentColor);

// The application's theme: always dark, turned pure black when the settings ask for it, with
// the type scale and the text-scale factor.
Theme applicationTheme(const ThemeProps& props, Color accentColor, double platformTextScale);

// Colours derived from a theme, computed once per key for the life of this object (the theme
// manager makes a new one with every new theme).
class CommonTheme {
  public:
    CommonTheme(const Theme& theme, double textScale);

    double textScale() const { return textScale_; }
    // The secondary container mixed 20 % towards white (dark) or black (light).
    Color darken2SecondaryContainer();
    // The primary container mixed 30 % the same way.
    Color darken3PrimaryContainer();

  private:
    Color cached(const std::string& key, Color base, double factor);

    Theme theme_;
    double textScale_;
    std::map<std::string, Color> cache_;
};

}  // namespace vostrel::theme
