// The line and donut charts and the staggered grid as widgets: their look at rest and mid-blend
// (goldens), when a blend starts and when it does not, and awkward data, sizes and texts.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "app/theme/gtk/font_set.h"
#include "app/widgets/gtk/donut_chart.h"
#include "app/widgets/gtk/grid.h"
#include "app/widgets/gtk/line_chart.h"
#include "platform/animation/ticker.h"
#include "tests/support/swatch.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel::widgets {
namespace {

using drawing::test::Swatch;
using std::chrono::milliseconds;

// Puts the chart and grid widgets in offscreen GTK windows and checks both their state and their
// pixels. Tests that follow a blend hand the chart a fake ticker, so time passes only when the
// test advances it and a picture taken midway comes out the same on each run. A widget is first
// shown and waited for until it has its size, then rendered and compared with a stored golden. The
// robustness tests instead draw straight onto a small cairo surface and read back its error
// status. The grid tests compare the boxes that GTK allocated with positions worked out by hand.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr drawing::Argb kGreen = 0xFF4CAF50;
constexpr drawing::Argb kBlue = 0xFF2196F3;
constexpr std::uint32_t kPage = 0xFF101014;

// Point i lies at x = i with y between 1000 and 5000, so wave(0) starts at 3000. The same phase
// and count give equal lists, which lets tests compare points by value, while another phase gives
// a different line of the same length to blend to.
std::vector<Point> wave(double phase, int count = 30) {
    std::vector<Point> points;
    for (int i = 0; i < count; ++i) {
        points.push_back({static_cast<double>(i), 3000 + 2000 * std::sin(i * 0.5 + phase)});
    }
    return points;
}

class ChartsUiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        uitest::initUiTest();
        const char* source = std::getenv("VOSTREL_SOURCE_DIR");
        // Building a std::string from a null pointer is undefined, so a missing variable has to
        // stop the setup here.
        ASSERT_NE(source, nullptr);
        theme::registerApplicationFonts(std::string(source) + "/assets/fonts/fonts.conf");
    }

    // Shows `widget` alone in an offscreen window of `width` x `height`.
    static void showIn(Gtk::OffscreenWindow& window, Gtk::Widget& widget, int width, int height) {
        window.set_default_size(width, height);
        window.add(widget);
        window.show_all();
        // Sizes are handed out by the main loop, not by show_all, so wait for the exact allocation
        // before anything is rendered. A failed ASSERT leaves only this helper; the calling test
        // goes on.
        ASSERT_TRUE(uitest::runUntil([&] {
            return widget.get_allocated_width() == width && widget.get_allocated_height() == height;
        }));
        uitest::settle();
    }

    static void expectGolden(Gtk::Widget& widget, const std::string& name) {
        auto image = uitest::renderWidget(widget, kPage);
        // Saved before the comparison, so the rendered picture is there to look at when the golden
        // does not match.
        uitest::saveArtefact(image, name);
        EXPECT_TRUE(uitest::compareWithGolden(image, name, 2, 0.002).matches) << name;
    }

    // Draws `widget` on a context of its own and answers the context's status afterwards.
    static cairo_status_t drawStatus(Gtk::Widget& widget) {
        // The surface stays 64 x 64 whatever the widget's size; what falls outside is clipped and
        // is no error.
        auto image = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 64, 64);
        auto cr = Cairo::Context::create(image);
        gtk_widget_draw(widget.gobj(), cr->cobj());
        // A cairo context keeps the first error it meets, so one look after the drawing covers
        // each step before it.
        return cairo_status(cr->cobj());
    }
};

TEST_F(ChartsUiTest, LineChartBlendsToNewPointsAndMatchesItsGoldensAtRestAndMidway) {
    // The chart keeps using this provider through a pointer, so it is declared first and destroyed
    // last.
    animation::FakeTickerProvider tickers(milliseconds(10));
    Gtk::OffscreenWindow window;
    LineChart chart(wave(0), kGreen, milliseconds(300), true, &tickers);
    showIn(window, chart, 240, 80);
    expectGolden(chart, "line_chart_rest");

    chart.setPoints(wave(2.5));
    tickers.frame();
    const struct {
        const char* name;
        int advanceMs;
    } points[] = {{"line_chart_blend_early", 90}, {"line_chart_blend_late", 120}};
    // The advances add up: 90 ms, then 90 + 120 = 210 ms of the 300 ms blend, so both pictures
    // fall inside it.
    for (const auto& point : points) {
        tickers.advance(milliseconds(point.advanceMs));
        uitest::settle();
        const double progress = chart.painter().progress;
        // The strict bounds make sure the golden shows a real mixture and neither of the two end
        // states.
        EXPECT_GT(progress, 0);
        EXPECT_LT(progress, 1);
        expectGolden(chart, point.name);
    }
    // 210 + 200 = 410 ms is past the 300 ms duration, so progress must have stopped at exactly 1.
    tickers.advance(milliseconds(200));
    EXPECT_EQ(chart.painter().progress, 1);
    EXPECT_EQ(chart.painter().points, wave(2.5));

    // A new list of equal points starts no blend; the old line stays the one blended from.
    chart.setPoints(wave(2.5));
    EXPECT_FALSE(chart.controller().isAnimating());
    EXPECT_EQ(chart.painter().oldPoints, wave(0));
}

