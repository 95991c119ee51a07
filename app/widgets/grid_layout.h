#pragma once
// Where the staggered grid and the edit grid put their children, without GTK:
// - the grid's layout: children of different spans and heights in equal columns, each at the
//   lowest free place (leftmost of equal ones), short tiles filling the gaps beside tall ones;
// - the edit grid's reordering of its shown positions and its packing of measured items on a
//   skyline.
// Pure functions and values; thread-safe.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vostrel::widgets {

// Two heights (or widths) closer than this count as level.
inline constexpr double kGridTolerance = 1.0000000001;

struct GridOffset {
    double x = 0;
    double y = 0;
    bool operator==(const GridOffset&) const = default;
};

struct GridSize {
    double width = 0;
    double height = 0;
    bool operator==(const GridSize&) const = default;
};

// What the grid keeps on each child.
struct GridParentData {
    GridOffset offset;
    std::optional<int> crossAxisCellCount;  // absent counts as 1
    std::optional<int> mainAxisCellCount;   // absent: the child's own height
    std::optional<double> mainAxisExtent;   // the height given to a child with a row count

    // "crossAxisCellCount=<n>; mainAxisCellCount=<n>;" ("null" for an absent count).
    std::string toString() const;
};

// A column index and the vertical offset a child starts at.
struct GridOrigin {
    int crossAxisIndex = 0;
    double mainAxisOffset = 0;
    bool operator==(const GridOrigin&) const = default;
};

// The lowest level at which `span` neighbouring columns are free, leftmost first. A span below 1
// counts as 1 and one above the column count as all columns; no columns give column 0 at 0.
GridOrigin gridOrigin(const std::vector<double>& columnHeights, int span);

struct GridShape {
    int crossAxisCount = 1;  // below 1 counts as 1
    double mainAxisSpacing = 0;
    double crossAxisSpacing = 0;
};

// The box the grid may take: width and height each between a minimum and a maximum.
struct GridConstraints {
    double minWidth = 0;
    double maxWidth = 0;
    double minHeight = 0;
    double maxHeight = 0;
};

struct GridChildBox {
    GridOffset offset;
    GridSize size;
};

struct GridLayout {
    std::vector<GridChildBox> children;  // in list order
    std::vector<std::optional<double>> mainAxisExtents;
    GridSize needed;  // what the children need
    GridSize size;    // the needed size held to the constraints
    bool hasOverflow = false;
};

// Lays `children` out for `constraints`. A child without a row count is asked its height for its
// width through `heightForWidth(index, width)`. Spacings and sizes that are negative or not finite
// count as 0, so every box is finite and no two overlap.
GridLayout layoutGrid(const GridShape& shape, const std::vector<GridParentData>& children,
                      const GridConstraints& constraints,
                      const std::function<double(std::size_t, double)>& heightForWidth);

// --- The edit grid ---

// The shown order after the dragged item moves from position `targetIndex` to position
// `position`: the entries between shift one step towards the gap it leaves. Positions out of
// range leave the order as it is.
std::vector<int> moveDisplayOrder(const std::vector<int>& order, int targetIndex, int position,
                                  int dragIndex);

// One skyline point: it ends a stretch (from the previous point's x, or 0) occupied up to y.
using Skyline = std::vector<GridOffset>;

// The top-left place for an item of `size` on `skyline` in a grid `gridWidth` wide: the lowest
// level with a free run as wide as the item, leftmost first. An item no run can hold goes to the
// left edge under everything.
GridOffset skylineNextOffset(const Skyline& skyline, GridSize size, double gridWidth);

// Marks the item of `size` placed at `place` as occupied on `skyline` (with the spacings after it,
// held to the grid).
void skylineOccupy(Skyline& skyline, GridOffset place, GridSize size, GridSize gridSize,
                   double mainAxisSpacing, double crossAxisSpacing);

// The place of each shown position when the items (measured sizes `itemSizes`) are packed in
// `displayOrder` into a grid of `gridSize` (negative or non-finite spacings count as 0).
std::vector<GridOffset> packDisplayOrder(const std::vector<GridSize>& itemSizes,
                                         const std::vector<int>& displayOrder, GridSize gridSize,
                                         double mainAxisSpacing, double crossAxisSpacing);

}  // namespace vostrel::widgets
