// The connect circle's pure decisions: its diameter, the colours of its light, how iris and aura
// follow the connection, and the numbers of one frame.

#include "app/pages/home/connect_circle_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>

namespace vostrel::pages {
namespace {

// Runs tables of numbers through the pure functions that describe one circle, from its size and
// light colours to the planned animation steps and the values drawn in a frame. Stored colours are
// first turned into glow colours, and connection facts into one step for the iris and one for the
// aura. The frame functions then take iris, aura and press as plain numbers, so no clock or
// drawing surface is needed. Real values are compared within a small tolerance, while packed
// colours must match exactly.
constexpr double kCirclePi = std::numbers::pi;
constexpr Argb kCirclePrimary = 0xFF15803D;

// Shifts out the three colour bytes and leaves the alpha: 0x80006400 gives 128.
int alphaByte(Argb c) {
    return static_cast<int>(c >> 24);
}

TEST(ConnectSizeTest, DiameterFollowsHowMuchTallerThanWideTheViewIs) {
    // Size depends on height divided by width: 128 up to a ratio of 2, 156 from 2.45 on, and a
    // straight line between. For 890 by 400 the ratio is 2.225, half-way, so the size is 128 + 28
    // / 2 = 142. A zero width or an infinite height has no usable ratio and gives the smallest
    // size.
    const struct {
        const char* name;
        double width;
        double height;
        double size;
    } rows[] = {
        {"twice as tall", 400, 800, 128},        {"2.225 times as tall", 400, 890, 142},
        {"2.45 times as tall", 400, 980, 156},   {"far taller", 400, 2000, 156},
        {"wider than tall", 800, 400, 128},      {"no width", 0, 800, 128},
        {"infinite height", 400, INFINITY, 128},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NEAR(connectSizeFor(row.width, row.height), row.size, 1e-9);
    }
}

TEST(OrbGlowTest, StoredColoursAreFilteredRejectedWhenNearlyBlackAndLiftedWhenDark) {
    const Argb fallback = 0xFF123456;
    // The rows fix the order of the steps: filter by variant, reject what is too dark, then lift
    // what is still dim. Lifting changes the lightness but keeps hue and alpha, so 0x80006400
    // becomes 0x8000FF00. Pure red without saturation has lightness 0.5, and 127.5 rounds up to
    // 0x80 in each channel.
    const struct {
        const char* name;
        std::optional<std::int64_t> stored;
        SchemeVariant variant;
        Argb expected;
    } rows[] = {
        {"none gives the fallback", std::nullopt, SchemeVariant::fidelity, fallback},
        {"near black gives the fallback", 0xFF050505, SchemeVariant::fidelity, fallback},
        // Luminance 0.032: still under the threshold although not black.
        {"dark green under the threshold", 0xFF003C00, SchemeVariant::fidelity, fallback},
        // Luminance 0.09 with lightness 0.2: lifted to lightness 0.5 (pure green).
        {"dark green is lifted", 0xFF006400, SchemeVariant::fidelity, 0xFF00FF00},
        {"a light colour is kept", 0xFF2BFF7A, SchemeVariant::fidelity, 0xFF2BFF7A},
        // The monochrome filter takes the saturation away before the checks.
        {"monochrome turns red grey", 0xFFFF0000, SchemeVariant::monochrome, 0xFF808080},
        {"an alpha is kept while lifting", 0x80006400, SchemeVariant::fidelity, 0x8000FF00},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(orbGlowColor(row.stored, fallback, row.variant), row.expected);
    }
}

TEST(OrbGlowTest, SecondaryFallsBackToTheFirstGlowAndTheFirstToThePrimary) {
    ThemeProps props;
    props.orbColorPrimary = std::nullopt;
    props.orbColorSecondary = std::nullopt;
    EXPECT_EQ(glowColors(props, kCirclePrimary), (GlowColors{kCirclePrimary, kCirclePrimary}));
    props.orbColorPrimary = 0xFF2BFF7A;
    // Black is stored here, so a colour is present but gets rejected as too dark. It must then
    // fall back to the first glow colour, not directly to the primary.
    props.orbColorSecondary = 0xFF000000;
    EXPECT_EQ(glowColors(props, kCirclePrimary), (GlowColors{0xFF2BFF7A, 0xFF2BFF7A}));
}

TEST(CircleSyncTest, IrisAndAuraFollowTheConnection) {
    const AuraFacts idle{};
    const AuraFacts repeating{true, AuraRun::repeating, kAuraRepeatMs, false};
    const AuraFacts settling{true, AuraRun::settling, kAuraSettleMs, false};
    const AuraFacts rested{false, AuraRun::settling, kAuraSettleMs, true};
    // Same kind of run as the repeating facts but with the settling duration, so the planner has
    // to compare the speed as well as the kind before it keeps a running aura.
    const AuraFacts repeatingAtSettleSpeed{true, AuraRun::repeating, kAuraSettleMs, false};
    // The iris opens when the circle is running or connecting and closes otherwise. For the aura,
    // connecting takes precedence over running, so a reconnect repeats it. The keep step avoids
    // restarting an animation that already does what is wanted. With animations off the iris jumps
    // straight to its end, and the aura is stopped if it runs and is not started.
    const struct {
        const char* name;
        bool running;
        bool connecting;
        bool animations;
        AuraFacts aura;
        CircleSync expected;
    } rows[] = {
        {"connect starts the aura", false, true, true, idle, {IrisStep::forward, AuraStep::repeat}},
        {"a repeating aura is kept",
         false,
         true,
         true,
         repeating,
         {IrisStep::forward, AuraStep::keep}},
        {"a repeat at another speed restarts",
         false,
         true,
         true,
         repeatingAtSettleSpeed,
         {IrisStep::forward, AuraStep::repeat}},
        {"connected settles the aura",
         true,
         false,
         true,
         repeating,
         {IrisStep::forward, AuraStep::settle}},
        {"a settling aura is kept",
         true,
         false,
         true,
         settling,
         {IrisStep::forward, AuraStep::keep}},
        {"a completed aura rests", true, false, true, rested, {IrisStep::forward, AuraStep::keep}},
        {"running while a reconnect runs repeats",
         true,
         true,
         true,
         rested,
         {IrisStep::forward, AuraStep::repeat}},
        {"a stop while connecting stops the aura",
         false,
         false,
         true,
         repeating,
         {IrisStep::reverse, AuraStep::stop}},
        {"a stop with the aura at rest",
         false,
         false,
         true,
         rested,
         {IrisStep::reverse, AuraStep::keep}},
        {"reduced motion opens at once",
         false,
         true,
         false,
         idle,
         {IrisStep::open, AuraStep::keep}},
        {"reduced motion stops a running aura",
         true,
         false,
         false,
         settling,
         {IrisStep::open, AuraStep::stop}},
        {"reduced motion closes at once",
         false,
         false,
         false,
         idle,
         {IrisStep::close, AuraStep::keep}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(planCircleSync(row.running, row.connecting, row.animations, row.aura),
                  row.expected);
    }
}

TEST(CircleFrameTest, GlowShadowPulsesWhileConnectingAndGrowsWhenPressed) {
    // The rows let each part be read off by subtraction. Opening the iris raises alpha from 0.2 to
    // 0.59, a pulse's peak adds 0.16 alpha and 6 blur, and a full press adds 0.18 alpha and 10
    // blur. Without connecting, the aura value has no effect on the connected row.
    const struct {
        const char* name;
        double iris, aura, press;
        bool connecting;
        double alpha, blur;
    } rows[] = {
        {"idle", 0, 0, 0, false, 0.2, 16},
        {"connected", 1, 1, 0, false, 0.59, 16},
        // a = 1/8: the first pulse's peak (s = 1).
        {"connecting at a pulse's peak", 1, 0.125, 0, true, 0.75, 22},
        // a = 3/8: the trough (s = 0).
        {"connecting between pulses", 1, 0.375, 0, true, 0.59, 16},
        {"pressed at a peak", 1, 0.125, 1, true, 0.93, 32},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const GlowShadow glow =
            glowShadow(kCirclePrimary, row.iris, row.aura, row.press, row.connecting);
        // Masks off the alpha byte, because the shadow may change only its opacity and never its
        // hue.
        EXPECT_EQ(glow.color & 0xFFFFFF, kCirclePrimary & 0xFFFFFF);
        // Alpha is stored as a whole byte, so the expected value is rounded the same way: 0.59 *
        // 255 = 150.45 becomes 150.
        EXPECT_EQ(alphaByte(glow.color), std::lround(row.alpha * 255));
        EXPECT_NEAR(glow.blurRadius, row.blur, 1e-9);
    }
    EXPECT_NEAR(shadowSigma(16), 9.7376, 1e-9);
    // Zero blur must give exactly zero. It is a separate case, because the value for 16 fits 16 /
    // sqrt(3) + 0.5, and that formula would leave 0.5 here.
    EXPECT_EQ(shadowSigma(0), 0);
}

TEST(CircleFrameTest, JellyScalesAboutTheCentreAndStretchesWithItsVelocity) {
    // Pressing scales both axes by up to 6 %. Velocity then multiplies x and divides y by the same
    // factor, so the area stays that of the pressed circle. A velocity of 5 gives 1.015, while 100
    // is held at 1.04 and -100 at 0.96. With animations off, both inputs are ignored.
    const struct {
        const char* name;
        double jelly, velocity;
        bool animations;
        double x, y;
    } rows[] = {
        {"at rest", 0, 0, true, 1, 1},
        {"fully pressed", 1, 0, true, 1.06, 1.06},
        {"moving fast stretches by at most 4 %", 0.5, 100, true, 1.03 * 1.04, 1.03 / 1.04},
        {"moving back squeezes", 0.5, -100, true, 1.03 * 0.96, 1.03 / 0.96},
        {"slow motion stretches a little", 0, 5, true, 1.015, 1 / 1.015},
        {"reduced motion keeps the size", 1, 50, false, 1, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const JellyScale scale = jellyScale(row.jelly, row.velocity, row.animations);
        EXPECT_NEAR(scale.x, row.x, 1e-12);
        EXPECT_NEAR(scale.y, row.y, 1e-12);
    }
}

TEST(CircleFrameTest, BlobsOrbitWithTheAuraAndFadeWithTheIris) {
    const GlowColors glow{0xFF00FF00, 0xFF0000FF};
    // Aura 0 and iris 1 put the blobs at their starting angles with full strength. The angles 0,
    // 2.1 and 4.2 are about a third of a turn apart.
    const auto start = glassBlobs(kCirclePrimary, glow, 0, 1);
    EXPECT_EQ(start[0].color, kCirclePrimary);
    EXPECT_EQ(start[1].color, glow.a);
    EXPECT_EQ(start[2].color, glow.b);
    EXPECT_NEAR(start[0].dx, 0.18, 1e-12);
    EXPECT_NEAR(start[0].dy, -0.08, 1e-12);
    EXPECT_NEAR(start[1].dx, 0.28 * std::cos(2.1) + 0.18, 1e-12);
    EXPECT_NEAR(start[2].dy, 0.24 * std::sin(4.2) + 0.22, 1e-12);
    EXPECT_DOUBLE_EQ(start[0].alpha, 0.22);
    EXPECT_DOUBLE_EQ(start[2].alpha, 0.168);
    EXPECT_DOUBLE_EQ(start[0].q, 0.8);
    EXPECT_DOUBLE_EQ(start[1].q, 0.78);
    // A quarter turn later the first blob stands below its centre of orbit.
    const auto quarter = glassBlobs(kCirclePrimary, glow, 0.25, 0.5);
    // At a quarter turn the cosine is 0, so x shows the centre of the orbit, -0.12. The start
    // showed y at its centre, -0.08. The distance from there to 0.18 and to 0.22 is 0.3 in both
    // directions, so this orbit is a circle.
    EXPECT_NEAR(quarter[0].dx, -0.12, 1e-12);
    EXPECT_NEAR(quarter[0].dy, 0.22, 1e-12);
    EXPECT_DOUBLE_EQ(quarter[1].alpha, 0.1);
    // A full cycle comes back to the start.
    EXPECT_NEAR(glassBlobs(kCirclePrimary, glow, 1, 1)[2].dx, start[2].dx, 1e-12);
    // The limit is exclusive: at exactly 0.01 the blobs are still hidden.
    EXPECT_FALSE(blobsVisible(0.01));
    EXPECT_TRUE(blobsVisible(0.011));
}

TEST(CircleFrameTest, RimGlowBloomAndRotationFollowTheirFormulas) {
    // The first argument adds 0.15 and the second up to 0.16 on top: 0.055, then 0.205, then
    // 0.365.
    EXPECT_NEAR(rimGlowAlpha(false, 0), 0.055, 1e-12);
    EXPECT_NEAR(rimGlowAlpha(true, 0), 0.205, 1e-12);
    EXPECT_NEAR(rimGlowAlpha(true, 1), 0.365, 1e-12);
    // The bloom is strongest half-way through the iris motion and faint once open.
    EXPECT_DOUBLE_EQ(irisBloomAlpha(0), 0);
    EXPECT_NEAR(irisBloomAlpha(0.5), 0.29, 1e-12);
    EXPECT_NEAR(irisBloomAlpha(1), 0.1, 1e-12);
    // The two comparisons check the shape between the fixed points: rising before the middle and
    // falling after it.
    EXPECT_GT(irisBloomAlpha(0.5), irisBloomAlpha(0.2));
    EXPECT_GT(irisBloomAlpha(0.5), irisBloomAlpha(0.8));
    // 8/3 turns per aura cycle, starting at the top.
    EXPECT_NEAR(activeRimRotation(0), -kCirclePi / 2, 1e-12);
    // 0.375 * 8 / 3 is exactly one turn. The angle is not wrapped back, so it comes out a full 2
    // pi above the start.
    EXPECT_NEAR(activeRimRotation(0.375), 2 * kCirclePi - kCirclePi / 2, 1e-12);
}

TEST(CircleFrameTest, IdleRimIsMetallicAndWarmsTowardsThePrimaryWhenPressed) {
    const IdleRimColors rest = idleRimColors(kCirclePrimary, 0);
    // c1: white mixed 41 % towards the primary at alpha 7/11 (162).
    EXPECT_EQ(rest.c1, lerpColor(0xFFFFFFFF, (162u << 24) | (kCirclePrimary & 0xFFFFFF), 0.41));
    // Works out to 65 + 18 * 0.369 = 71.642, which rounds to an alpha of 72.
    EXPECT_EQ(alphaByte(rest.c2), std::lround((65 + (83 - 65) * 0.369)));
    EXPECT_EQ(rest.c3, 0x17FFFFFFu);
    const IdleRimColors pressed = idleRimColors(kCirclePrimary, 1);
    // The pressed colours are mixed from the resting ones, so a change to the resting rim also
    // moves these. The third colour ignores the press.
    EXPECT_EQ(pressed.c1, lerpColor(rest.c1, kCirclePrimary, 0.6));
    EXPECT_EQ(pressed.c2, lerpColor(rest.c2, (139u << 24) | (kCirclePrimary & 0xFFFFFF), 0.45));
    EXPECT_EQ(pressed.c3, rest.c3);
}

TEST(CircleFrameTest, ColourMixIncludesAlphaAndRounds) {
    // Half of 255 is 127.5 and rounds up to 128, which is 0x80, in the alpha byte as well as in
    // the colour bytes.
    EXPECT_EQ(lerpColor(0x00000000, 0xFFFFFFFF, 0.5), 0x80808080u);
    // Mixing a colour with itself must return it unchanged, so rounding may not shift a channel by
    // one.
    EXPECT_EQ(lerpColor(0xFF15151D, 0xFF15151D, 0.28), 0xFF15151Du);
    EXPECT_EQ(lerpColor(0xFF000000, 0xFF0000FF, 1), 0xFF0000FFu);
}

}  // namespace
}  // namespace vostrel::pages
