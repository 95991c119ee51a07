#include <gtest/gtest.h>

#include <cmath>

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
        EXPECT_NEAR(hct.hue(), row.hue, 0.001);
        EXPECT_NEAR(hct.chroma(), row.chroma, 0.001);
        EXPECT_NEAR(hct.tone(), row.tone, 0.001);
    }
}

TEST(Hct, SolvingAnInGamutColourGivesItBackAndOutOfGamutChromaIsReduced) {
    for (Argb argb : {0xFF15803Du, 0xFF38BDF8u, 0xFF7F7F7Fu, 0xFFEF4444u}) {
        SCOPED_TRACE(argb);
        const Hct hct = Hct::fromArgb(argb);
        EXPECT_EQ(Hct::from(hct.hue(), hct.chroma(), hct.tone()).toArgb(), argb);
    }
    const Hct solved = Hct::from(120.0, 200.0, 50.0);
    EXPECT_LT(solved.chroma(), 200.0);
    EXPECT_NEAR(solved.tone(), 50.0, 0.5);
    EXPECT_NEAR(solved.hue(), 120.0, 1.0);
}

// Out-of-gamut colours are read off the cell of critical planes that holds the hue on the gamut's
// edge, which assumes the hue grows along that edge. Near white (tone 98.8) one edge passes close
// to grey and its hue steps back: the bisection must answer there, as the reference does.
TEST(Hct, ColoursAtTheGamutLimitNearWhiteAreTheReferenceAnswers) {
    struct Row {
        double hue, chroma, tone;
        Argb reference;
    };
    const Row rows[] = {
        {46.380289875448526, 200, 98.805897255982387, 0xFFFFFAFFu},
        {52.160644389994346, 200, 98.805923619237419, 0xFFFFFAFFu},
        {84.703275643187709, 92.979058997249297, 98.805908725844375, 0xFFFFFAFFu},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hue);
        EXPECT_EQ(solveToArgb(row.hue, row.chroma, row.tone), row.reference);
    }
}

// The 8-bit encoding decides most values on a cheap estimate; values at the half-way points between
// two codes, where the estimate could round the wrong way, must still round as the sRGB curve does.
TEST(Srgb, EncodingRoundsAsTheCurveDoesEvenAtTheHalfWayPoints) {
    const auto byTheCurve = [](double linear) {
        const double normalized = linear / 100.0;
        const double encoded = normalized <= 0.0031308
                                   ? normalized * 12.92
                                   : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
        const double rounded = math::roundHalfUp(encoded * 255.0);
        return rounded < 0 ? 0 : rounded > 255 ? 255 : static_cast<int>(rounded);
    };
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(delinearized(linearized(code)), code);
        // Walk across the half-way point above this code: a few steps of one ulp and of 1e-9.
        const double halfway = 100.0 * std::pow(((code + 0.5) / 255.0 + 0.055) / 1.055, 2.4);
        for (const double step : {std::nextafter(halfway, 200.0) - halfway, 1e-9}) {
            for (int k = -3; k <= 3; ++k) {
                const double linear = halfway + k * step;
                EXPECT_EQ(delinearized(linear), byTheCurve(linear)) << linear;
            }
        }
    }
    for (const double outside : {-5.0, 0.0, 100.0, 250.0})
        EXPECT_EQ(delinearized(outside), byTheCurve(outside)) << outside;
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
    EXPECT_EQ(fixIfDisliked(green).toArgb(), green.toArgb());
}

}  // namespace
}  // namespace vostrel::color
