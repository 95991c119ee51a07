/*
 * Checks the animated mesh of three blurred orbs drawn behind a page, from plain arithmetic up to
 * painted pixels. Wall-clock time gives a phase, the phase and two colours give three orbs, and
 * the orbs with a gradient stop go to the painter, either directly or through an image that is
 * reused until its inputs change. Some cases compare numbers alone; others draw on cairo canvases
 * and look at the largest channel difference, the repaint count or the pixels kept. The timer case
 * puts a virtual clock in place before the motion object starts its timer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "app/widgets/mesh_background_model.h"
#include "platform/async/clock.h"
#include "tests/support/golden_image.h"

namespace vostrel::widgets {
namespace {

using std::chrono::milliseconds;

// The expected values fit (5 - orbBlur) / 8 held between 0 and 0.95: a blur of 4 gives 1 / 8 =
// 0.125 and -2.6 gives 7.6 / 8 = 0.95. Blurs of 5 and above stay at 0, and NaN has to give 0 as
// well instead of spreading into the gradient.
TEST(MeshBackground, StopFollowsTheOrbBlur) {
    struct Row {
        double orbBlur;
        double stop;
    };
    const Row rows[] = {{5.0, 0},
                        {7.5, 0},
                        {4.0, 0.125},
                        {1.0, 0.5},
                        {-2.6, 0.95},
                        {-10, 0.95},
                        {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& row : rows) {
        EXPECT_DOUBLE_EQ(meshStop(row.orbBlur), row.stop) << row.orbBlur;
    }
}

// The phase is the time modulo 14000 ms, divided by 14000. So 3500 ms gives 0.25, and a thousand
// whole cycles drop out to leave 7000 / 14000 = 0.5.
TEST(MeshBackground, PhaseFollowsTheWallClockOnA14SecondCycle) {
    async::WallTime epoch{};
    EXPECT_DOUBLE_EQ(meshPhase(epoch + milliseconds(3500)), 0.25);
    EXPECT_DOUBLE_EQ(meshPhase(epoch + milliseconds(14000 * 1000 + 7000)), 0.5);
    // Before the epoch the remainder has to wrap upwards: -3500 becomes 10500, and 10500 / 14000 =
    // 0.75. A plain C++ remainder would keep the sign and give -0.25.
    EXPECT_DOUBLE_EQ(meshPhase(epoch - milliseconds(3500)), 0.75);
}

TEST(MeshBackground, OrbsSwingByEighteenPercentAThirdOfACycleApart) {
    MeshColors colors{0xFF3366CC, 0xFFCC6633};
    // Without a phase the orbs stand at their base strengths. The first two take colour a and the
    // third takes colour b. Strength becomes the alpha byte by rounding, so 81.6 ends as 82, which
    // is 0x52.
    auto still = meshOrbs(colors, std::nullopt);
    EXPECT_EQ(still[0].color, 0x473366CCu);  // 0.28 * 255 = 71.4
    EXPECT_EQ(still[1].color, 0x333366CCu);  // 0.20 -> 51
    EXPECT_EQ(still[2].color, 0x52CC6633u);  // 0.32 -> 81.6
    EXPECT_EQ(still[0].radius, 1.7);
    EXPECT_EQ(still[1].radius, 1.6);
    EXPECT_EQ(still[2].radius, 1.9);
    // At phase 0.25 the first wave peaks: 0.28 * 1.18 = 0.3304 -> 84; the others stand at
    // sin(pi/2 + 2pi/3) = -0.5 and sin(pi/2 + 4pi/3) = -0.5.
    auto quarter = meshOrbs(colors, 0.25);
    // The shift isolates the alpha byte, which carries the strength.
    EXPECT_EQ(quarter[0].color >> 24, 84u);
    EXPECT_EQ(quarter[1].color >> 24, 46u);  // 0.20 * 0.91 * 255 = 46.4
    EXPECT_EQ(quarter[2].color >> 24, 74u);  // 0.32 * 0.91 * 255 = 74.3
}

// The measure of a change between two sets of orbs, case by case: strength steps weighted by the
// orb's brightest channel and added up; anything but a strength change counts as infinite.
TEST(MeshBackground, ChangeLevelsWeighStrengthStepsByTheBrightestChannel) {
    // An orb is written as centre x, centre y, radius and ARGB colour. The brightest channels are
    // 0xFF, 0x80 and 0x30, so one alpha step weighs 1, 128 / 255 and 48 / 255 respectively.
    const std::array<MeshOrb, 3> base{
        {{0, 0, 1.7, 0x47FFFFFF}, {1, 0, 1.6, 0x33804020}, {1, 1, 1.9, 0x52102030}}};
    // Works on a copy of the base set and changes a single orb, so a row's expected value comes
    // from that orb alone.
    const auto with = [&](std::size_t index, auto change) {
        std::array<MeshOrb, 3> orbs = base;
        change(orbs[index]);
        return orbs;
    };
    // Builds a change that replaces the alpha byte and keeps the RGB bytes; touching those would
    // make the measure infinite.
    const auto alpha = [](unsigned a) {
        return [a](MeshOrb& orb) { orb.color = drawing::withAlpha255(orb.color, a); };
    };
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char* what;
        std::array<MeshOrb, 3> to;
        double levels;
    };
    const Row rows[] = {
        {"the same orbs", base, 0},
        {"white orb one step up", with(0, alpha(0x48)), 1},
        {"white orb three steps down", with(0, alpha(0x44)), 3},
        {"orb of brightest channel 0x80, two steps", with(1, alpha(0x35)), 2 * 128.0 / 255},
        {"orb of brightest channel 0x30, one step", with(2, alpha(0x51)), 48.0 / 255},
        {"another colour", with(2, [](MeshOrb& o) { o.color = 0x52102031; }), inf},
        {"another radius", with(1, [](MeshOrb& o) { o.radius = 1.7; }), inf},
        {"another centre", with(0, [](MeshOrb& o) { o.centerY = 0.5; }), inf},
    };
    for (const auto& row : rows) {
        // EXPECT_DOUBLE_EQ treats equal infinities as equal, so the infinite rows need no branch
        // of their own.
        EXPECT_DOUBLE_EQ(meshChangeLevels(base, row.to), row.levels) << row.what;
        // The measure has to be symmetric: fading by some steps counts as much as brightening by
        // them.
        EXPECT_DOUBLE_EQ(meshChangeLevels(row.to, base), row.levels) << row.what << " (back)";
    }
    // All three orbs change at once. 1 + 1.004 + 0.188 is about 2.19, which shows that the
    // contributions are summed and not reduced to the largest one.
    std::array<MeshOrb, 3> all = with(0, alpha(0x48));
    all[1].color = drawing::withAlpha255(all[1].color, 0x35);
    all[2].color = drawing::withAlpha255(all[2].color, 0x51);
    EXPECT_DOUBLE_EQ(meshChangeLevels(base, all), 1 + 2 * 128.0 / 255 + 48.0 / 255);
}

// The measure bounds what the painted pixels do: between any two ticks of a cycle, no pixel of
// the mesh over a dark page moves by more than the measure (plus one step of rounding).
TEST(MeshBackground, ChangeLevelsBoundThePaintedPixels) {
    constexpr drawing::Argb kPage = 0xFF030305;
    for (MeshColors colors :
         {MeshColors{0xFF009938, 0xFF2BFF7A}, MeshColors{0xFFFFFFFF, 0xFF7C4DFF}}) {
        // The jumps reach far beyond one 80 ms tick: 0.02 of a cycle is 280 ms, and 0.7 to 0.95 is
        // 3500 ms.
        for (const auto& [from, to] : {std::pair{0.0, 0.02}, std::pair{0.13, 0.2},
                                       std::pair{0.4, 0.41}, std::pair{0.7, 0.95}}) {
            SCOPED_TRACE(testing::Message() << std::hex << colors.a << " " << from << ".." << to);
            drawing::test::Canvas before(90, 144, kPage, 1);
            drawing::test::Canvas after(90, 144, kPage, 1);
            paintMesh(before.cr, 90, 144, meshOrbs(colors, from), meshStop(4.0));
            paintMesh(after.cr, 90, 144, meshOrbs(colors, to), meshStop(4.0));
            const double bound = meshChangeLevels(meshOrbs(colors, from), meshOrbs(colors, to));
            const int moved = drawing::test::largestChannelDelta(before.surface, after.surface);
            // Channel differences are whole numbers, so the fractional bound is rounded up before
            // the rounding step is added: a bound of 2.2 permits a difference of 4.
            EXPECT_LE(moved, std::ceil(bound) + 1) << "bound " << bound;
            // This is the opposite check. A measure at or above kMeshVisibleLevels must belong to
            // a change that really moved a pixel; below it no movement is demanded, since small
            // steps may round away.
            if (bound >= kMeshVisibleLevels) {
                EXPECT_GT(moved, 0) << "bound " << bound << " for a change that moved nothing";
            }
        }
    }
}

TEST(MeshBackground, ColoursFallBackFromSecondaryToPrimaryToTheScheme) {
    // Flipping the RGB bits and keeping alpha shows which colours went through the callback:
    // 0xFF000010 becomes 0xFFFFFFEF.
    auto invert = [](Argb c) { return c ^ 0x00FFFFFF; };
    auto both = meshColors(0xFF000010, 0xFF000020, 0xFF00FF00, invert);
    EXPECT_EQ(both.a, 0xFFFFFFEFu);
    EXPECT_EQ(both.b, 0xFFFFFFDFu);
    auto onlyPrimary = meshColors(0xFF000010, std::nullopt, 0xFF00FF00, invert);
    EXPECT_EQ(onlyPrimary.b, onlyPrimary.a);
    auto neither = meshColors(std::nullopt, std::nullopt, 0xFF00FF00, invert);
    // The scheme colour comes back as given, so the callback applies to the primary and secondary
    // colours but not to this fallback.
    EXPECT_EQ(neither.a, 0xFF00FF00u);
    EXPECT_EQ(neither.b, 0xFF00FF00u);
}

TEST(MeshBackground, PaintedAtAFixedPhaseMatchesItsGolden) {
    drawing::test::Canvas canvas(90, 144, 0xFF000000);
    paintMesh(canvas.cr, 90, 144, meshOrbs({0xFF7C4DFF, 0xFF00BFA5}, 0.25), meshStop(4.0));
    // The golden holds full-size gradients; the reduced drawing stays within 4 / 255 of it.
    EXPECT_EQ(drawing::test::compareWithGolden(canvas.surface, "mesh_quarter_phase", 4), "");
    // An empty or negative area must leave the context usable. A cairo context keeps its error
    // once it has one, so the status read below also covers the painting above.
    paintMesh(canvas.cr, 0, -3, meshOrbs({0xFF7C4DFF, 0xFF00BFA5}, 0.25), 0);
    EXPECT_EQ(cairo_status(canvas.cr), CAIRO_STATUS_SUCCESS);
}

TEST(MeshBackground, AnimatesOnlyInTheForegroundWithAnimationsOnAndItsRouteSettled) {
    struct Row {
        const char* name;
        MeshMotionConditions conditions;
        bool animates;
    };
    // The default conditions let the mesh move, so a row names just what differs from them. The
    // last two rows show that a covered route or a moving one is enough to stop it.
    const Row rows[] = {
        {"no route", {}, true},
        {"paused", {.paused = true}, false},
        {"ticker mode off", {.tickerEnabled = false}, false},
        {"animations disabled", {.animationsEnabled = false}, false},
        {"route current and still", {.hasRoute = true}, true},
        {"route covered", {.hasRoute = true, .routeCurrent = false}, false},
        {"route in transition", {.hasRoute = true, .routeAnimating = true}, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(meshShouldAnimate(row.conditions), row.animates) << row.name;
    }
}

TEST(MeshBackground, TimerTicksEvery80MsOnlyWhileAllowedAndResumesAtTheClocksPhase) {
    // Starting after exactly 1000 cycles makes the first phase 0. The motion is declared after the
    // clock, the override and the vector its callback fills, so it is destroyed before them.
    async::VirtualClock clock(async::WallTime(milliseconds(1000 * 14000)));
    async::ScopedTimeOverride time(clock);
    std::vector<double> phases;
    MeshMotion motion([&](double phase) { phases.push_back(phase); });
    motion.sync({});
    ASSERT_EQ(phases.size(), 1u);  // ticks at once
    EXPECT_DOUBLE_EQ(phases[0], 0);
    // 800 / 80 = 10 timer ticks, and the immediate one makes 11.
    clock.advance(milliseconds(800));
    EXPECT_EQ(phases.size(), 11u);
    EXPECT_DOUBLE_EQ(motion.phase(), 800.0 / 14000);

    motion.sync({.paused = true});  // sent to the background
    EXPECT_FALSE(motion.isRunning());
    clock.advance(milliseconds(7000));
    EXPECT_EQ(phases.size(), 11u);
    // Pausing has to cancel the timer itself; merely ignoring its ticks would leave one pending
    // here.
    EXPECT_EQ(clock.pendingTimers(), 0u);

    motion.sync({});  // back: continues where the clock stands
    // The phase is read from the clock and not counted in ticks, so the 7000 ms spent paused are
    // included: 800 + 7000 = 7800.
    EXPECT_DOUBLE_EQ(motion.phase(), 7800.0 / 14000);
    motion.sync({});  // already running: no second timer
    EXPECT_EQ(clock.pendingTimers(), 1u);
}

TEST(MeshBackground, ImageIsRepaintedOnlyWhenTheOrbsOrTheSizeChange) {
    MeshColors colors{0xFF7C4DFF, 0xFF00BFA5};
    drawing::test::Canvas cached(90, 144, 0xFF0E0E12, 2);
    drawing::test::Canvas direct(90, 144, 0xFF0E0E12, 2);
    MeshImage image;
    image.paint(cached.cr, 90, 144, meshOrbs(colors, 0.25), meshStop(4.0));
    // Orbs, size and stop are unchanged, so the kept image is drawn again and the count stays at
    // 1.
    image.paint(cached.cr, 90, 144, meshOrbs(colors, 0.25), meshStop(4.0));
    EXPECT_EQ(image.paintCount(), 1);
    // The direct canvas is painted twice as well: without a page colour the translucent orbs blend
    // over what is already there, so two passes come out stronger than one.
    paintMesh(direct.cr, 90, 144, meshOrbs(colors, 0.25), meshStop(4.0));
    paintMesh(direct.cr, 90, 144, meshOrbs(colors, 0.25), meshStop(4.0));
    EXPECT_LE(drawing::test::largestChannelDelta(cached.surface, direct.surface), 1);

    // Each of these three calls changes one input from the call before, first the phase, then the
    // height, then the stop, which takes the count from 1 to 4.
    image.paint(cached.cr, 90, 144, meshOrbs(colors, 0.5), meshStop(4.0));  // the next tick
    image.paint(cached.cr, 90, 120, meshOrbs(colors, 0.5), meshStop(4.0));  // resized
    image.paint(cached.cr, 90, 120, meshOrbs(colors, 0.5), meshStop(1.0));  // another orb blur
    EXPECT_EQ(image.paintCount(), 4);
    image.paint(cached.cr, 0, -3, meshOrbs(colors, 0.5), meshStop(1.0));
    EXPECT_EQ(image.paintCount(), 4);
    EXPECT_EQ(cairo_status(cached.cr), CAIRO_STATUS_SUCCESS);
}

// A window-sized image kept per mesh costs megabytes (and on X an upload of the same size on every
// tick); only the eighth-size orbs are kept, at any device scale and with or without a page.
TEST(MeshBackground, ImageKeepsOnlyTheReducedOrbsForAWindowSizedArea) {
    MeshColors colors{0xFF7C4DFF, 0xFF00BFA5};
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        drawing::test::Canvas canvas(1280, 720, 0xFF0E0E12, scale);
        MeshImage image;
        EXPECT_EQ(image.keptPixels(), 0);
        image.paint(canvas.cr, 1280, 720, meshOrbs(colors, 0.25), meshStop(4.0));
        // 1280 / 8 + 1 = 161 and 720 / 8 + 1 = 91, so 14651 pixels are kept for an area of 921600.
        EXPECT_EQ(image.keptPixels(), 161L * 91L);
        image.paint(canvas.cr, 1280, 720, meshOrbs(colors, 0.5), meshStop(4.0), 0xFF0E0E12);
        EXPECT_EQ(image.paintCount(), 2);
        EXPECT_EQ(image.keptPixels(), 161L * 91L);
    }
}

// Given its page colour, the mesh covers whatever lay below with the page and the orbs, pixel for
// pixel as the orbs blended over that page; a translucent page colour cannot cover and is ignored.
TEST(MeshBackground, WithAnOpaquePageTheImageCoversWhatLiesBelow) {
    MeshColors colors{0xFF7C4DFF, 0xFF00BFA5};
    constexpr drawing::Argb kPage = 0xFF0E0E12;
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        drawing::test::Canvas over(90, 144, kPage, scale);
        paintMesh(over.cr, 90, 144, meshOrbs(colors, 0.25), meshStop(4.0));
        drawing::test::Canvas covered(90, 144, 0xFFFF0000, scale);  // red must not show through
        MeshImage image;
        image.paint(covered.cr, 90, 144, meshOrbs(colors, 0.25), meshStop(4.0), kPage);
        EXPECT_LE(drawing::test::largestChannelDelta(covered.surface, over.surface), 1);
        // The page colour is part of what decides on a repaint. Here it is the same as before, so
        // the kept image serves again.
        image.paint(covered.cr, 90, 144, meshOrbs(colors, 0.25), meshStop(4.0), kPage);
        EXPECT_EQ(image.paintCount(), 1);
        image.paint(covered.cr, 90, 144, meshOrbs(colors, 0.25), meshStop(4.0), 0xFF000000);
        EXPECT_EQ(image.paintCount(), 2);  // another page colour, another image

        drawing::test::Canvas blended(90, 144, kPage, scale);
        MeshImage translucent;
        // Alpha 0x80 makes this page colour translucent, so its red must not appear and the result
        // has to equal the orbs blended over the canvas's own page.
        translucent.paint(blended.cr, 90, 144, meshOrbs(colors, 0.25), meshStop(4.0), 0x80FF0000);
        EXPECT_LE(drawing::test::largestChannelDelta(blended.surface, over.surface), 1);
    }
}

}  // namespace
}  // namespace vostrel::widgets
