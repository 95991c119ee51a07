// The line chart's normalising, blending, path and painting; the donut chart's log-scale blend,
// arcs and painting; both with data that is empty, single, long, extreme or not numbers.

#include "app/widgets/chart_paint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <unordered_set>
#include <vector>

#include "tests/support/golden_image.h"

namespace vostrel::widgets {
namespace {

using drawing::test::Canvas;
using Kind = PathStep::Kind;

// NaN compares unequal even to itself, so these tests feed it in as input and expect finite
// results.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The bytes run alpha, red, green, blue from the top, and an alpha of 0xFF makes the colour
// opaque. A pixel fully covered by the stroke can therefore be compared with this same number.
constexpr drawing::Argb kGreen = 0xFF4CAF50;
constexpr double kPi = std::numbers::pi;

// Alpha sits in the top byte, so the shift leaves a number from 0 to 255. The pixel is unsigned,
// so no sign bits come in from the left.
unsigned alphaOf(unsigned pixel) {
    return pixel >> 24;
}

// A speed history of 30 samples with a pause and, when asked, a huge spike.
std::vector<Point> thirtyPoints(bool spike = true) {
    std::vector<Point> points;
    for (int i = 0; i < 30; ++i) {
        // The sine keeps y between 500 and 3500, so the zeros of the pause below are the lowest
        // values of the list, with or without the spike.
        double y = 2000 + 1500 * std::sin(i * 0.7);
        if (i == 12 && spike) {
            // This is nearly 3e8 times the next largest sample. Once the y axis is scaled to it,
            // the other samples end up almost exactly at the bottom.
            y = 1e12;
        }
        if (i >= 20 && i < 24) {
            y = 0;
        }
        // x is the sample's index, so the points are evenly spaced and x scales to i / 29.
        points.push_back({static_cast<double>(i), y});
    }
    return points;
}

// Each axis is mapped as (v - min) / (max - min) over its own range. In the middle-point row, x =
// 5 in 0..10 gives 0.5 and y = 15 in 0..20 gives 0.75.
TEST(LineChartTest, RenderPointsAreEachAxisScaledToItsOwnRange) {
    struct Row {
        const char* name;
        std::vector<Point> points;
        std::vector<Point> expected;
    };
    // Equal values make max - min zero, and such an axis is placed at 0 instead of being divided.
    // For y values of inf, 4, -inf and 8 the range is 4..8, so the infinities land on 1 and 0.
    // From -1e308 to 1e308 the plain difference of 2e308 overflows a double, yet the middle point
    // must still come out at 0.5.
    const Row rows[] = {
        {"no points", {}, {}},
        {"one point lies at the origin", {{5, 7}}, {{0, 0}}},
        {"two points span the unit square", {{2, 10}, {4, 30}}, {{0, 0}, {1, 1}}},
        {"a middle point", {{0, 0}, {5, 15}, {10, 20}}, {{0, 0}, {0.5, 0.75}, {1, 1}}},
        {"equal y values lie at the bottom", {{0, 3}, {1, 3}, {2, 3}}, {{0, 0}, {0.5, 0}, {1, 0}}},
        {"equal x values lie at the left", {{4, 0}, {4, 2}}, {{0, 0}, {0, 1}}},
        {"a value that is not a number counts as 0",
         {{0, 0}, {1, kNaN}, {2, 8}},
         {{0, 0}, {0.5, 0}, {1, 1}}},
        {"infinite values go to the nearer end",
         {{0, kInf}, {1, 4}, {2, -kInf}, {3, 8}},
         {{0, 1}, {1.0 / 3, 0}, {2.0 / 3, 0}, {1, 1}}},
        {"a range too wide for a double",
         {{0, -1e308}, {1, 0}, {2, 1e308}},
         {{0, 0}, {0.5, 0.5}, {1, 1}}},
        {"no finite value at all", {{kNaN, kInf}, {kNaN, -kInf}}, {{0, 1}, {0, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = LineChartPainter::getRenderPoints(row.points);
        // A wrong length ends the test here, because the loop below uses the result's size to
        // index the expected list.
        ASSERT_EQ(result.size(), row.expected.size());
        for (std::size_t i = 0; i < result.size(); ++i) {
            // Values such as 1/3 have no exact double, so the comparison allows a tiny rounding
            // error.
            EXPECT_NEAR(result[i].x, row.expected[i].x, 1e-12) << i;
            EXPECT_NEAR(result[i].y, row.expected[i].y, 1e-12) << i;
        }
    }
}

TEST(LineChartTest, BlendingNormalisesEachListOnItsOwnAndFollowsTheNewLength) {
    // The old line rises over 0..10, the new one falls over 0..1000: each fills the range.
    const std::vector<Point> oldPoints{{0, 0}, {1, 5}, {2, 10}};
    // On a range shared with these values the old line's top of 10 would sit at 0.01 of the
    // height. Scaled on its own, the old line starts at full height. The fourth point has no old
    // partner.
    const std::vector<Point> newPoints{{0, 1000}, {1, 500}, {2, 0}, {3, 250}};
    const auto start = LineChartPainter::getInterpolatePoints(oldPoints, newPoints, 0);
    const auto middle = LineChartPainter::getInterpolatePoints(oldPoints, newPoints, 0.5);
    const auto end = LineChartPainter::getInterpolatePoints(oldPoints, newPoints, 1);
    // The result has the new list's length, 4, even though the old list has 3 points.
    ASSERT_EQ(middle.size(), 4u);
    EXPECT_EQ(start[0], (Point{0, 0}));
    EXPECT_EQ(start[2], (Point{1, 1}));
    EXPECT_NEAR(middle[0].y, 0.5, 1e-12);  // 0 -> 1
    // The x values are blended too: the old x is 1 of 0..2, so 0.5, and the new x is 1 of 0..3, so
    // 1/3. Half way between them lies 5/12.
    EXPECT_NEAR(middle[1].x, 0.5 * 0.5 + 0.5 * (1.0 / 3), 1e-12);
    EXPECT_NEAR(middle[2].y, 0.5, 1e-12);  // 1 -> 0
    // The point the old list lacks is the new one throughout.
    EXPECT_EQ(start[3], (Point{1, 0.25}));
    // This is an exact comparison, so at progress 1 no trace of the old points may remain.
    EXPECT_EQ(end, LineChartPainter::getRenderPoints(newPoints));
    // A shorter new list drops the old extra points.
    EXPECT_EQ(LineChartPainter::getInterpolatePoints(newPoints, oldPoints, 0.3).size(), 3u);
}

// Points in the unit square are scaled to 100 x 50, with y turned over because the canvas counts
// downwards: y = 1 becomes 0 and y = 0 becomes 50.
TEST(LineChartTest, PathCurvesThroughInnerPointsToTheMidpointsAfterThem) {
    // With two points there is no inner point to curve through, so the path is one straight line.
    const std::vector<Point> two{{0, 0}, {1, 1}};
    EXPECT_EQ(LineChartPainter::getPath(two, 100, 50),
              (ChartPath{{Kind::moveTo, {}, {0, 50}}, {Kind::lineTo, {}, {100, 0}}}));
    // The inner point (0.25, 1) becomes the control point (25, 0). The next point lies at (50,
    // 25), so the curve ends midway at (37.5, 12.5). The second inner point gives (50, 25) and
    // (75, 37.5) in the same way, and the last point is reached by a line.
    const std::vector<Point> four{{0, 0}, {0.25, 1}, {0.5, 0.5}, {1, 0}};
    EXPECT_EQ(LineChartPainter::getPath(four, 100, 50),
              (ChartPath{{Kind::moveTo, {}, {0, 50}},
                         {Kind::quadraticTo, {25, 0}, {37.5, 12.5}},
                         {Kind::quadraticTo, {50, 25}, {75, 37.5}},
                         {Kind::lineTo, {}, {100, 50}}}));
    // An empty list must give an empty path, with not even a moveTo, since there is no first point
    // to start from.
    EXPECT_TRUE(LineChartPainter::getPath({}, 100, 50).empty());
}

// The line uses heights 0 to 70 of the 100 and the fill reaches down to 100. The rising line runs
// from (0, 70) to (100, 0), so at x = 50 it passes y = 35, which the stroke pixel at (50, 34)
// touches.
TEST(LineChartTest, PaintsTheLineInTheTopSeventyPercentOverAFill) {
    struct Row {
        const char* name;
        std::vector<Point> points;
        int lineX, lineY;    // on the stroke
        int fillX, fillY;    // inside the fill, away from the stroke
        int clearX, clearY;  // above the line: untouched
    };
    // A flat line scales to 0 and therefore lies at y = 70. In the single-point row the triangle's
    // edge runs from (0, 70) to (100, 100). It is at 73 for x = 10, so (10, 95) is inside, and at
    // 97 for x = 90, so (90, 75) is outside. The -1 values skip the stroke check.
    const Row rows[] = {
        {"a flat line lies at 70 %", {{0, 5}, {1, 5}, {2, 5}}, 50, 70, 50, 90, 50, 40},
        // The point at (0, 70) and the triangle down to the bottom corners.
        {"a single point fills a triangle", {{3, 3}}, -1, -1, 10, 95, 90, 75},
        {"a rising line", {{0, 0}, {1, 1}}, 50, 34, 90, 60, 10, 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The canvas starts fully transparent, so the alpha read back comes from the painter alone
        // and a pixel of 0 means untouched.
        Canvas canvas(100, 100, 0x00000000);
        // Old and new points are the same and progress is 1, so blending leaves the shape as it is
        // and the expected pixels can be worked out by hand.
        LineChartPainter{row.points, row.points, 1, kGreen, true}.paint(canvas.cr, 100, 100);
        ASSERT_EQ(cairo_status(canvas.cr), CAIRO_STATUS_SUCCESS);
        if (row.lineX >= 0) {
            // Exact equality needs a pixel that the stroke covers completely. At an antialiased
            // edge the colour would be mixed with the transparent ground.
            EXPECT_EQ(canvas.pixel(row.lineX, row.lineY), 0xFF4CAF50u);
        }
        // The fill lies between alpha 15 and 97 of the colour.
        const unsigned fill = alphaOf(canvas.pixel(row.fillX, row.fillY));
        EXPECT_GE(fill, 15u);
        EXPECT_LE(fill, 97u);
        EXPECT_EQ(canvas.pixel(row.clearX, row.clearY), 0u);
    }
}

TEST(LineChartTest, DrawsNothingWithoutPointsOrWithoutArea) {
    const auto points = thirtyPoints();
    struct Row {
        const char* name;
        std::vector<Point> points;
        double width, height;
    };
    // The bad sizes go to paint alone, while the canvas stays at 60 x 60, so stray drawing would
    // still show up on it.
    const Row rows[] = {
        {"no points", {}, 60, 60},
        {"no width", points, 0, 60},
        {"a negative height", points, 60, -5},
        {"a width that is not a number", points, kNaN, 60},
        {"an infinite height", points, 60, kInf},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Canvas canvas(60, 60, 0x00000000);
        LineChartPainter{row.points, row.points, 1, kGreen, true}.paint(canvas.cr, row.width,
                                                                        row.height);
        // A cairo context keeps its first error, so one bad number handed to it during painting
        // would still be visible here after the call.
        EXPECT_EQ(cairo_status(canvas.cr), CAIRO_STATUS_SUCCESS);
        // Every third pixel in both directions is sampled, 400 in all, which is enough to meet a
        // stroke or a fill without reading the whole canvas.
        for (int y = 0; y < 60; y += 3) {
            for (int x = 0; x < 60; x += 3) {
                ASSERT_EQ(canvas.pixel(x, y), 0u) << x << "," << y;
            }
        }
    }
}

TEST(LineChartTest, ThirtyPointsWithExtremesAndNonNumbersMatchTheirGoldens) {
    auto calm = thirtyPoints(false);
    auto spiky = thirtyPoints();
    auto broken = thirtyPoints();
    broken[3].y = kNaN;
    broken[8].y = kInf;
    // This is the one bad x value; the other three are bad y values. The spike at index 12 stays
    // in this list as well.
    broken[15].x = -kInf;
    broken[25].y = -kInf;
    struct Row {
        const char* golden;
        std::vector<Point> oldPoints;
        std::vector<Point> points;
        double progress;
        bool gradient;
    };
    // In the half blend the old list has the first 10 samples and the new one all 30. Points 0 to
    // 9 lie between the two scaled lists, and points 10 to 29 are already at their new places.
    const Row rows[] = {
        {"line_chart_30_points", calm, calm, 1, true},
        {"line_chart_spike", spiky, spiky, 1, true},
        {"line_chart_non_numbers", broken, broken, 1, true},
        {"line_chart_half_blend", std::vector<Point>(calm.begin(), calm.begin() + 10), calm, 0.5,
         true},
        {"line_chart_without_fill", calm, calm, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.golden);
        // Here the ground is opaque, so the translucent fill is compared as it looks when mixed
        // with a dark background.
        Canvas canvas(240, 80, 0xFF101014);
        LineChartPainter{row.oldPoints, row.points, row.progress, kGreen, row.gradient}.paint(
            canvas.cr, 240, 80);
        ASSERT_EQ(cairo_status(canvas.cr), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(drawing::test::compareWithGolden(canvas.surface, row.golden, 2), "");
    }
}

TEST(LineChartTest, RepaintsOnlyWhenWhatItDrawsChanged) {
    const LineChartPainter base{{{0, 1}}, {{0, 2}, {1, 3}}, 0.5, kGreen, true};
    struct Row {
        const char* name;
        LineChartPainter next;
        bool repaint;
    };
    // Each variant starts as a copy of the base and differs in one field, so a failing row points
    // to the field that was compared wrongly.
    LineChartPainter sameValues = base;
    // The list is a separate object with equal contents, so the comparison has to go by value and
    // not by identity.
    sameValues.points = {{0, 2}, {1, 3}};  // a new list of equal points
    LineChartPainter progressed = base;
    progressed.progress = 0.6;
    LineChartPainter moved = base;
    moved.points[1].y = 4;
    LineChartPainter oldMoved = base;
    oldMoved.oldPoints[0].x = 1;
    LineChartPainter recoloured = base;
    recoloured.color = 0xFFFF0000;
    LineChartPainter noFill = base;
    noFill.gradient = false;
    const Row rows[] = {
        {"equal points", sameValues, false}, {"progress", progressed, true},
        {"a new point", moved, true},        {"an old point", oldMoved, true},
        {"colour", recoloured, true},        {"the fill flag alone", noFill, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The new painter is asked and the previous one is passed in.
        EXPECT_EQ(row.next.shouldRepaint(base), row.repaint);
    }
}

TEST(PointTest, EqualPointsAreEqualAndHashAlike) {
    // Swapped coordinates make a different point, so {1, 2} and {2, 1} both stay. The repeated {1,
    // 2} drops out only if equal points also hash alike.
    std::unordered_set<Point, PointHash> set{{1, 2}, {1, 2}, {2, 1}};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(set.count({2, 1}), 1u);
}

// Adding one means that a value of 0 is stored as 1, whose logarithm is 0, so an empty segment can
// still take part in the log blend.
TEST(DonutChartTest, DataKeepsItsValuePlusOneAndPrintsIt) {
    EXPECT_EQ(DonutChartData(3, kGreen).value(), 4);
    // Whole numbers are printed with one decimal, "4.0" and not "4".
    EXPECT_EQ(DonutChartData(3, kGreen).toString(), "DonutChartData{_value: 4.0}");
    EXPECT_EQ(DonutChartData(0.5, kGreen).toString(), "DonutChartData{_value: 1.5}");
    EXPECT_EQ(DonutChartData(0, kGreen), DonutChartData(0, kGreen));
    // The colour counts in the comparison, so equal values in different colours are different
    // data.
    EXPECT_NE(DonutChartData(0, kGreen), DonutChartData(0, 0xFF000000));
    std::unordered_set<DonutChartData, DonutChartDataHash> set{
        {1, kGreen}, {1, kGreen}, {1, 0xFF000000}};
    EXPECT_EQ(set.size(), 2u);
}

// The first value goes from a stored 10 to 1000, in powers of ten from 1 to 3. Half way is 2, that
// is 100, and the blended entry adds one again: 101. The second goes from 1 to 100, so half way
// gives 10 and then 11.
TEST(DonutChartTest, BlendsOnALogScaleFromTheOldValuesToTheNew) {
    const std::vector<DonutChartData> oldData{{9, kGreen}, {0, kGreen}};      // stored 10, 1
    const std::vector<DonutChartData> data{{999, 0xFF0000FF}, {99, kGreen}};  // stored 1000, 100
    struct Row {
        double progress;
        double first, second;
    };
    // Each stored value ends one higher than it was stored; half way lies the geometric middle.
    const Row rows[] = {{0, 11, 2}, {1, 1001, 101}, {0.5, 101, 11}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.progress);
        const DonutChartPainter painter(oldData, data, row.progress);
        const auto& blended = painter.interpolatedData();
        ASSERT_EQ(blended.size(), 2u);
        EXPECT_NEAR(blended[0].value(), row.first, 1e-9);
        EXPECT_NEAR(blended[1].value(), row.second, 1e-9);
        // Colours are not blended: the new one is there even at progress 0, although the old first
        // entry is green.
        EXPECT_EQ(blended[0].color(), 0xFF0000FFu);  // the new colours
    }
    // A change of length shows the new data at once.
    const std::vector<DonutChartData> three{{1, kGreen}, {2, kGreen}, {3, kGreen}};
    // With 2 old and 3 new entries there are no pairs to blend. The new data comes back unchanged,
    // without the further plus one.
    EXPECT_EQ(DonutChartPainter(oldData, three, 0).interpolatedData(), three);
    // Zero, negative numbers and NaN all give 0, while 3 gives 100, the second power of ten.
    EXPECT_EQ(expTransform(0), 0);
    EXPECT_EQ(expTransform(-2), 0);
    EXPECT_EQ(expTransform(kNaN), 0);
    EXPECT_NEAR(expTransform(3), 100, 1e-9);
}

TEST(DonutChartTest, ArcsShareTheRingLeftAfterTheGapsInProportion) {
    const double side = 120;
    const double stroke = 10;
    // The radius is measured to the middle of the stroke, half a stroke inside the box, so that
    // the ring's outer edge just touches it: 60 - 5 = 55, and d = 110.
    const double d = 2 * (side / 2 - stroke / 2);
    // A chord as long as the stroke is wide spans 2 * asin(stroke / d) on this circle. The gap is
    // 1.2 times that angle, here about 0.218 radians.
    const double g = 2.4 * std::asin(stroke / d);
    struct Row {
        const char* name;
        std::vector<double> values;
        std::vector<double> shares;  // of the free ring
    };
    // Each value grows by one when stored and by one more in the blend. So 0, 1 and 2 are drawn as
    // 2, 3 and 4, which are shares of 9.
    const Row rows[] = {
        {"two zeros are equal halves", {0, 0}, {0.5, 0.5}},
        {"3 and 1 are stored 4 and 2 and drawn 5 and 3", {3, 1}, {5.0 / 8, 3.0 / 8}},
        {"three segments", {0, 1, 2}, {2.0 / 9, 3.0 / 9, 4.0 / 9}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<DonutChartData> data;
        for (double v : row.values) {
            data.emplace_back(v, kGreen);
        }
        const DonutGeometry ring = DonutChartPainter(data, data, 1).geometry(side, side, stroke);
        EXPECT_NEAR(ring.gap, g, 1e-12);
        EXPECT_EQ(ring.radius, d / 2);
        ASSERT_EQ(ring.arcs.size(), row.shares.size());
        // There are as many gaps as segments, and what they leave of the circle is divided among
        // the arcs.
        const double free = 2 * kPi - row.values.size() * g;
        // In cairo's coordinates -pi / 2 points straight up. The first arc starts half a gap after
        // that, so the last gap is centred on the top.
        double start = g / 2 - kPi / 2;
        for (std::size_t i = 0; i < ring.arcs.size(); ++i) {
            EXPECT_NEAR(ring.arcs[i].start, start, 1e-12) << i;
            EXPECT_NEAR(ring.arcs[i].sweep, row.shares[i] * free, 1e-12) << i;
            start += ring.arcs[i].sweep + g;
        }
        // Around the ring once: the last gap ends where the first arc starts.
        EXPECT_NEAR(start, g / 2 - kPi / 2 + 2 * kPi, 1e-12);
    }
}

TEST(DonutChartTest, BadValuesAndSizesAreDrawnSanelyOrNotAtAll) {
    struct Row {
        const char* name;
        std::vector<double> values;
        bool blended;  // through the log blend (old data equal to the data), else shown as given
        double width, height;
        std::vector<double> shares;  // of the free ring, per arc drawn; empty: nothing drawn
    };
    // NaN blends to 0 and is drawn as 1 beside the 5 made from 3, hence 1/6 and 5/6. On a side of
    // 20 with a stroke of 10, d is 10 and one gap is 2.4 * pi / 2, about 3.77. Two of them exceed
    // the full circle, so no room is left for arcs.
    const Row rows[] = {
        {"no segments", {}, true, 100, 100, {}},
        {"a value that is not a number counts as 0", {kNaN, 3}, false, 100, 100, {1}},
        {"a value that is not a number blends as no value",
         {kNaN, 3},
         true,
         100,
         100,
         {1.0 / 6, 5.0 / 6}},
        {"an infinite value takes the whole ring", {kInf, 5}, false, 100, 100, {1}},
        {"an infinite value keeps the ring through the blend", {kInf, 5}, true, 100, 100, {1}},
        {"a negative total draws nothing", {-5, -9}, false, 100, 100, {}},
        {"negative values blend as no value", {-5, -9}, true, 100, 100, {0.5, 0.5}},
        {"a negative segment is left out", {-7, 1}, false, 100, 100, {1}},
        {"values of very different sizes", {1e300, 1e-300}, false, 100, 100, {1, 1e-300}},
        {"a chart no wider than two strokes", {1, 1}, true, 20, 100, {}},
        {"no size", {1, 1}, true, 0, 0, {}},
        {"a negative size", {1, 1}, true, -40, 100, {}},
        {"a size that is not a number", {1, 1}, true, kNaN, 100, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<DonutChartData> data;
        for (double v : row.values) {
            data.emplace_back(v, kGreen);
        }
        // An empty old list differs in length from the data, which skips the blend and shows the
        // values as given. Passing the data as its own old list sends it through the blend.
        const DonutChartPainter painter(row.blended ? data : std::vector<DonutChartData>{}, data,
                                        1);
        const DonutGeometry ring = painter.geometry(row.width, row.height, 10);
        ASSERT_EQ(ring.arcs.size(), row.shares.size());
        // Gaps are counted for all values given, including those for which no arc is drawn: NaN
        // and 3 leave one arc but still two gaps.
        const double free = 2 * kPi - row.values.size() * ring.gap;
        for (std::size_t i = 0; i < ring.arcs.size(); ++i) {
            EXPECT_TRUE(std::isfinite(ring.arcs[i].start));
            // In the row with 1e300 and 1e-300 the second share is too small for the tolerance
            // below to tell from 0. This check and the arc count show that the arc is still there.
            EXPECT_GT(ring.arcs[i].sweep, 0);
            EXPECT_NEAR(ring.arcs[i].sweep / free, row.shares[i], 1e-9) << i;
        }
        Canvas canvas(100, 100, 0x00000000);
        painter.paint(canvas.cr, row.width, row.height, 10);
        EXPECT_EQ(cairo_status(canvas.cr), CAIRO_STATUS_SUCCESS);
        // The ring's stroke passes through (50, 95) (bottom centre) when anything is drawn
        // there; with no arcs the canvas stays clear.
        if (ring.arcs.empty()) {
            EXPECT_EQ(canvas.pixel(50, 95), 0u);
        }
    }
}

TEST(DonutChartTest, RingsMatchTheirGoldens) {
    struct Row {
        const char* golden;
        std::vector<DonutChartData> oldData;
        std::vector<DonutChartData> data;
        double progress;
    };
    // The second value is 1/1600 of the first, so in the finished ring it gets about 0.06 % of the
    // free part.
    const std::vector<DonutChartData> traffic{{4.0e9, 0xFF4CAF50}, {2.5e6, 0xFF2196F3}};
    const std::vector<DonutChartData> zeros{{0, 0xFF4CAF50}, {0, 0xFF2196F3}};
    const std::vector<DonutChartData> three{{5, 0xFF4CAF50}, {3, 0xFF2196F3}, {1, 0xFFFFC107}};
    // A quarter of the way from zeros to traffic, the values are about 252 and 41. The small
    // segment still takes about 14 % there, far more than it has at the end.
    const Row rows[] = {
        {"donut_traffic", traffic, traffic, 1},
        {"donut_zeros", zeros, zeros, 1},
        {"donut_quarter_blend", zeros, traffic, 0.25},
        {"donut_three_segments", three, three, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.golden);
        Canvas canvas(96, 96, 0xFF101014);
        DonutChartPainter(row.oldData, row.data, row.progress).paint(canvas.cr, 96, 96, 10);
        ASSERT_EQ(cairo_status(canvas.cr), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(drawing::test::compareWithGolden(canvas.surface, row.golden, 2), "");
    }
}

TEST(DonutChartTest, RepaintsOnlyWhenProgressOrDataChanged) {
    const std::vector<DonutChartData> a{{1, kGreen}};
    const std::vector<DonutChartData> b{{2, kGreen}};
    // The three changed painters below each differ from this one in a single argument: the
    // progress, the old data or the new data.
    const DonutChartPainter base(a, b, 0.5);
    EXPECT_FALSE(DonutChartPainter(a, b, 0.5).shouldRepaint(base));
    EXPECT_TRUE(DonutChartPainter(a, b, 0.6).shouldRepaint(base));
    EXPECT_TRUE(DonutChartPainter(b, b, 0.5).shouldRepaint(base));
    EXPECT_TRUE(DonutChartPainter(a, a, 0.5).shouldRepaint(base));
}

}  // namespace
}  // namespace vostrel::widgets
