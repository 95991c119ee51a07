/*
 * Draws superellipse corners, conic gradients and progress indicators with cairo onto small
 * canvases and checks the pixels or paths that come out. Exact facts are tested numerically,
 * through covered area, path extents or probe pixels, and the overall look through golden images.
 * Unusable input such as NaN, negative sizes or missing stops must leave cairo's status at
 * success. The spinner test needs no canvas because it checks the computed arc directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "platform/drawing/conic.h"
#include "platform/drawing/progress.h"
#include "platform/drawing/superellipse.h"
#include "tests/support/golden_image.h"

namespace vostrel::drawing {
namespace {

// Measures a shape by painting it on a transparent canvas and summing the alpha of each pixel.
// Antialiased edge pixels count as fractions, so corners are measured finer than whole pixels. The
// rectangle has to fit in 120 by 120, since anything outside is clipped and not counted.
double filledArea(const Rect& rect, double radius) {
    test::Canvas canvas(120, 120, 0x00000000);
    roundedSuperellipsePath(canvas.cr, rect, radius);
    cairo_set_source_rgb(canvas.cr, 1, 1, 1);
    cairo_fill(canvas.cr);
    double area = 0;
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 120; ++x) {
            area += (canvas.pixel(x, y) >> 24) / 255.0;
        }
    }
    return area;
}

TEST(RoundedSuperellipse, LiesBetweenTheCircularCornerAndTheSquareOne) {
    Rect rect{10, 10, 100, 80};
    double square = filledArea(rect, 0);
    double shape = filledArea(rect, 12);
    // With radius 0 the edges fall on whole pixels, so the area is 100 * 80 with no partial
    // coverage.
    EXPECT_NEAR(square, 8000, 1);
    // A continuous corner cuts more than a circular corner of the same radius (which removes
    // (4 - pi) r^2) but stays well inside the rectangle.
    EXPECT_LT(shape, square - (4 - std::numbers::pi) * 144);
    // With 144 as 12 squared, the two bounds put the area between 8000 - 432 = 7568 and about 8000
    // - 123.6 = 7876.4.
    EXPECT_GT(shape, square - 3 * 144);
}

TEST(RoundedSuperellipse, EmptyOrOddRectanglesAddNothingAndLeaveTheContextUsable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Rect empty[] = {{0, 0, 0, 10}, {0, 0, 10, -4}, {0, 0, nan, 10}, {5, 5, -1, -1}};
    test::Canvas canvas(20, 20);
    for (const auto& rect : empty) {
        roundedSuperellipsePath(canvas.cr, rect, 6);
        // Having no current point shows that nothing was appended, so a caller's next fill paints
        // nothing for such a rectangle.
        EXPECT_FALSE(cairo_has_current_point(canvas.cr));
    }
    // A NaN or huge radius is clamped: the shape stays inside its rectangle.
    for (double radius : {nan, 1e9, -4.0}) {
        // Cairo keeps adding to the current path, so it is cleared for the extents to describe
        // this radius alone.
        cairo_new_path(canvas.cr);
        roundedSuperellipsePath(canvas.cr, {2, 2, 16, 16}, radius);
        double x1, y1, x2, y2;
        cairo_path_extents(canvas.cr, &x1, &y1, &x2, &y2);
        // The rectangle spans 2 to 2 + 16 = 18 horizontally. An empty path has extents of 0, so
        // the lower bound also fails if nothing was drawn.
        EXPECT_GE(x1, 2);
        EXPECT_LE(x2, 18);
    }
    // A cairo context keeps its first error, so one check at the end covers every call above.
    EXPECT_EQ(cairo_status(canvas.cr), CAIRO_STATUS_SUCCESS);
}

TEST(RoundedSuperellipse, MatchesItsGolden) {
    test::Canvas canvas(96, 64);
    roundedSuperellipsePath(canvas.cr, {8, 8, 80, 48}, 18);
    cairo_set_source_rgb(canvas.cr, 0.2, 0.6, 1);
    cairo_fill(canvas.cr);
    EXPECT_EQ(test::compareWithGolden(canvas.surface, "superellipse", 2), "");
}

TEST(ConicGradient, EachAngleCarriesTheColourOfItsStop) {
    test::Canvas canvas(100, 100);
    // The first and last stops share a colour, so the sweep closes without a jump where offset 1
    // meets offset 0.
    const std::vector<GradientStop> stops = {{0, 0xFFFF0000},
                                             {0.25, 0xFF00FF00},
                                             {0.5, 0xFF0000FF},
                                             {0.75, 0xFFFFFF00},
                                             {1, 0xFFFF0000}};
    cairo_pattern_t* conic = createConicGradient(50, 50, 80, stops);
    cairo_set_source(canvas.cr, conic);
    cairo_paint(canvas.cr);
    // The context holds its own reference to the source, so the creator's reference can be dropped
    // here.
    cairo_pattern_destroy(conic);
    struct Probe {
        int x, y;
        unsigned rgb;
    };
    // Clockwise from three o'clock (cairo's y axis points down).
    const Probe probes[] = {
        {95, 51, 0xFF0000}, {50, 95, 0x00FF00}, {5, 50, 0x0000FF}, {50, 5, 0xFFFF00}};
    // Offset 0.25 is a quarter turn, which points down, so the probe at (50, 95) expects the green
    // stop.
    for (const auto& probe : probes) {
        unsigned p = canvas.pixel(probe.x, probe.y);
        for (int shift : {0, 8, 16}) {
            // Channels are compared one by one with a tolerance, because a probe slightly off a
            // stop's angle gets a blend with the neighbouring stop.
            EXPECT_NEAR(static_cast<int>((p >> shift) & 0xFF),
                        static_cast<int>((probe.rgb >> shift) & 0xFF), 40)
                << probe.x << "," << probe.y;
        }
    }
    EXPECT_EQ(test::compareWithGolden(canvas.surface, "conic", 3), "");
    // No stops or no radius: a valid, transparent pattern.
    for (auto* odd : {createConicGradient(0, 0, 10, {}), createConicGradient(0, 0, -1, stops)}) {
        EXPECT_EQ(cairo_pattern_status(odd), CAIRO_STATUS_SUCCESS);
        cairo_pattern_destroy(odd);
    }
}

TEST(Progress, IndicatorsMatchTheirGoldensAndIgnoreOddValues) {
    test::Canvas canvas(120, 40);
    ProgressStyle style{0xFF4CAF50, 0x40FFFFFF, 4};
    // The three indicators occupy x ranges 4 to 36, 44 to 76 and 84 to 116, so one golden holds
    // them all without overlap.
    drawCircularProgress(canvas.cr, 4, 4, 32, 0.25, 0, style);
    drawCircularProgress(canvas.cr, 44, 4, 32, std::nullopt, 0.3, style);
    drawLinearProgress(canvas.cr, {84, 16, 32, 8}, 0.5, 0, style);
    EXPECT_EQ(test::compareWithGolden(canvas.surface, "progress", 3), "");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    test::Canvas blank(40, 40);
    drawCircularProgress(blank.cr, 4, 4, 32, nan, nan, ProgressStyle{0xFFFFFFFF, 0, 4});
    drawCircularProgress(blank.cr, 4, 4, -5, 0.5, 0, style);
    drawLinearProgress(blank.cr, {0, 0, 0, 8}, 0.5, 0, style);
    EXPECT_EQ(cairo_status(blank.cr), CAIRO_STATUS_SUCCESS);
    // Row 6 crosses the top of the 32-pixel box placed at (4, 4), where a white arc would replace
    // the black background.
    for (int x = 0; x < 40; ++x) {
        EXPECT_EQ(blank.pixel(x, 6), 0xFF000000u) << x;  // NaN progress draws no arc
    }
}

TEST(Progress, SpinnerArcStaysWithinATurnForAnyPhase) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The phases include values beyond one turn, negative ones and NaN, so the result cannot
    // depend on the caller wrapping the phase first.
    for (double phase : {0.0, 0.25, 0.7, 3.5, -1.2, nan}) {
        Arc arc = spinnerArc(phase);
        EXPECT_GT(arc.sweep, 0);
        EXPECT_LT(arc.sweep, 2 * std::numbers::pi);
        EXPECT_TRUE(std::isfinite(arc.start));
    }
}

}  // namespace
}  // namespace vostrel::drawing
