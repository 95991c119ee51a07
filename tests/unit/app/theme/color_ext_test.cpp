/*
 * Pins the colour arithmetic on packed ARGB values, where the top byte is alpha and the lower
 * three are red, green and blue. Expected results are literal bytes, so rounding is part of what
 * is checked: a change from rounding to truncating breaks several tests. Inputs out of range are
 * expected to be limited, or to give no colour when they are text. A LogCapture must be alive
 * before the calls whose log lines are counted.
 */
#include <gtest/gtest.h>

#include "app/theme/color_ext.h"
#include "tests/support/theme/log_capture.h"

namespace vostrel::theme {
namespace {

TEST(ColorExtension, HexLeavesOutAlphaAndPadsEachComponent) {
    // Alpha 80 is dropped, and red 0A and blue 01 keep their leading zeros; without padding the
    // text would be too short to be a colour.
    EXPECT_EQ(ColorExtension::hex(0x800AB001), "#0AB001");
    EXPECT_EQ(ColorExtension::hex(0xFFFFFFFF), "#FFFFFF");
}

TEST(ColorExtension, OpacityGettersSetTheirAlphaOutOf255) {
    const Color c = 0xFF123456;
    EXPECT_EQ(ColorExtension::opacity0(c), 0x00123456u);
    EXPECT_EQ(ColorExtension::opacity10(c), 0x0F123456u);  // 15, not a tenth of 255
    // The share of 255 is rounded to nearest: 0.15 * 255 = 38.25 gives 0x26 (38), and 0.30 * 255 =
    // 76.5 on the next line gives 0x4D (77).
    EXPECT_EQ(ColorExtension::opacity15(c), 0x26123456u);
    EXPECT_EQ(ColorExtension::opacity30(c), 0x4D123456u);
    EXPECT_EQ(ColorExtension::opacity38(c), 0x61123456u);
    EXPECT_EQ(ColorExtension::opacity50(c), 0x80123456u);
    EXPECT_EQ(ColorExtension::opacity60(c), 0x99123456u);
    EXPECT_EQ(ColorExtension::opacity80(c), 0xCC123456u);
}

TEST(ColorExtension, OpacityOutsideZeroToOneIsLimitedAndLogged) {
    testing::LogCapture log;
    EXPECT_EQ(withOpacity(0xFF000000, 1.5), 0xFF000000u);
    EXPECT_EQ(withOpacity(0xFF000000, -3), 0x00000000u);
    EXPECT_EQ(log.lines.size(), 2u);
    // A value within the range must add no line, so the count stays at the two from the limited
    // calls above.
    EXPECT_EQ(withOpacity(0xFF000000, 0.5), 0x80000000u);
    EXPECT_EQ(log.lines.size(), 2u);
}

TEST(ColorExtension, BlendDarkenMixesTowardsWhiteInDarkAndBlackInLight) {
    const Color c = 0xFF646464;                                                      // 100 grey
    // Each channel moves a fifth of the way to 255: 100 + 0.2 * 155 = 131 = 0x83. The light case
    // moves towards 0: 100 * 0.8 = 80 = 0x50.
    EXPECT_EQ(ColorExtension::blendDarken(c, Brightness::dark, 0.2), 0xFF838383u);   // brighter
    EXPECT_EQ(ColorExtension::blendDarken(c, Brightness::light, 0.2), 0xFF505050u);  // darker
    EXPECT_EQ(ColorExtension::blendDarken(c, Brightness::dark, 0.0), c);
    EXPECT_EQ(ColorExtension::blendDarken(c, Brightness::dark, 1.0), 0xFFFFFFFFu);
}

TEST(ColorText, HexFormsParseAndEverythingElseIsNone) {
    EXPECT_EQ(parseColorText("#15803D"), 0xFF15803Du);
    EXPECT_EQ(parseColorText("15803d"), 0xFF15803Du);
    // Each digit of the short form is doubled. Alpha is read only from the eight-digit form, where
    // it comes first; the shorter forms are opaque.
    EXPECT_EQ(parseColorText("#abc"), 0xFFAABBCCu);
    EXPECT_EQ(parseColorText("#8015803D"), 0x8015803Du);
    // "red" has the length of the short form and fails on its letters, while five and nine digits
    // fail on length alone.
    for (const char* bad : {"", "#", "red", "#12345", "#GG0000", "rgb(1,2,3)", "#123456789"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parseColorText(bad), std::nullopt);
    }
}

TEST(ApplyColorFilter, EachVariantChangesOnlyItsComponent) {
    // hsl(120, 0.8, 0.5) and hsl(350, 1, 0.5).
    const Color green = 0xFF19E619;
    const Color rose = 0xFFFF002B;
    EXPECT_EQ(applyColorFilter(green, SchemeVariant::vibrant), 0xFF00FF00u);  // 1, not 1.12
    EXPECT_EQ(applyColorFilter(green, SchemeVariant::monochrome), 0xFF808080u);
    EXPECT_EQ(applyColorFilter(green, SchemeVariant::neutral), 0xFF619E61u);  // saturation 0.24
    // The hue has to wrap at 360, or 379.9 would fall outside the colour circle.
    EXPECT_EQ(applyColorFilter(rose, SchemeVariant::expressive),
              0xFFFF5400u);  // hue 349.9 + 30 = 19.9
    EXPECT_EQ(applyColorFilter(0x80FF002B, SchemeVariant::expressive) >> 24, 0x80u);
    for (SchemeVariant same :
         {SchemeVariant::tonalSpot, SchemeVariant::fidelity, SchemeVariant::content,
          SchemeVariant::rainbow, SchemeVariant::fruitSalad}) {
        EXPECT_EQ(applyColorFilter(green, same), green);
    }
}

TEST(HslAndLuminance, SpanBlackToWhite) {
    EXPECT_DOUBLE_EQ(relativeLuminance(0xFF000000), 0);
    EXPECT_NEAR(relativeLuminance(0xFFFFFFFF), 1, 1e-12);
    EXPECT_DOUBLE_EQ(hslLightness(0xFF000000), 0);
    EXPECT_DOUBLE_EQ(hslLightness(0xFFFFFFFF), 1);
    // 0x003366 is hue 210 at full saturation and lightness 0.2. Raising only the lightness to 0.5
    // gives red 0, green 127.5 rounded to 0x80, and blue 0xFF.
    EXPECT_EQ(withHslLightness(0xFF003366, 0.5), 0xFF0080FFu);
}

TEST(EstimateBrightness, DarkColoursTakeWhiteText) {
    EXPECT_EQ(estimateBrightnessForColor(0xFF000000), Brightness::dark);
    EXPECT_EQ(estimateBrightnessForColor(0xFF15803D), Brightness::dark);
    EXPECT_EQ(estimateBrightnessForColor(0xFFFFFFFF), Brightness::light);
    EXPECT_EQ(estimateBrightnessForColor(0xFF2BFF7A), Brightness::light);
}

TEST(ColorSchemeExtension, ToPureBlackReplacesOnlyTheSurfaces) {
    const ColorScheme scheme = color::schemeFromSeed(0xFF38BDF8, color::Variant::fidelity, true);
    const ColorScheme black = ColorSchemeExtension::toPureBlack(scheme);
    EXPECT_EQ(black.surface, 0xFF030305u);
    EXPECT_EQ(black.surfaceContainerLowest, 0xFF060608u);
    EXPECT_EQ(black.surfaceContainerLow, 0xFF0A0A0Du);
    EXPECT_EQ(black.surfaceContainer, 0xFF0F0F12u);
    EXPECT_EQ(black.surfaceContainerHigh, 0xFF141417u);
    EXPECT_EQ(black.surfaceContainerHighest, 0xFF1A1A1Du);
    // Putting the six surfaces back and comparing whole schemes catches a change to any other
    // compared colour without naming it.
    ColorScheme rest = black;
    rest.surface = scheme.surface;
    rest.surfaceContainerLowest = scheme.surfaceContainerLowest;
    rest.surfaceContainerLow = scheme.surfaceContainerLow;
    rest.surfaceContainer = scheme.surfaceContainer;
    rest.surfaceContainerHigh = scheme.surfaceContainerHigh;
    rest.surfaceContainerHighest = scheme.surfaceContainerHighest;
    EXPECT_EQ(rest, scheme);
}

}  // namespace
}  // namespace vostrel::theme