TEST_F(ChartsUiTest, LineChartWithoutDurationShowsTheNewLineAtOnce) {
    animation::FakeTickerProvider tickers(milliseconds(10));
    LineChart chart(wave(0), kGreen, milliseconds(0), true, &tickers);
    // No window is shown and no tick is given, so the new line has to be complete when setPoints
    // returns.
    chart.setPoints(wave(1));
    EXPECT_EQ(chart.painter().progress, 1);
    // The size is arbitrary but must be the same on both sides. Equality with the path of the new
    // points alone proves that nothing of wave(0) is mixed in.
    EXPECT_EQ(chart.painter().getAnimatedPath(100, 70),
              LineChartPainter::getPath(LineChartPainter::getRenderPoints(wave(1)), 100, 70));
}

TEST_F(ChartsUiTest, DonutChartMovesItsArcsAndMatchesItsGoldensAtRestAndMidway) {
    animation::FakeTickerProvider tickers(milliseconds(10));
    Gtk::OffscreenWindow window;
    // Upload against download, in gigabytes, trading places.
    DonutChart chart({{1.0e9, kGreen}, {4.0e9, kBlue}}, milliseconds(300), &tickers);
    showIn(window, chart, 96, 96);
    expectGolden(chart, "donut_chart_rest");

    chart.setData({{4.0e9, kGreen}, {1.0e9, kBlue}});
    tickers.frame();
    const struct {
        const char* name;
        int advanceMs;
    } points[] = {{"donut_chart_blend_early", 90}, {"donut_chart_blend_late", 120}};
    // Starting from zero also demands that the first arc measured has a positive sweep.
    double lastShare = 0;
    for (const auto& point : points) {
        tickers.advance(milliseconds(point.advanceMs));
        uitest::settle();
        // Upload's arc grows steadily on the log scale.
        const DonutGeometry ring = chart.painter().geometry(96, 96, DonutChart::strokeWidth());
        // ASSERT rather than EXPECT, because the lines below index the arcs.
        ASSERT_EQ(ring.arcs.size(), 2u);
        EXPECT_GT(ring.arcs[0].sweep, lastShare);
        lastShare = ring.arcs[0].sweep;
        expectGolden(chart, point.name);
    }

    // New data mid-blend blends from the list last given, not from what is on screen.
    const std::vector<DonutChartData> given{{4.0e9, kGreen}, {1.0e9, kBlue}};
    const std::vector<DonutChartData> later{{2.0e9, kGreen}, {2.0e9, kBlue}};
    // The running blend is at 210 of 300 ms here, so its target and what it shows still differ,
    // and oldData can tell them apart.
    chart.setData(later);
    EXPECT_EQ(chart.painter().oldData, given);
    EXPECT_EQ(chart.painter().progress, 0);
    // Makes `given` the target again; the 400 ms below outlast the 300 ms blend, so the equal list
    // that follows meets a chart at rest.
    chart.setData(given);

    // The same data again starts nothing; a third segment shows at once.
    tickers.advance(milliseconds(400));
    chart.setData({{4.0e9, kGreen}, {1.0e9, kBlue}});
    EXPECT_FALSE(chart.controller().isAnimating());
    const std::vector<DonutChartData> three{{1, kGreen}, {2, kBlue}, {3, 0xFFFFC107}};
    // No tick comes between this call and the check, so the change from two segments to three
    // cannot have been blended.
    chart.setData(three);
    EXPECT_EQ(chart.painter().interpolatedData(), three);
}

