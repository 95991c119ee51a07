#pragma once
// Theme settings (`ThemeProps`, the `themeProps` of the configuration) with their text scaling
// (`TextScale`), and the two interface-toolkit enumerations they store: the theme mode and the
// colour-scheme variant.
//
// Immutable values (record.h): copy and assign to change (`next.textScale.scale = 1.2` is the
// nested copy), share freely between threads.
//
// The theme has two sets of defaults. A record built without arguments is the default theme
// object, with its three colours and a glow blur of 4.0; it stands in for a missing or unreadable
// theme. A stored theme object that lacks keys reads them as "not chosen": no colours and a blur
// of 5.0. Reading never costs the rest of the configuration: safeFromJson turns any failure inside
// a theme object into the default theme object.

#include <cstdint>
#include <optional>

#include "app/models/record.h"

namespace vostrel {

// Light or dark interface; stored by its name.
enum class ThemeMode { system, light, dark };
template <>
struct EnumTraits<ThemeMode> {
    static constexpr std::string_view name = "ThemeMode";
    static constexpr std::array entries{
        EnumEntry{ThemeMode::system, "system"},
        EnumEntry{ThemeMode::light, "light"},
        EnumEntry{ThemeMode::dark, "dark"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(ThemeMode);

// How the colour scheme is generated from the seed colour; stored by its name.
enum class SchemeVariant {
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
template <>
struct EnumTraits<SchemeVariant> {
    static constexpr std::string_view name = "SchemeVariant";
    static constexpr std::array entries{
        EnumEntry{SchemeVariant::tonalSpot, "tonalSpot"},
        EnumEntry{SchemeVariant::fidelity, "fidelity"},
        EnumEntry{SchemeVariant::monochrome, "monochrome"},
        EnumEntry{SchemeVariant::neutral, "neutral"},
        EnumEntry{SchemeVariant::vibrant, "vibrant"},
        EnumEntry{SchemeVariant::expressive, "expressive"},
        EnumEntry{SchemeVariant::content, "content"},
        EnumEntry{SchemeVariant::rainbow, "rainbow"},
        EnumEntry{SchemeVariant::fruitSalad, "fruitSalad"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(SchemeVariant);

// Text scaling. Both values are kept exactly as stored (a whole-number scale stays whole) and
// compared by value (2 equals 2.0); users expect a boolean and a number and must cope with
// anything else.
AnyValue defaultTextScaleEnable();
AnyValue defaultTextScaleScale();

struct TextScale {
    AnyValue enable = defaultTextScaleEnable();
    AnyValue scale = defaultTextScaleScale();

    VOSTREL_RECORD(TextScale)
    static constexpr auto fields() {
        return std::tuple{
            field("enable", &TextScale::enable),
            field("scale", &TextScale::scale),
        };
    }
};

// Colours are 32-bit ARGB values, alpha in the top byte.
inline constexpr std::int64_t kDefaultPrimaryColor = 0xFF15803D;
inline constexpr std::int64_t kDefaultOrbColorPrimary = 0xFF009938;
inline constexpr std::int64_t kDefaultOrbColorSecondary = 0xFF2BFF7A;
inline constexpr double kDefaultOrbBlur = 4.0;
// The blur a stored theme without one reads with.
inline constexpr double kStoredThemeOrbBlur = 5.0;

// The palette of seed colours offered for choice.
List<std::int64_t> defaultPrimaryColors();

namespace theme_detail {

std::optional<std::int64_t> noColor();
double storedThemeOrbBlur();

}  // namespace theme_detail

struct ThemeProps {
    std::optional<std::int64_t> primaryColor = kDefaultPrimaryColor;
    std::optional<std::int64_t> orbColorPrimary = kDefaultOrbColorPrimary;
    std::optional<std::int64_t> orbColorSecondary = kDefaultOrbColorSecondary;
    double orbBlur = kDefaultOrbBlur;
    List<std::int64_t> primaryColors = defaultPrimaryColors();
    // Stored only; nothing in the client changes it.
    ThemeMode themeMode = ThemeMode::dark;
    SchemeVariant schemeVariant = SchemeVariant::fidelity;
    bool pureBlack = true;
    TextScale textScale{};

    // The default theme object when `json` is null or when reading it fails in any way;
    // otherwise the object read by fromJson. Never throws, reports nothing.
    static ThemeProps safeFromJson(const Json* json);

    VOSTREL_RECORD(ThemeProps)
    static constexpr auto fields() {
        return std::tuple{
            field("primaryColor", &ThemeProps::primaryColor).whenAbsent(&theme_detail::noColor),
            field("orbColorPrimary", &ThemeProps::orbColorPrimary)
                .whenAbsent(&theme_detail::noColor),
            field("orbColorSecondary", &ThemeProps::orbColorSecondary)
                .whenAbsent(&theme_detail::noColor),
            field("orbBlur", &ThemeProps::orbBlur).whenAbsent(&theme_detail::storedThemeOrbBlur),
            field("primaryColors", &ThemeProps::primaryColors),
            field("themeMode", &ThemeProps::themeMode).fallback(),
            field("schemeVariant", &ThemeProps::schemeVariant).fallback(),
            field("pureBlack", &ThemeProps::pureBlack),
            field("textScale", &ThemeProps::textScale),
        };
    }
};

}  // namespace vostrel
