#pragma once
// What list rows and their editors decide, without GTK: which value a radio press or a switch
// tap hands on, which option is the selected one, how a section is laid out, and the editing
// steps of the list and map editor pages (add, edit, delete, reorder, uniqueness). Pure
// functions; thread-safe.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vostrel::widgets {

// The value a radio row hands on when its radio is pressed: none when it was the selected one
// (the radio can be un-toggled), else its own value.
template <class T>
std::optional<T> radioPressValue(const T& value, const std::optional<T>& groupValue) {
    if (groupValue && *groupValue == value) {
        return std::nullopt;
    }
    return value;
}

// The index of the first option equal to `value`, or none.
template <class T>
std::optional<std::size_t> selectedOptionIndex(const std::vector<T>& options,
                                               const std::optional<T>& value) {
    if (!value) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i] == *value) {
            return i;
        }
    }
    return std::nullopt;
}

// Where a scroll view showing content `contentHeight` high in a viewport `viewportHeight` high
// stands so that a row whose top lies at `rowTop` is at the top, as far as the content scrolls.
double scrollOffsetToShow(double rowTop, double contentHeight, double viewportHeight);

// The rows of a long scrolling list by height: where each row starts, how high the whole list
// is, which rows lie in or near the visible area for a scroll offset, and where to scroll to
// show a row. A row whose height is not known yet counts at the estimate until it is set.
// Negative, NaN and infinite heights and offsets count as 0.
class ListExtents {
  public:
    // The rows [first, last).
    struct Range {
        std::size_t first = 0;
        std::size_t last = 0;
        bool empty() const { return first >= last; }
        bool contains(std::size_t row) const { return row >= first && row < last; }
        bool operator==(const Range&) const = default;
    };

    static constexpr double kEstimatedRowHeight = 56;

    explicit ListExtents(std::size_t count = 0, double estimate = kEstimatedRowHeight);

    std::size_t count() const { return heights_.size(); }
    // Whether the row's height was set, not estimated.
    bool known(std::size_t row) const { return row < known_.size() && known_[row]; }
    // Sets the row's height; returns whether anything changed. Rows past the end are ignored.
    bool setHeight(std::size_t row, double height);
    double height(std::size_t row) const;
    // The row's top edge; count() gives the extent.
    double rowTop(std::size_t row) const;
    double extent() const;
    // The row whose span holds `offset` (a row of height 0 holds none); the last row past the
    // end, 0 for an empty list.
    std::size_t rowAt(double offset) const;
    // The rows that overlap [offset - margin, offset + viewport + margin).
    Range rowsIn(double offset, double viewport, double margin) const;
    // The furthest the list scrolls in a viewport `viewport` high.
    double maxOffset(double viewport) const;
    // The offset that puts the row's top at the top of the viewport, as far as the list scrolls.
    double topAlignedOffset(std::size_t row, double viewport) const;
    // The offset nearest `offset` that shows the whole row (its top when it is higher than the
    // viewport).
    double revealOffset(std::size_t row, double offset, double viewport) const;

  private:
    void settle() const;
    std::vector<double> heights_;
    std::vector<bool> known_;
    // tops_[i] is the top of row i, tops_[count] the extent; valid below dirtyFrom_.
    mutable std::vector<double> tops_;
    mutable std::size_t dirtyFrom_ = 0;
};

// One slot of a section: its header, a row (by index) or a divider between two rows.
struct SectionSlot {
    enum class Kind { header, row, divider };
    Kind kind = Kind::row;
    std::size_t row = 0;
    bool operator==(const SectionSlot&) const = default;
};
// A header when there are rows and a title, then the rows with a divider between each two.
std::vector<SectionSlot> sectionLayout(std::size_t rows, const std::optional<std::string>& title);

// Moves the item at `from` to `to` counted before the removal (the reorderable list's
// convention): at `to` - 1 when moving down, at `to` otherwise. Out-of-range indices leave the
// list as it is.
template <class T>
std::vector<T> reorderedItems(std::vector<T> items, std::size_t from, std::size_t to) {
    if (from >= items.size() || to > items.size()) {
        return items;
    }
    T moved = std::move(items[from]);
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(from));
    const std::size_t at = from < to ? to - 1 : to;
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
    return items;
}

// A row lifted out of a reorderable list and carried along it. The gap is the place the row
// would take if dropped now, counted in the list without it (0 .. count - 1).
//
// The gap for the lifted row's top edge at `liftedTop` (in the list's coordinates) among the
// first `count` rows of `rows`: the lifted row passes another row once its top edge passes the
// middle of that row as the row would stand with the lifted one taken out. `from` out of range
// gives 0.
std::size_t reorderGap(const ListExtents& rows, std::size_t count, std::size_t from,
                       double liftedTop);
// How far a row other than the lifted one stands from its place while the gap is at `gap`: the
// rows between the lifted row's place and the gap move by its height towards its place. The
// lifted row itself and the rows outside that stretch stay (0).
double reorderDisplacement(std::size_t row, std::size_t from, std::size_t gap, double liftedHeight);
// The drop of the row lifted at `from` into the gap, as the move that reorderedItems takes:
// the target counted before the removal.
std::size_t reorderTarget(std::size_t from, std::size_t gap);

// The list editor's steps; each gives the new list to hand back.
std::vector<std::string> listWithAdded(std::vector<std::string> items, std::string text);
// Replaces the first item equal to `edited`; unchanged when there is none.
std::vector<std::string> listWithEdited(std::vector<std::string> items, const std::string& edited,
                                        std::string text);
// Removes the first item equal to `deleted`.
std::vector<std::string> listWithDeleted(std::vector<std::string> items,
                                         const std::string& deleted);
// A text is accepted when no item equals it, or it equals the item being edited.
bool listAccepts(const std::vector<std::string>& items, const std::string& text,
                 const std::optional<std::string>& editing);

// A map of text to text in insertion order.
using MapEntries = std::vector<std::pair<std::string, std::string>>;
MapEntries mapWithAdded(MapEntries entries, std::pair<std::string, std::string> entry);
// Replaces the first entry whose key is `editedKey` (keeping its place).
MapEntries mapWithEdited(MapEntries entries, const std::string& editedKey,
                         std::pair<std::string, std::string> entry);
// Removes the first entry equal to `deleted` in key and value.
MapEntries mapWithDeleted(MapEntries entries, const std::pair<std::string, std::string>& deleted);
// A key is accepted when no entry has it, or it equals the edited entry's key.
bool mapAcceptsKey(const MapEntries& entries, const std::string& key,
                   const std::optional<std::string>& editingKey);
// The entries with one entry per key: a later duplicate key replaces the earlier value in the
// earlier place (what building a map from them keeps).
MapEntries mapFromEntries(const MapEntries& entries);

}  // namespace vostrel::widgets
