/*
 * Checks three ways of reading a desktop accent colour: portal fractions, GNOME colour names and
 * the text of KDE's settings. Each gives an opaque colour or nothing, so input that cannot be read
 * never turns into a made-up colour.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/theme/desktop_accent.h"

namespace vostrel::theme {
namespace {

TEST(DesktopAccent, PortalComponentsOutsideZeroToOneMeanNoAccent) {
    // Fractions are scaled to 255 and rounded: 0.2078 * 255 = 52.99 gives 0x35. Truncating would
    // give 0x34.
    EXPECT_EQ(accentFromPortal(0.2078, 0.5176, 0.8941), 0xFF3584E4u);
    EXPECT_EQ(accentFromPortal(0, 0, 0), 0xFF000000u);
    EXPECT_EQ(accentFromPortal(-1, -1, -1), std::nullopt);  // the portal's "not set"
    EXPECT_EQ(accentFromPortal(1.5, 0, 0), std::nullopt);
    // NaN compares false with both limits, so a test for "below 0 or above 1" alone would let it
    // through.
    EXPECT_EQ(accentFromPortal(0.5, std::nan(""), 0.5), std::nullopt);
}

TEST(DesktopAccent, GnomeNamesMapToTheirColours) {
    EXPECT_EQ(accentFromGnomeName("blue"), 0xFF3584E4u);
    EXPECT_EQ(accentFromGnomeName("slate"), 0xFF6F8396u);
    EXPECT_EQ(accentFromGnomeName("Blue"), std::nullopt);
    EXPECT_EQ(accentFromGnomeName(""), std::nullopt);
}

TEST(DesktopAccent, KdeGlobalsAccentOfTheGeneralGroupOnly) {
    struct Row {
        const char* name;
        const char* text;
        std::optional<Color> expected;
    };
    // The key must match in full and stand under [General]: the "other group" row has a General
    // group, but its AccentColor belongs to the group before. The decimal triple 61,174,233 and
    // the hex 3DAEE9 are the same colour.
    const Row rows[] = {
        {"rgb triple", "[General]\nAccentColor=61,174,233\n", 0xFF3DAEE9},
        {"spaces and CRLF", "[General]\r\nAccentColor = 61, 174, 233\r\n", 0xFF3DAEE9},
        {"hex form", "[General]\nAccentColor=#3DAEE9\n", 0xFF3DAEE9},
        {"other group", "[Colors:View]\nAccentColor=1,2,3\n[General]\nName=x\n", std::nullopt},
        {"out of range", "[General]\nAccentColor=300,0,0\n", std::nullopt},
        {"too few parts", "[General]\nAccentColor=1,2\n", std::nullopt},
        {"trailing junk", "[General]\nAccentColor=1,2,3,4\n", std::nullopt},
        {"not hex", "[General]\nAccentColor=#XYZXYZ\n", std::nullopt},
        {"similar key", "[General]\nAccentColorFromWallpaper=true\n", std::nullopt},
        {"empty file", "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(accentFromKdeGlobals(row.text), row.expected);
    }
}

}  // namespace
}  // namespace vostrel::theme
