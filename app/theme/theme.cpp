/*
 * Turns theme settings and an accent colour into one finished theme value, and caches colours
 * mixed from it. The scheme comes first, then the optional pure black step, and only then the type
 * scale, because the text styles copy a colour out of the scheme. The caching class holds its own
 * copy of the theme, so later changes to the caller's value do not reach it.
 */
#include "app/theme/theme.h"

namespace vostrel::theme {

ColorScheme genColorScheme(Brightness brightness, std::optional<Color> color, bool ignoreConfig,
                           std::optional<std::int64_t> configuredPrimary, SchemeVariant variant,
                           Color accentColor) {
    const bool dark = brightness == Brightness::dark;
    const color::Variant colorVariant = toColorVariant(variant);
    std::optional<Color> seed = color;
    // An explicit colour wins over the configured one. The mask keeps the low 32 bits of the
    // signed 64-bit value, so -1 becomes 0xFFFFFFFF.
    if (!seed && !ignoreConfig && configuredPrimary)
        seed = static_cast<Color>(*configuredPrimary & 0xFFFFFFFF);
    if (!seed)
        return color::schemeFromSeed(accentColor, colorVariant, dark);

    ColorScheme scheme = color::schemeFromSeed(*seed, colorVariant, dark);
    scheme.primary = applyColorFilter(*seed, variant);
    // Judged from the filtered primary assigned just above, not from the seed, so the two
    // assignments must keep this order.
    scheme.onPrimary =
        estimateBrightnessForColor(scheme.primary) == Brightness::dark ? 0xFFFFFFFFu : 0xFF000000u;
    return scheme;
}

Theme applicationTheme(const ThemeProps& props, Color accentColor, double platformTextScale) {
    Theme theme;
    theme.brightness = Brightness::dark;
    theme.colorScheme = genColorScheme(Brightness::dark, std::nullopt, false, props.primaryColor,
                                       props.schemeVariant, accentColor);
    if (props.pureBlack)
        theme.colorScheme = ColorSchemeExtension::toPureBlack(theme.colorScheme);
    theme.textTheme = materialTextTheme(theme.colorScheme);
    theme.textScale = textScaleFactor(props.textScale, platformTextScale);
    return theme;
}

CommonTheme::CommonTheme(const Theme& theme, double textScale)
    : theme_(theme), textScale_(textScale) {}

// Lookup is by key alone: base and factor count only on a key's first call, so a key must stay
// tied to one pair.
Color CommonTheme::cached(const std::string& key, Color base, double factor) {
    auto found = cache_.find(key);
    if (found != cache_.end())
        return found->second;
    const Color value = ColorExtension::blendDarken(base, theme_.brightness, factor);
    cache_.emplace(key, value);
    return value;
}

Color CommonTheme::darken2SecondaryContainer() {
    return cached("darken2SecondaryContainer", theme_.colorScheme.secondaryContainer, 0.2);
}

Color CommonTheme::darken3PrimaryContainer() {
    return cached("darken3PrimaryContainer", theme_.colorScheme.primaryContainer, 0.3);
}

}  // namespace vostrel::theme
