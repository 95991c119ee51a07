// The staggered grid's layout and the edit grid's reordering and packing.

#include "app/widgets/grid_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vostrel::widgets {
namespace {

constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Leaving out the rows leaves the count empty, and the layout then asks its callback for the
// child's height.
GridParentData item(int columns, std::optional<int> rows = std::nullopt) {
    GridParentData data;
    data.crossAxisCellCount = columns;
    data.mainAxisCellCount = rows;
    return data;
}

// The minimum equals the maximum on both axes, so the grid must take exactly this size, whatever
// its children need.
GridConstraints tight(double width, double height) {
    return {width, width, height, height};
}

// The width is fixed and the height is free from 0 to infinity, so the grid can become as high as
// its children need.
GridConstraints widthOnly(double width) {
    return {width, width, 0, kInfinity};
}

TEST(GridOriginTest, FindsTheLowestFreeRunLeftmostFirstWithinTheTolerance) {
    struct Row {
        const char* name;
        std::vector<double> heights;
        int span;
        GridOrigin expected;
    };
    // In the first row both low columns are one wide, so a span of 2 has to go up to level 100,
    // where the run starts at column 0. Columns at 10 and 10.5 count as level, and the origin
    // takes the height of the run's first column. A span of 7 on three columns is cut to 3 and
    // lies on the highest of them, at 40.
    const Row rows[] = {
        {"a gap between two high columns is too narrow", {0, 100, 0, 100}, 2, {0, 100}},
        {"two free columns after a high one", {100, 0, 0}, 2, {1, 0}},
        {"heights within the tolerance are level (lower first)", {10, 10.5}, 2, {0, 10}},
        {"heights within the tolerance are level (higher first)", {10.5, 10}, 2, {0, 10.5}},
        {"a one-column child takes the lowest column", {30, 20, 10, 10}, 1, {2, 10}},
        {"a span wider than the grid spans all columns", {5, 40, 0}, 7, {0, 40}},
        {"a span below one counts as one", {8, 3}, 0, {1, 3}},
        {"columns that are not numbers do not stop a run", {kNotANumber, 4}, 1, {0, 4}},
        {"no columns", {}, 2, {0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(gridOrigin(row.heights, row.span), row.expected);
    }
}

// A width of 72 on 2 columns makes cells of 36 x 36. After the first two children the columns end
// at 72 and 36, so the third goes under the second, at (36, 36).
TEST(GridLayoutTest, PlacesEachChildAtTheLowestFreePlaceInListOrder) {
    // Three children on 2 columns in a 72 x 72 box, the first 1 x 2 cells.
    GridLayout layout =
        layoutGrid({2, 0, 0}, {item(1, 2), item(1, 1), item(1, 1)}, tight(72, 72), nullptr);
    // The layout got no height callback (nullptr), which works because all three children state
    // their row counts.
    ASSERT_EQ(layout.children.size(), 3u);
    EXPECT_EQ(layout.children[0].offset, (GridOffset{0, 0}));
    EXPECT_EQ(layout.children[0].size, (GridSize{36, 72}));
    EXPECT_EQ(layout.children[1].offset, (GridOffset{36, 0}));
    EXPECT_EQ(layout.children[1].size, (GridSize{36, 36}));
    EXPECT_EQ(layout.children[2].offset, (GridOffset{36, 36}));
    EXPECT_EQ(layout.children[2].size, (GridSize{36, 36}));
    // A child with a row count has its height worked out from the cells: 2 rows of 36 give 72.
    EXPECT_EQ(layout.mainAxisExtents[0], std::optional<double>(72));
    EXPECT_EQ(layout.size, (GridSize{72, 72}));
    EXPECT_FALSE(layout.hasOverflow);
}

TEST(GridLayoutTest, ChildrenWithoutARowCountTakeTheHeightTheyAskForAtTheirWidth) {
    // 8 columns of 50 with gaps of 16 (stride 66): a full-width tile, two half tiles of different
    // heights, then a half tile that fills the gap under the shorter one.
    std::vector<double> asked;
    // The heights are looked up by the child's index in the list, so the callback must be given
    // that index and not a column or a row.
    const double heights[] = {100, 80, 140, 50};
    GridLayout layout = layoutGrid({8, 16, 16}, {item(8), item(4), item(4), item(4)},
                                   widthOnly(512), [&](std::size_t index, double width) {
                                       // Recording the widths shows that each child is asked once,
                                       // in list order, and already with its final width.
                                       asked.push_back(width);
                                       return heights[index];
                                   });
    // Eight columns and seven gaps make 8 * 50 + 7 * 16 = 512. A half tile has four columns and
    // three gaps: 200 + 48 = 248.
    EXPECT_EQ(asked, (std::vector<double>{512, 248, 248, 248}));
    // The full-width tile is 100 high and a gap of 16 follows, so the next tiles start at 116. The
    // right half begins after four strides of 66, at 264.
    EXPECT_EQ(layout.children[1].offset, (GridOffset{0, 116}));
    EXPECT_EQ(layout.children[2].offset, (GridOffset{264, 116}));
    // The left half ends at 116 + 80 + 16 = 212 and the right half at 116 + 140 + 16 = 272, so the
    // last tile goes to the left.
    EXPECT_EQ(layout.children[3].offset, (GridOffset{0, 212}));
    // Without a row count there is no height derived from cells, and the entry stays empty even
    // though the child was measured.
    EXPECT_EQ(layout.mainAxisExtents[1], std::nullopt);
    // The tallest column is the left half at 212 + 50 + 16; the last gap is not part of the grid.
    EXPECT_EQ(layout.size, (GridSize{512, 262}));
    EXPECT_FALSE(layout.hasOverflow);
}

TEST(GridLayoutTest, FlagsOverflowExactlyWhenTheConstraintsCutTheNeededSize) {
    struct Row {
        const char* name;
        GridConstraints constraints;
        double height;
        bool overflow;
    };
    // The child covers 2 x 2 cells of 50 and needs 100. In the box of 130 the final height also
    // differs from the needed one, but nothing is cut off, so a plain comparison for inequality
    // would set the flag wrongly.
    const Row rows[] = {
        {"room for all of it", widthOnly(100), 100, false},
        {"a box lower than the children", tight(100, 60), 60, true},
        {"a box higher than the children", tight(100, 130), 130, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GridLayout layout = layoutGrid({2, 0, 0}, {item(2, 2)}, row.constraints, nullptr);
        // The needed height stays at 100 in all three rows: the constraints change the final size
        // and not this record of what the children take up.
        EXPECT_EQ(layout.needed.height, 100);
        EXPECT_EQ(layout.size.height, row.height);
        EXPECT_EQ(layout.hasOverflow, row.overflow);
    }
}

TEST(GridLayoutTest, BadSpecsAndSizesStillGiveFiniteBoxesThatAreNotNegative) {
    struct Row {
        const char* name;
        GridShape shape;
        std::vector<GridParentData> children;
        GridConstraints constraints;
        double childHeight;
    };
    // An unbounded width cannot be divided into columns, and NaN or infinite spacings would spread
    // into each offset computed from them. The checks below ask for finite numbers and not for
    // particular ones.
    const Row rows[] = {
        {"no columns", {0, 4, 4}, {item(1), item(3)}, widthOnly(90), 10},
        {"negative columns", {-3, 4, 4}, {item(2)}, widthOnly(90), 10},
        {"spacings that are not numbers",
         {2, kNotANumber, kInfinity},
         {item(1), item(1, 2)},
         widthOnly(90),
         10},
        {"negative cell counts", {2, 0, 0}, {item(-2, -1), item(0)}, widthOnly(90), 10},
        {"a child asking for no number", {2, 0, 0}, {item(1)}, widthOnly(90), kNotANumber},
        {"a child asking for a negative height", {2, 0, 0}, {item(1)}, widthOnly(90), -40},
        {"no width", {2, 0, 0}, {item(1)}, widthOnly(0), 10},
        {"a negative width", {2, 8, 8}, {item(1)}, widthOnly(-50), 10},
        {"an unbounded width", {2, 0, 0}, {item(1)}, {0, kInfinity, 0, kInfinity}, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const double asked = row.childHeight;
        // The same height is returned for each child without a row count. The child made by
        // item(1, 2) has one, so its height comes from the cells.
        GridLayout layout = layoutGrid(row.shape, row.children, row.constraints,
                                       [asked](std::size_t, double) { return asked; });
        ASSERT_EQ(layout.children.size(), row.children.size());
        for (const GridChildBox& box : layout.children) {
            EXPECT_TRUE(std::isfinite(box.offset.x) && std::isfinite(box.offset.y));
            // Sizes must not be negative as well as being finite; for offsets the test asks only
            // that they are finite.
            EXPECT_TRUE(std::isfinite(box.size.width) && box.size.width >= 0);
            EXPECT_TRUE(std::isfinite(box.size.height) && box.size.height >= 0);
        }
        EXPECT_TRUE(std::isfinite(layout.size.width) && layout.size.width >= 0);
        EXPECT_TRUE(std::isfinite(layout.size.height) && layout.size.height >= 0);
    }
}

TEST(GridParentDataTest, TextFormNamesBothCounts) {
    EXPECT_EQ(item(4, 2).toString(), "crossAxisCellCount=4; mainAxisCellCount=2;");
    // A count that was not set is printed as null, so it can be told from a count of 0.
    EXPECT_EQ(GridParentData{}.toString(), "crossAxisCellCount=null; mainAxisCellCount=null;");
}

TEST(DisplayOrderTest, TheDraggedItemMovesToTheHoveredPositionAndTheOthersCloseUp) {
    const std::vector<int> identity{0, 1, 2, 3, 4};
    struct Row {
        const char* name;
        std::vector<int> order;
        int targetIndex;
        int position;
        int dragIndex;
        std::vector<int> expected;
    };
    // The dragged item is taken out and put back at the hovered position of the shortened list.
    // For the second hover, removing 3 from {3, 0, 1, 2, 4} leaves {0, 1, 2, 4}, and position 2
    // gives {0, 1, 3, 2, 4}. Position 5 in a list of five, or a target of -1, leaves the order
    // alone.
    const Row rows[] = {
        {"item 3 onto the first tile", identity, 3, 0, 3, {3, 0, 1, 2, 4}},
        {"item 0 onto the last tile", identity, 0, 4, 0, {1, 2, 3, 4, 0}},
        {"a second hover continues from the first", {3, 0, 1, 2, 4}, 0, 2, 3, {0, 1, 3, 2, 4}},
        {"resting on the target itself", identity, 2, 2, 2, identity},
        {"a position outside the order", identity, 1, 5, 1, identity},
        {"no target", identity, -1, 2, 1, identity},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(moveDisplayOrder(row.order, row.targetIndex, row.position, row.dragIndex),
                  row.expected);
    }
}

TEST(SkylineTest, PlacesAtTheLowestLevelWithARunWideEnoughLeftmostFirst) {
    struct Row {
        const char* name;
        Skyline skyline;
        GridSize size;
        GridOffset expected;
    };
    // Each stretch is given by its right edge and its height. {{100, 80}, {200, 0}} is 80 high
    // from 0 to 100 and free from 100 to 200, so a box 100 wide goes to (100, 0). A gap 50 wide is
    // too narrow, which lifts the box to level 80.
    const Row rows[] = {
        {"an empty grid", {{200, 0}}, {100, 40}, {0, 0}},
        {"beside a taller stretch", {{100, 80}, {200, 0}}, {100, 40}, {100, 0}},
        {"the low gap is too narrow", {{50, 0}, {200, 80}}, {100, 40}, {0, 80}},
        {"a run short of the width by less than the tolerance fits",
         {{99.5, 0}, {200, 60}},
         {100, 40},
         {0, 0}},
        {"wider than the grid goes under everything", {{100, 30}, {200, 70}}, {300, 40}, {0, 70}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(skylineNextOffset(row.skyline, row.size, 200), row.expected);
    }
}

// Two separate routines must agree here: the layout works in columns and the packer in measured
// widths. If they drifted apart, tiles would jump between the normal grid and the edit grid.
TEST(SkylineTest, PackingInShownOrderMatchesTheGridLayoutOfTheSameTiles) {
    // A dashboard: 8 columns, gaps of 16, tiles of spans 8 and 4 with different heights.
    const GridShape shape{8, 16, 16};
    const std::vector<GridParentData> tiles{item(8), item(4), item(4), item(4),
                                            item(8), item(4), item(4)};
    const double heights[] = {120, 90, 150, 70, 60, 100, 100};
    const GridLayout layout =
        layoutGrid(shape, tiles, widthOnly(512), [&](std::size_t i, double) { return heights[i]; });
    std::vector<GridSize> sizes;
    std::vector<int> order;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        // The packer gets the sizes that the layout arrived at and the plain list order, so a
        // difference in the places can come only from how the two choose them.
        sizes.push_back(layout.children[i].size);
        order.push_back(static_cast<int>(i));
    }
    // The gaps are passed separately because the sizes do not include them. The fifth tile spans
    // the full width and must clear both halves, 328 on the left and 302 on the right, so it
    // starts at 328.
    const auto places = packDisplayOrder(sizes, order, layout.size, 16, 16);
    ASSERT_EQ(places.size(), tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(places[i].x, layout.children[i].offset.x, 1e-9);
        EXPECT_NEAR(places[i].y, layout.children[i].offset.y, 1e-9);
    }
}

TEST(SkylineTest, PackingAReorderedListMovesTheTilesToTheirNewPlaces) {
    // Two columns of 100: A (short), B (tall), C (short).
    const std::vector<GridSize> sizes{{100, 50}, {100, 100}, {100, 50}};
    const GridSize grid{200, 150};
    // A reaches down to 50 and B to 100, so C goes under A on the left.
    EXPECT_EQ(packDisplayOrder(sizes, {0, 1, 2}, grid, 0, 0),
              (std::vector<GridOffset>{{0, 0}, {100, 0}, {0, 50}}));
    // The results follow the shown order and not the list of sizes: the first entry is the place
    // of B. With B on the left, A and then C stack on the right.
    EXPECT_EQ(packDisplayOrder(sizes, {1, 0, 2}, grid, 0, 0),
              (std::vector<GridOffset>{{0, 0}, {100, 0}, {100, 50}}));
    // An index without a measured size packs as an empty box instead of reading past the list.
    EXPECT_EQ(packDisplayOrder(sizes, {0, 7}, grid, 0, 0).size(), 2u);
}

}  // namespace
}  // namespace vostrel::widgets
