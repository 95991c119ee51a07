/*
 * Checks the helpers that derive one text style from another, the choice of the text scale factor,
 * and the Material type scale. Helpers are compared as whole styles, so a side effect on another
 * property fails too. Bad settings are expected to fall back or be limited with one log line, not
 * to throw.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/theme/text_style.h"
#include "tests/support/theme/log_capture.h"

namespace vostrel::theme {
namespace {

TEST(TextStyleExtension, HelpersChangeOnlyTheirProperty) {
    const TextStyle base{14.0, 400, 0xFF102030, std::string(kSansFamily), 0.25, 1.4};
    TextStyle expected = base;

    expected.fontSize = 16.0;
    EXPECT_EQ(TextStyleExtension::adjustSize(base, 2), expected);
    expected = base;
    expected.color = 0xCC102030;
    EXPECT_EQ(TextStyleExtension::toLight(base), expected);
    // The colour is the only property changed since the last reset, so the same expected style can
    // be reused. CC is 80 % of 255 and 99 is 60 %.
    expected.color = 0x99102030;
    EXPECT_EQ(TextStyleExtension::toLighter(base), expected);
    expected = base;
    expected.fontWeight = 700;
    EXPECT_EQ(TextStyleExtension::toBold(base), expected);
    expected = base;
    expected.fontFamily = "JetBrainsMono";
    EXPECT_EQ(TextStyleExtension::toJetBrainsMono(base), expected);
}

TEST(TextStyleExtension, StyleWithoutColourStaysWithoutAndSizelessStyleIsKept) {
    const TextStyle plain{};
    EXPECT_EQ(TextStyleExtension::toLight(plain).color, std::nullopt);
    EXPECT_EQ(TextStyleExtension::toLighter(plain).color, std::nullopt);
    testing::LogCapture log;
    // There is no size to add 3 to, so the style comes back as it was, and the call is logged.
    EXPECT_EQ(TextStyleExtension::adjustSize(plain, 3), plain);
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST(TextScaleFactor, SettingOrPlatformFactorLimitedToTheRange) {
    struct Row {
        const char* name;
        Json enable;
        Json scale;
        double platform;
        double expected;
        std::size_t logLines;
    };
    // The result is kept within 0.8 to 1.4 whichever source it comes from. A switch that is not a
    // boolean counts as off, and a scale that is not a number gives way to the platform's factor.
    const Row rows[] = {
        {"off follows the platform", false, 1.3, 1.1, 1.1, 0},
        {"on uses the setting", true, 1.2, 1.0, 1.2, 0},
        {"whole number scale", true, 1, 1.3, 1.0, 0},
        {"zero is limited", true, 0, 1.0, 0.8, 1},
        {"hundred is limited", true, 100, 1.0, 1.4, 1},
        {"platform beyond the range", false, 1.0, 3.0, 1.4, 1},
        {"switch not a boolean", "yes", 1.2, 1.0, 1.0, 1},
        {"scale not a number", true, "big", 1.1, 1.1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Created anew for each row so that the line count starts at zero.
        testing::LogCapture log;
        TextScale setting;
        setting.enable = AnyValue(row.enable);
        setting.scale = AnyValue(row.scale);
        EXPECT_DOUBLE_EQ(textScaleFactor(setting, row.platform), row.expected);
        EXPECT_EQ(log.lines.size(), row.logLines);
    }
}

TEST(MaterialTextTheme, TypeScaleInOnSurface) {
    ColorScheme scheme;
    scheme.onSurface = 0xFFE0E0E0;
    const TextTheme t = materialTextTheme(scheme);
    EXPECT_EQ(t.bodyMedium.fontSize, 14.0);
    EXPECT_EQ(t.titleMedium.fontSize, 16.0);
    EXPECT_EQ(t.titleMedium.fontWeight, 500);
    EXPECT_EQ(t.displayLarge.fontSize, 57.0);
    EXPECT_EQ(t.labelSmall.color, 0xFFE0E0E0u);
}

}  // namespace
}  // namespace vostrel::theme
