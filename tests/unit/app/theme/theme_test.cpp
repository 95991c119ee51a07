/*
 * Follows the theme from seed colour to style sheet: genColorScheme picks the seed and builds the
 * scheme, applicationTheme adds pure black surfaces and the text scale, and themeCss writes the
 * result as text. Expected schemes are built with the lower-level colour functions and compared
 * whole. The seed is the given colour first, then the configured one, then the desktop accent.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/theme/theme.h"
#include "app/theme/theme_css.h"
#include "tests/support/theme/log_capture.h"

namespace vostrel::theme {
namespace {

// Passed as the desktop accent; it differs from the other seeds, so a wrong fallback shows up in
// the result.
constexpr Color kAccent = 0xFF3F51B5;

TEST(GenColorScheme, GivenColourIsTheSeedWithFilteredPrimaryAndOnPrimaryByBrightness) {
    struct Row {
        const char* name;
        Color seed;
        SchemeVariant variant;
        Color onPrimary;
    };
    const Row rows[] = {
        {"dark seed takes white", 0xFF15803D, SchemeVariant::fidelity, 0xFFFFFFFF},
        {"light seed takes black", 0xFF2BFF7A, SchemeVariant::tonalSpot, 0xFF000000},
        {"vibrant filter", 0xFF64748B, SchemeVariant::vibrant, 0xFFFFFFFF},
        {"monochrome filter", 0xFFEF4444, SchemeVariant::monochrome, 0xFFFFFFFF},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ColorScheme scheme =
            genColorScheme(Brightness::dark, row.seed, false, std::nullopt, row.variant, kAccent);
        // The scheme is generated from the unfiltered seed; the filter is applied only to primary,
        // which replaces the generated one along with onPrimary.
        ColorScheme expected = color::schemeFromSeed(row.seed, toColorVariant(row.variant), true);
        expected.primary = applyColorFilter(row.seed, row.variant);
        expected.onPrimary = row.onPrimary;
        EXPECT_EQ(scheme, expected);
    }
}

TEST(GenColorScheme, ConfiguredPrimaryUnlessIgnoredThenTheAccentUnchanged) {
    // The stored colour is a signed 64-bit number, because an opaque ARGB value such as 0xFFA78BFA
    // does not fit a signed 32-bit one.
    const std::int64_t configured = 0xFFA78BFA;
    const ColorScheme fromConfig = genColorScheme(Brightness::dark, std::nullopt, false, configured,
                                                  SchemeVariant::fidelity, kAccent);
    EXPECT_EQ(fromConfig.primary, 0xFFA78BFAu);

    // For the accent the generated scheme is kept as it is: primary is the generator's, not the
    // accent put in its place.
    const ColorScheme accentScheme = color::schemeFromSeed(kAccent, color::Variant::fidelity, true);
    EXPECT_EQ(genColorScheme(Brightness::dark, std::nullopt, true, configured,
                             SchemeVariant::fidelity, kAccent),
              accentScheme);
    EXPECT_EQ(genColorScheme(Brightness::dark, std::nullopt, false, std::nullopt,
                             SchemeVariant::fidelity, kAccent),
              accentScheme);
}

TEST(ApplicationTheme, DarkPureBlackWithClampedTextScale) {
    testing::LogCapture log;
    ThemeProps props;  // pure black, fidelity, 0xFF15803D
    props.textScale.enable = AnyValue(Json(true));
    props.textScale.scale = AnyValue(Json(0));
    const Theme theme = applicationTheme(props, kAccent, 1.0);
    EXPECT_EQ(theme.brightness, Brightness::dark);
    EXPECT_TRUE(theme.colorScheme.isDark);
    EXPECT_EQ(theme.colorScheme.surface, 0xFF030305u);
    EXPECT_EQ(theme.colorScheme.primary, 0xFF15803Du);
    EXPECT_DOUBLE_EQ(theme.textScale, 0.8);
    // The one line comes from limiting the scale of 0 to 0.8; building the rest of the theme must
    // log nothing.
    EXPECT_EQ(log.lines.size(), 1u);

    props.pureBlack = false;
    EXPECT_NE(applicationTheme(props, kAccent, 1.0).colorScheme.surface, 0xFF030305u);
}

TEST(ApplicationTheme, UnknownStoredVariantReadsAsTheDefaultScheme) {
    const ThemeProps stored = ThemeProps::fromJson(Json::parse(R"({"schemeVariant": "sparkly"})"));
    EXPECT_EQ(stored.schemeVariant, SchemeVariant::fidelity);
}

TEST(CommonTheme, DerivedColoursAreBlendedOnceAndCached) {
    Theme theme;
    theme.colorScheme = color::schemeFromSeed(0xFF15803D, color::Variant::fidelity, true);
    CommonTheme common(theme, 1.2);
    const Color secondary = common.darken2SecondaryContainer();
    EXPECT_EQ(secondary, ColorExtension::blendDarken(theme.colorScheme.secondaryContainer,
                                                     Brightness::dark, 0.2));
    EXPECT_EQ(
        common.darken3PrimaryContainer(),
        ColorExtension::blendDarken(theme.colorScheme.primaryContainer, Brightness::dark, 0.3));
    // Read again after another derived colour was asked for, so the two must not overwrite each
    // other's stored value.
    EXPECT_EQ(common.darken2SecondaryContainer(), secondary);
    EXPECT_DOUBLE_EQ(common.textScale(), 1.2);
}

TEST(ThemeCss, CarriesTheSchemeColoursAndTheScaledTypeScale) {
    ThemeProps props;
    const Theme normal = applicationTheme(props, kAccent, 1.0);
    const std::string css = themeCss(normal);
    EXPECT_NE(css.find(cssColor(normal.colorScheme.primary)), std::string::npos);
    EXPECT_NE(css.find(".title-medium { font-size: 16.00px; font-weight: 500;"), std::string::npos);
    EXPECT_NE(css.find("switch:checked slider"), std::string::npos);

    const Theme larger = applicationTheme(props, kAccent, 1.25);
    // 16 * 1.25 = 20. The factor lies within the allowed range, so it reaches the sizes unlimited.
    EXPECT_NE(themeCss(larger).find(".title-medium { font-size: 20.00px;"), std::string::npos);
    // CSS takes alpha as a fraction: 0x80 is 128, and 128 / 255 = 0.50196, written with three
    // decimals.
    EXPECT_EQ(cssColor(0x80FF0000), "rgba(255,0,0,0.502)");
}

}  // namespace
}  // namespace vostrel::theme