TEST_F(ChartsUiTest, ChartsDrawAnyDataAtAnySizeWithoutACairoError) {
    std::vector<Point> extremes = wave(0);
    extremes[4].y = kNaN;
    extremes[9].y = kInf;
    extremes[14].y = -kInf;
    extremes[19].x = kNaN;
    extremes[24].y = 1e308;
    // Neighbours on purpose: the step from 1e308 to -1e308 is larger than a double can hold and
    // overflows to infinity, although both values are finite.
    extremes[25].y = -1e308;
    struct LineRow {
        const char* name;
        std::vector<Point> points;
    };
    const LineRow lines[] = {
        {"no points", {}},
        {"one point", {{1, 1}}},
        {"thirty points", wave(0)},
        {"thirty points with extremes and non-numbers", extremes},
    };
    struct DonutRow {
        const char* name;
        std::vector<DonutChartData> data;
    };
    const DonutRow donuts[] = {
        {"no segments", {}},
        {"one segment", {{5, kGreen}}},
        {"non-numbers and infinities", {{kNaN, kGreen}, {kInf, kBlue}, {-kInf, kGreen}}},
        {"negative and huge", {{-1e9, kGreen}, {1e308, kBlue}}},
    };
    // A size the charts cannot draw in, a tiny one and a usual one.
    const std::pair<int, int> sizes[] = {{1, 1}, {8, 3}, {240, 80}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        for (const LineRow& row : lines) {
            SCOPED_TRACE(row.name);
            Gtk::OffscreenWindow window;
            // Starts from thirty ordinary points so that the awkward list arrives through
            // setPoints, in three rows with an equal or smaller count: 30 to 0, 30 to 1 and 30 to
            // 30.
            LineChart chart(wave(1), kGreen);
            showIn(window, chart, width, height);
            chart.setPoints(row.points);
            EXPECT_EQ(drawStatus(chart), CAIRO_STATUS_SUCCESS);
        }
        for (const DonutRow& row : donuts) {
            SCOPED_TRACE(row.name);
            Gtk::OffscreenWindow window;
            DonutChart chart({{1, kGreen}, {1, kBlue}}, milliseconds(0));
            showIn(window, chart, width, height);
            chart.setData(row.data);
            EXPECT_EQ(drawStatus(chart), CAIRO_STATUS_SUCCESS);
        }
    }
}

// A tile of `argb` asking for `height` px at any width.
GridItem& tile(std::vector<std::unique_ptr<Gtk::Widget>>& keep, unsigned argb, int height,
               int columns, std::optional<int> rows = std::nullopt) {
    auto swatch = std::make_unique<Swatch>(argb, -1, height);
    auto item = std::make_unique<GridItem>(*swatch, columns, rows);
    // Taken before the move empties `item`. The reference stays good when `keep` grows, since the
    // vector moves its pointers and not the widgets.
    GridItem& ref = *item;
    keep.push_back(std::move(swatch));
    keep.push_back(std::move(item));
    return ref;
}

// Translates the widget's own origin into the coordinates of `root`, so the result does not depend
// on where `root` sits in its window.
Gdk::Rectangle boxIn(Gtk::Widget& widget, Gtk::Widget& root) {
    int x = 0;
    int y = 0;
    widget.translate_coordinates(root, 0, 0, x, y);
    return {x, y, widget.get_allocated_width(), widget.get_allocated_height()};
}

