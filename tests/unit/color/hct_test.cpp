/*
 * Checks the conversion between ARGB colours and hue, chroma and tone, and the palette and colour
 * correction built on it. Comparisons of solved colours allow for 8-bit channels, which cannot hit
 * a requested tone exactly.
 */
#include <gtest/gtest.h>

#include "platform/color/hct.h"
#include "platform/color/palette.h"

namespace vostrel::color {
namespace {

TEST(Hct, KnownColoursHaveTheirPublishedHueChromaAndTone) {
    struct Row {
        Argb argb;
        double hue, chroma, tone;
    };
    // Reference values of the colour space for the sRGB primaries and white.
    const Row rows[] = {{0xFFFF0000, 27.408, 113.358, 53.233},
                        {0xFF00FF00, 142.140, 108.410, 87.737},
                        {0xFF0000FF, 282.788, 87.231, 32.303},
                        {0xFFFFFFFF, 209.492, 2.869, 100.0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.argb);
        const Hct hct = Hct::fromArgb(row.argb);
        // The reference values have three decimals, hence the tolerance.
        EXPECT_NEAR(hct.hue(), row.hue, 0.001);
        EXPECT_NEAR(hct.chroma(), row.chroma, 0.001);
        EXPECT_NEAR(hct.tone(), row.tone, 0.001);
    }
}

TEST(Hct, SolvingAnInGamutColourGivesItBackAndOutOfGamutChromaIsReduced) {
    for (Argb argb : {0xFF15803Du, 0xFF38BDF8u, 0xFF7F7F7Fu, 0xFFEF4444u}) {
        SCOPED_TRACE(argb);
        const Hct hct = Hct::fromArgb(argb);
        // The round trip must be exact to the bit, also for the grey 0xFF7F7F7F, whose hue hardly
        // matters.
        EXPECT_EQ(Hct::from(hct.hue(), hct.chroma(), hct.tone()).toArgb(), argb);
    }
    // No sRGB colour has chroma 200 at this hue and tone. Chroma is what gives way, while hue and
    // tone stay close to the request.
    const Hct solved = Hct::from(120.0, 200.0, 50.0);
    EXPECT_LT(solved.chroma(), 200.0);
    EXPECT_NEAR(solved.tone(), 50.0, 0.5);
    EXPECT_NEAR(solved.hue(), 120.0, 1.0);
}

TEST(TonalPalette, ToneZeroIsBlackAndHundredIsWhite) {
    const TonalPalette palette = TonalPalette::fromHueAndChroma(270.0, 36.0);
    EXPECT_EQ(palette.tone(0), 0xFF000000u);
    EXPECT_EQ(palette.tone(100), 0xFFFFFFFFu);
    EXPECT_NEAR(palette.getHct(40).tone(), 40.0, 0.5);
}

TEST(DislikedColours, DarkYellowGreenIsLiftedToToneSeventy) {
    const Hct olive = Hct::fromArgb(0xFF6B6B00);
    ASSERT_TRUE(isDisliked(olive));
    EXPECT_NEAR(fixIfDisliked(olive).tone(), 70.0, 0.5);
    const Hct green = Hct::fromArgb(0xFF15803D);
    EXPECT_FALSE(isDisliked(green));
    // A colour that is not disliked must come back unchanged.
    EXPECT_EQ(fixIfDisliked(green).toArgb(), green.toArgb());
}

}  // namespace
}  // namespace vostrel::color
