/*
 * Works out scroll positions, section layouts, drag reordering and the edits of lists and text
 * maps from plain values. ListExtents keeps the row heights and derives the row tops from them as
 * running sums, brought up to date on the next query from the first changed row on. Lookups by
 * offset are binary searches in those sums, and the scroll targets and the reorder gap build on
 * the same queries. The editing steps take their list by value and return the changed copy.
 */
#include "app/widgets/list_model.h"

#include <algorithm>
#include <cmath>

namespace vostrel::widgets {

double scrollOffsetToShow(double rowTop, double contentHeight, double viewportHeight) {
    if (!std::isfinite(rowTop) || !std::isfinite(contentHeight) || !std::isfinite(viewportHeight)) {
        return 0;
    }
    // With a top of 900, content of 1000 and a viewport of 300 the result is 700, the furthest
    // scroll. Content shorter than the viewport gives 0.
    const double furthest = std::max(0.0, contentHeight - viewportHeight);
    return std::clamp(rowTop, 0.0, furthest);
}

namespace {

double sane(double value) {
    return std::isfinite(value) && value > 0 ? value : 0;
}

}  // namespace

ListExtents::ListExtents(std::size_t count, double estimate)
    : heights_(count, sane(estimate)), known_(count, false), tops_(count + 1, 0) {}

bool ListExtents::setHeight(std::size_t row, double height) {
    if (row >= heights_.size()) {
        return false;
    }
    const double value = sane(height);
    const bool changed = heights_[row] != value;
    // Marked even when the height equals the estimate, since it is now measured; the return value
    // still says that nothing changed.
    known_[row] = true;
    if (changed) {
        heights_[row] = value;
        // The changed row's own top stays valid; only the tops after it move. The minimum keeps an
        // earlier pending change.
        dirtyFrom_ = std::min(dirtyFrom_, row);
    }
    return changed;
}

double ListExtents::height(std::size_t row) const {
    return row < heights_.size() ? heights_[row] : 0;
}

// Brings the running sums up to date; a dirtyFrom_ of count + 1 means that nothing is pending.
// With heights 10, 20, 30 the tops are 0, 10, 30, 60; setting row 1 to 25 rewrites only the last
// two, to 35 and 65.
void ListExtents::settle() const {
    const std::size_t n = heights_.size();
    if (dirtyFrom_ > n) {
        return;
    }
    for (std::size_t i = dirtyFrom_; i < n; ++i) {
        tops_[i + 1] = tops_[i] + heights_[i];
    }
    dirtyFrom_ = n + 1;
}

double ListExtents::rowTop(std::size_t row) const {
    settle();
    return tops_[std::min(row, heights_.size())];
}

double ListExtents::extent() const {
    return rowTop(heights_.size());
}

std::size_t ListExtents::rowAt(double offset) const {
    const std::size_t n = heights_.size();
    if (n == 0) {
        return 0;
    }
    settle();
    const double at = sane(offset);
    // The first row whose bottom lies below `at`; past the end, the last row.
    const auto bottoms = tops_.begin() + 1;
    // The search is for a bottom strictly greater than the offset, so an offset on a border
    // belongs to the lower row and rows of height 0 are skipped: heights 10, 0, 20 have bottoms
    // 10, 10, 30, and offset 10 gives row 2.
    const auto found = std::upper_bound(bottoms, bottoms + static_cast<std::ptrdiff_t>(n), at);
    return std::min(static_cast<std::size_t>(found - bottoms), n - 1);
}

ListExtents::Range ListExtents::rowsIn(double offset, double viewport, double margin) const {
    const std::size_t n = heights_.size();
    const double start = std::max(0.0, sane(offset) - sane(margin));
    const double end = sane(offset) + sane(viewport) + sane(margin);
    if (n == 0 || end <= start) {
        return {};
    }
    settle();
    const std::size_t first = rowAt(start);
    // Rows that start before `end`.
    const auto tops = tops_.begin();
    // With ten rows of 56, offset 100, viewport 100 and no margin, `end` is 200. The first top at
    // or past it is row 4's (224), and row 1 holds 100, so the range is [1, 4).
    const auto past = std::lower_bound(tops, tops + static_cast<std::ptrdiff_t>(n), end);
    // At least one row is kept: a start past the end of the list gives the last row.
    const std::size_t last = std::max(first + 1, static_cast<std::size_t>(past - tops));
    return {first, std::min(last, n)};
}

double ListExtents::maxOffset(double viewport) const {
    return std::max(0.0, extent() - sane(viewport));
}

double ListExtents::topAlignedOffset(std::size_t row, double viewport) const {
    return scrollOffsetToShow(rowTop(row), extent(), sane(viewport));
}

double ListExtents::revealOffset(std::size_t row, double offset, double viewport) const {
    const double top = rowTop(row);
    const double bottom = top + height(row);
    const double view = sane(viewport);
    double target = sane(offset);
    // The order of the two tests matters: the top is checked last, so it wins when the row is
    // higher than the viewport. A row from 100 to 400 in a view of 200 at offset 0 first gives
    // 200, then 100.
    if (bottom > target + view) {
        target = bottom - view;
    }
    if (top < target) {
        target = top;
    }
    return std::clamp(target, 0.0, maxOffset(view));
}

std::vector<SectionSlot> sectionLayout(std::size_t rows, const std::optional<std::string>& title) {
    std::vector<SectionSlot> slots;
    if (rows == 0) {
        return slots;
    }
    // A title that is present but empty still gets its header.
    if (title) {
        slots.push_back({SectionSlot::Kind::header, 0});
    }
    for (std::size_t i = 0; i < rows; ++i) {
        if (i > 0) {
            slots.push_back({SectionSlot::Kind::divider, 0});
        }
        slots.push_back({SectionSlot::Kind::row, i});
    }
    return slots;
}

std::size_t reorderGap(const ListExtents& rows, std::size_t count, std::size_t from,
                       double liftedTop) {
    count = std::min(count, rows.count());
    if (from >= count) {
        return 0;
    }
    if (!std::isfinite(liftedTop)) {
        // Without a usable position the row counts as not moved.
        return from;
    }
    const double lifted = rows.height(from);
    std::size_t gap = 0;
    for (std::size_t row = 0; row < count; ++row) {
        if (row == from) {
            continue;
        }
        // Where the row stands with the lifted one taken out.
        const double top = rows.rowTop(row) - (row > from ? lifted : 0);
        // A top edge exactly on the middle has not passed yet. With rows of 50, row 0 lifted and
        // its top at 30, row 1 would stand at 0 with its middle at 25 and is passed; row 2's
        // middle is at 75, so the gap is 1.
        if (top + rows.height(row) / 2 >= liftedTop) {
            break;
        }
        ++gap;
    }
    return gap;
}

double reorderDisplacement(std::size_t row, std::size_t from, std::size_t gap,
                           double liftedHeight) {
    const double height = sane(liftedHeight);
    // Lifting row 1 to gap 3 moves rows 2 and 3 up; lifting row 3 to gap 1 moves rows 1 and 2
    // down.
    if (row > from && row <= gap) {
        return -height;
    }
    if (row < from && row >= gap) {
        return height;
    }
    return 0;
}

std::size_t reorderTarget(std::size_t from, std::size_t gap) {
    // Moving down, the lifted row still counts among those before the target: from 1 to gap 3
    // gives 4, which reorderedItems turns back into 3. A gap equal to `from` leaves the list as it
    // was.
    return gap > from ? gap + 1 : gap;
}

std::vector<std::string> listWithAdded(std::vector<std::string> items, std::string text) {
    items.push_back(std::move(text));
    return items;
}

std::vector<std::string> listWithEdited(std::vector<std::string> items, const std::string& edited,
                                        std::string text) {
    auto found = std::find(items.begin(), items.end(), edited);
    if (found != items.end()) {
        *found = std::move(text);
    }
    return items;
}

std::vector<std::string> listWithDeleted(std::vector<std::string> items,
                                         const std::string& deleted) {
    auto found = std::find(items.begin(), items.end(), deleted);
    if (found != items.end()) {
        items.erase(found);
    }
    return items;
}

bool listAccepts(const std::vector<std::string>& items, const std::string& text,
                 const std::optional<std::string>& editing) {
    if (editing && *editing == text) {
        return true;
    }
    return std::find(items.begin(), items.end(), text) == items.end();
}

MapEntries mapWithAdded(MapEntries entries, std::pair<std::string, std::string> entry) {
    entries.push_back(std::move(entry));
    // An added key that already exists gives its entry the new value, in the old place.
    return mapFromEntries(entries);
}

MapEntries mapWithEdited(MapEntries entries, const std::string& editedKey,
                         std::pair<std::string, std::string> entry) {
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const auto& held) { return held.first == editedKey; });
    if (found != entries.end()) {
        *found = std::move(entry);
    }
    return mapFromEntries(entries);
}

MapEntries mapWithDeleted(MapEntries entries, const std::pair<std::string, std::string>& deleted) {
    // Key and value must both match, so nothing is removed if the entry's value has changed since.
    auto found = std::find(entries.begin(), entries.end(), deleted);
    if (found != entries.end()) {
        entries.erase(found);
    }
    return entries;
}

bool mapAcceptsKey(const MapEntries& entries, const std::string& key,
                   const std::optional<std::string>& editingKey) {
    if (editingKey && *editingKey == key) {
        return true;
    }
    return std::none_of(entries.begin(), entries.end(),
                        [&](const auto& held) { return held.first == key; });
}

// Searches the result so far for each entry, so the time grows with the square of the count. The
// entries a=1, b=2, a=3 become a=3, b=2.
MapEntries mapFromEntries(const MapEntries& entries) {
    MapEntries map;
    for (const auto& entry : entries) {
        auto found = std::find_if(map.begin(), map.end(),
                                  [&](const auto& held) { return held.first == entry.first; });
        if (found != map.end()) {
            found->second = entry.second;
        } else {
            map.push_back(entry);
        }
    }
    return map;
}

}  // namespace vostrel::widgets