TEST_F(ChartsUiTest, GridPlacesTilesAtTheLowestFreePlaceAndMatchesItsGolden) {
    // Declared ahead of the grid, so the tiles it refers to are destroyed after it.
    std::vector<std::unique_ptr<Gtk::Widget>> keep;
    // 8 columns of 24 with gaps of 8 (stride 32) in 248 px.
    Grid grid(8, 8, 8);
    // A span of n columns is n * 24 + (n - 1) * 8 wide: 248 for 8, 120 for 4 and 56 for 2. The
    // last two tiles give a row count, which sets their height by the same sum instead of the
    // swatch's 0.
    std::vector<GridItem*> items{
        &tile(keep, 0xFF4CAF50, 40, 8),   &tile(keep, 0xFF2196F3, 30, 4),
        &tile(keep, 0xFFFFC107, 70, 4),   &tile(keep, 0xFFE91E63, 30, 4),
        &tile(keep, 0xFF9C27B0, 0, 2, 2), &tile(keep, 0xFF00BCD4, 0, 2, 1),
    };
    for (GridItem* item : items) {
        grid.add(*item);
    }
    Gtk::OffscreenWindow window;
    window.set_default_size(248, -1);
    window.add(grid);
    window.show_all();
    ASSERT_TRUE(uitest::runUntil([&] { return grid.get_allocated_width() == 248; }));
    uitest::settle();

    struct Expected {
        int x, y, width, height;
    };
    // The first tile fills the width and ends at 40, so the next two start at 48. The left one
    // ends at 78 and the right one at 118, so the fourth goes left at 86. It ends at 116, which
    // puts the last two at 124, side by side at x = 0 and 64.
    const Expected expected[] = {
        {0, 0, 248, 40},  {0, 48, 120, 30}, {128, 48, 120, 70},
        {0, 86, 120, 30}, {0, 124, 56, 56}, {64, 124, 56, 24},
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        const Gdk::Rectangle box = boxIn(*items[i], grid);
        EXPECT_EQ(box.get_x(), expected[i].x);
        EXPECT_EQ(box.get_y(), expected[i].y);
        EXPECT_EQ(box.get_width(), expected[i].width);
        EXPECT_EQ(box.get_height(), expected[i].height);
    }
    // The lowest tile ends at 124 + 56 = 180; no gap is added below it.
    EXPECT_EQ(grid.get_allocated_height(), 180);
    EXPECT_FALSE(grid.hasOverflow());
    EXPECT_EQ(grid.parentDataOf(*items[4])->mainAxisExtent, std::optional<double>(56));
    EXPECT_EQ(grid.parentDataOf(*items[4])->toString(),
              "crossAxisCellCount=2; mainAxisCellCount=2;");
    expectGolden(grid, "grid_tiles");

    // New cells on an item lay the grid out again; so does a new column count.
    items[5]->setCellCounts(4, 1);
    uitest::settle();
    ASSERT_TRUE(uitest::runUntil([&] { return items[5]->get_allocated_width() == 120; }));
    // Columns 2-3 end at 124 and 4-7 at 126, too far apart to be level: the lowest run of four
    // free columns is 2-5, at 126.
    EXPECT_EQ(boxIn(*items[5], grid).get_x(), 64);
    EXPECT_EQ(boxIn(*items[5], grid).get_y(), 126);
    grid.setCrossAxisCount(4);
    // With 4 columns this tile's span of 4 is the whole width, so it grows from 120 to 248.
    ASSERT_TRUE(uitest::runUntil([&] { return items[1]->get_allocated_width() == 248; }));

    // Given less height than it needs, the grid clips its children to itself.
    Gtk::Allocation low = grid.get_allocation();
    low.set_height(50);
    // Allocated directly, past the window's own layout. The first two tiles alone need 40 + 8 + 30
    // = 78 px, more than the 50 given.
    grid.size_allocate(low);
    EXPECT_TRUE(grid.hasOverflow());
}

TEST_F(ChartsUiTest, GridKeepsLongEmojiAndRightToLeftTextsAndBadSpecsInsideItsColumns) {
    struct Row {
        const char* name;
        std::string text;
        int columns;
        double spacing;
    };
    const Row rows[] = {
        {"10,000 characters", std::string(10000, 'W'), 2, 8},
        {"emoji sequences",
         "\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1FA\U0001F1E6 \U0001F44D\U0001F3FD", 2,
         8},
        {"right-to-left text", "\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 abc", 2, 8},
        {"no columns and spacing that is not a number", "text", 0, kNaN},
        {"negative columns and spacing", "text", -4, -30},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Grid grid(row.columns, row.spacing, row.spacing);
        Gtk::Label label(row.text);
        // Without ellipsizing, a label's minimum width is that of its whole text, and 10,000
        // characters would push the column far beyond the window.
        label.set_ellipsize(Pango::ELLIPSIZE_END);
        GridItem item(label, 1);
        Swatch other(0xFF2196F3, -1, 20);
        GridItem second(other, 1);
        grid.add(item);
        grid.add(second);
        Gtk::OffscreenWindow window;
        window.set_default_size(200, -1);
        window.add(grid);
        window.show_all();
        // At least 200, not exactly: the content may ask for more than the window's default, so
        // the checks below use the width really allocated.
        ASSERT_TRUE(uitest::runUntil([&] { return grid.get_allocated_width() >= 200; }));
        uitest::settle();
        const int width = grid.get_allocated_width();
        for (GridItem* child : {&item, &second}) {
            const Gdk::Rectangle box = boxIn(*child, grid);
            EXPECT_GE(box.get_x(), 0);
            EXPECT_GE(box.get_y(), 0);
            EXPECT_LE(box.get_x() + box.get_width(), width);
            EXPECT_GE(box.get_height(), 0);
        }
        // Column counts of 0 and -4 must come out as at least one, or there would be no column to
        // place a tile in.
        EXPECT_GE(grid.crossAxisCount(), 1);
        // The second tile alone is 20 px high, so a lower grid would have lost it.
        EXPECT_GE(grid.get_allocated_height(), 20);
        EXPECT_EQ(drawStatus(grid), CAIRO_STATUS_SUCCESS);
    }
}

}  // namespace
}  // namespace vostrel::widgets
