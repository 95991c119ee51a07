/*
 * Places tiles by tracking how far down the grid is filled and giving each tile the lowest level
 * that holds it. layoutGrid keeps that height per equal column: child by child it asks gridOrigin
 * for a place, then raises the covered columns. packDisplayOrder does the same for measured items
 * on a Skyline, calling skylineNextOffset and then skylineOccupy, so a place depends on the items
 * before it. moveDisplayOrder only reorders a list of indices.
 */
#include "app/widgets/grid_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vostrel::widgets {

namespace {

// NaN and infinity become 0 too, so one bad spacing or measured height cannot spread into the
// offsets of later tiles.
double nonNegative(double v) {
    return std::isfinite(v) && v > 0 ? v : 0;
}

std::string countText(const std::optional<int>& count) {
    return count ? std::to_string(*count) : "null";
}

// Level within the tolerance: `a` is not above `b` by the tolerance or more.
bool notAbove(double a, double b) {
    // A difference of exactly 1 still counts as level, since the tolerance lies just above 1: 41
    // is not above 40, but 42 is.
    return !(a >= b && a - b >= kGridTolerance);
}

}  // namespace

std::string GridParentData::toString() const {
    return "crossAxisCellCount=" + countText(crossAxisCellCount) +
           "; mainAxisCellCount=" + countText(mainAxisCellCount) + ";";
}

GridOrigin gridOrigin(const std::vector<double>& columnHeights, int span) {
    const int n = static_cast<int>(columnHeights.size());
    if (n == 0) {
        return {};
    }
    span = std::clamp(span, 1, n);
    GridOrigin best{0, std::numeric_limits<double>::infinity()};
    // Each column height is tried as the level c. With heights {100, 40, 40} and span 2, level 100
    // first gives column 0; level 40 then resets the run at column 0, counts columns 1 and 2, and
    // the result is {1, 40}.
    for (int i = 0; i < n; ++i) {
        const double c = columnHeights[i];
        // Only a level lower than the best by the tolerance can win, so the leftmost of equal
        // levels stays.
        if (c > best.mainAxisOffset || !(best.mainAxisOffset - c >= kGridTolerance)) {
            continue;
        }
        int run = 0;
        int start = 0;
        // Ends at the first full run, or once the n - j columns left cannot complete one.
        for (int j = 0; run < span && j < n && n - j >= span - run; ++j) {
            if (!notAbove(columnHeights[j], c)) {
                run = 0;
                start = j + 1;
            } else if (++run == span) {
                best = {start, c};
            }
        }
    }
    // Every level is at least as high as itself, so the highest column always holds a run; only
    // heights that are not numbers leave none.
    if (!std::isfinite(best.mainAxisOffset)) {
        double top = 0;
        for (double h : columnHeights) {
            if (std::isfinite(h)) {
                top = std::max(top, h);
            }
        }
        best = {0, top};
    }
    return best;
}

GridLayout layoutGrid(const GridShape& shape, const std::vector<GridParentData>& children,
                      const GridConstraints& constraints,
                      const std::function<double(std::size_t, double)>& heightForWidth) {
    const int n = std::max(1, shape.crossAxisCount);
    const double width = nonNegative(constraints.maxWidth);
    // A negative gap would lay tiles over each other.
    const double mainSpacing = nonNegative(shape.mainAxisSpacing);
    const double crossSpacing = nonNegative(shape.crossAxisSpacing);
    // One column plus the gap after it; the added crossSpacing stands in for the gap the last
    // column lacks. Width 320, spacing 10 and 3 columns give 110: columns start at 0, 110 and 220,
    // and a span of 2 is 2 * 110 - 10 = 210 wide.
    const double stride = (crossSpacing + width) / n;

    GridLayout layout;
    layout.children.reserve(children.size());
    layout.mainAxisExtents.reserve(children.size());
    std::vector<double> columns(n, 0.0);
    for (std::size_t index = 0; index < children.size(); ++index) {
        const GridParentData& data = children[index];
        const int span = std::clamp(data.crossAxisCellCount.value_or(1), 1, n);
        const double childWidth = nonNegative(span * stride - crossSpacing);
        double childHeight = 0;
        std::optional<double> extent;
        if (data.mainAxisCellCount) {
            // Rows are measured with the column stride. mainSpacing comes off here and is added
            // again to the columns below, so unless the height is held at 0, a tile of 2 rows
            // advances them by 2 * stride.
            childHeight = nonNegative(*data.mainAxisCellCount * stride - mainSpacing);
            extent = childHeight;
        } else if (heightForWidth) {
            childHeight = nonNegative(heightForWidth(index, childWidth));
        }
        const GridOrigin origin = gridOrigin(columns, span);
        layout.children.push_back(
            {{origin.crossAxisIndex * stride, origin.mainAxisOffset}, {childWidth, childHeight}});
        layout.mainAxisExtents.push_back(extent);
        for (int c = origin.crossAxisIndex; c < origin.crossAxisIndex + span; ++c) {
            // Every covered column rises to the tile's bottom, including ones that were lower, so
            // space left above a wide tile is not offered again.
            columns[c] = origin.mainAxisOffset + childHeight + mainSpacing;
        }
    }
    layout.needed = {width, *std::max_element(columns.begin(), columns.end()) - mainSpacing};
    auto hold = [](double v, double lo, double hi) {
        lo = nonNegative(lo);
        // A NaN maximum, or one below the minimum, gives way to the minimum, which keeps the
        // std::clamp bounds in order; an infinite maximum sets no limit.
        hi = std::isnan(hi) ? lo : std::max(lo, hi);
        return std::clamp(v, lo, hi);
    };
    layout.size = {hold(layout.needed.width, constraints.minWidth, constraints.maxWidth),
                   hold(layout.needed.height, constraints.minHeight, constraints.maxHeight)};
    layout.hasOverflow = !(layout.size == layout.needed);
    return layout;
}

// dragIndex has to be the entry at targetIndex, because that slot is overwritten and its value
// would otherwise be lost. Moving 3 from position 3 to 1 in {0, 1, 2, 3} gives {0, 3, 1, 2}.
std::vector<int> moveDisplayOrder(const std::vector<int>& order, int targetIndex, int position,
                                  int dragIndex) {
    const int n = static_cast<int>(order.size());
    if (targetIndex < 0 || targetIndex >= n || position < 0 || position >= n ||
        position == targetIndex) {
        return order;
    }
    std::vector<int> next = order;
    next[position] = dragIndex;
    if (position < targetIndex) {
        for (int i = position + 1; i <= targetIndex; ++i) {
            next[i] = order[i - 1];
        }
    } else {
        for (int i = targetIndex; i < position; ++i) {
            next[i] = order[i + 1];
        }
    }
    return next;
}

GridOffset skylineNextOffset(const Skyline& skyline, GridSize size, double gridWidth) {
    const double w = size.width;
    GridOffset best{0, std::numeric_limits<double>::infinity()};
    // Each point's y is tried as the level. On {(100, 50), (300, 0)} with gridWidth 300, an item
    // 150 wide first fits at {0, 50}; level 0 then starts at x 100, finds 200 free and gives {100,
    // 0}. An item 250 wide would pass the right edge from 100, so {0, 50} stays.
    for (const GridOffset& point : skyline) {
        const double c = point.y;
        if (c > best.y || !(best.y - c >= kGridTolerance)) {
            continue;
        }
        double start = 0;
        double run = 0;
        for (std::size_t i = 0; run < w && i < skyline.size(); ++i) {
            if (start + w - gridWidth >= kGridTolerance) {
                break;
            }
            const GridOffset& stretch = skyline[i];
            if (!notAbove(stretch.y, c)) {
                run = 0;
                start = stretch.x;
            } else {
                run = stretch.x - start;
                if (run > w || std::abs(run - w) < kGridTolerance) {
                    best = {start, c};
                }
            }
        }
    }
    if (!std::isfinite(best.y)) {
        // Wider than the grid: under everything, at the left edge.
        double bottom = 0;
        for (const GridOffset& point : skyline) {
            bottom = std::max(bottom, point.y);
        }
        best = {0, bottom};
    }
    return best;
}

void skylineOccupy(Skyline& skyline, GridOffset place, GridSize size, GridSize gridSize,
                   double mainAxisSpacing, double crossAxisSpacing) {
    if (skyline.empty()) {
        return;
    }
    const double right = std::min(place.x + size.width + crossAxisSpacing, gridSize.width);
    const double bottom = std::min(place.y + size.height + mainAxisSpacing, gridSize.height);
    auto firstAtOrAfter = [&](double x) {
        auto it = std::find_if(skyline.begin(), skyline.end(),
                               [x](const GridOffset& p) { return p.x >= x; });
        return static_cast<std::size_t>(it - skyline.begin());
    };
    // On {(110, 60), (220, 60), (300, 0)}, an item reaching from 110 to 300 and down to 120 gives
    // j = 0 and k = 2: point 2 becomes (300, 120), point 1 is erased, and (110, 60) stays as the
    // border on the left.
    const std::size_t j = firstAtOrAfter(place.x);
    std::size_t k = firstAtOrAfter(right);
    if (k == skyline.size()) {
        // Past the grid's right edge (only with a grid narrower than its skyline): the last
        // stretch takes it.
        k = skyline.size() - 1;
    }
    // The stretch that reaches past the item's left edge now ends there and keeps its level. With
    // j == k the item lies within one stretch, whose end must stay.
    if (j != k && j < skyline.size() && skyline[j].x != place.x) {
        skyline[j].x = place.x;
    }
    if (skyline[k].x == right) {
        skyline[k] = {right, bottom};
    } else {
        // The old point k still ends what remains to the right of the item, and the indices below
        // k used by the erase stay valid.
        skyline.insert(skyline.begin() + static_cast<std::ptrdiff_t>(k), {right, bottom});
    }
    if (j + 1 < k) {
        skyline.erase(skyline.begin() + static_cast<std::ptrdiff_t>(j + 1),
                      skyline.begin() + static_cast<std::ptrdiff_t>(k));
    }
}

std::vector<GridOffset> packDisplayOrder(const std::vector<GridSize>& itemSizes,
                                         const std::vector<int>& displayOrder, GridSize gridSize,
                                         double mainAxisSpacing, double crossAxisSpacing) {
    mainAxisSpacing = nonNegative(mainAxisSpacing);
    crossAxisSpacing = nonNegative(crossAxisSpacing);
    Skyline skyline{{gridSize.width, 0}};
    std::vector<GridOffset> places;
    places.reserve(displayOrder.size());
    for (int item : displayOrder) {
        // An index outside itemSizes counts as an empty size but still gets a place, so places
        // stays parallel to displayOrder.
        const GridSize size = item >= 0 && static_cast<std::size_t>(item) < itemSizes.size()
                                  ? itemSizes[item]
                                  : GridSize{};
        const GridOffset place = skylineNextOffset(skyline, size, gridSize.width);
        places.push_back(place);
        skylineOccupy(skyline, place, size, gridSize, mainAxisSpacing, crossAxisSpacing);
    }
    return places;
}

}  // namespace vostrel::widgets
