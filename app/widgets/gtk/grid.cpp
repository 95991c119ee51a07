/*
 * Connects the toolkit-free layoutGrid to GTK's size negotiation. children_ holds the list order
 * and, for each child, the cells it asked for and the place it last got. Size requests and
 * allocation both go through layoutFor, so the height asked for and the places given come from the
 * same computation. Changes to the shape, the cells or the list queue a resize; the allocation
 * that follows stores the offsets and the overflow flag, and drawing relies on that flag.
 */
#include "app/widgets/gtk/grid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/widgets/gtk/reparent.h"

namespace vostrel::widgets {

namespace {

// Rounds up to whole pixels, forgiving tiny floating-point excess: 100.0000000001 gives 100, not
// 101, while 100.2 gives 101. Negative, infinite and not-a-number values give 0, which also keeps
// the cast to int away from non-finite input.
int ceilPixels(double v) {
    return std::isfinite(v) && v > 0 ? static_cast<int>(std::ceil(v - 1e-9)) : 0;
}

}  // namespace

GridItem::GridItem(int crossAxisCellCount, std::optional<int> mainAxisCellCount)
    : crossAxisCellCount_(crossAxisCellCount), mainAxisCellCount_(mainAxisCellCount) {}

GridItem::GridItem(Gtk::Widget& child, int crossAxisCellCount, std::optional<int> mainAxisCellCount)
    : GridItem(crossAxisCellCount, mainAxisCellCount) {
    add(child);
}

void GridItem::setCellCounts(int crossAxisCellCount, std::optional<int> mainAxisCellCount) {
    crossAxisCellCount_ = crossAxisCellCount;
    mainAxisCellCount_ = mainAxisCellCount;
    // An item outside a Grid only stores the counts; Grid::on_add reads them when the item is
    // added.
    if (auto* grid = dynamic_cast<Grid*>(get_parent())) {
        grid->applyParentData(*this);
    }
}

Grid::Grid(int crossAxisCount, double mainAxisSpacing, double crossAxisSpacing)
    : shape_{std::max(1, crossAxisCount), mainAxisSpacing, crossAxisSpacing} {
    // Without a window of its own the grid shares its parent's, which is why on_size_allocate adds
    // the grid's own x and y to each child's place.
    set_has_window(false);
    set_redraw_on_allocate(false);
    set_name("grid");
}

Grid::~Grid() {
    // Let go of what is left while this is still a Grid: a grid deleted from code (not
    // destroyed by its parent, which destroys the children first) takes its managed children
    // with it.
    while (!children_.empty()) {
        // The loop ends only if each dropChild takes its entry out of children_, as on_remove
        // does.
        dropChild(*this, *children_.back().widget);
    }
}

void Grid::setCrossAxisCount(int count) {
    // Clamping before comparing means that setting 0 on a grid of one column changes nothing and
    // queues no resize.
    count = std::max(1, count);
    if (count != shape_.crossAxisCount) {
        shape_.crossAxisCount = count;
        queue_resize();
    }
}

void Grid::setMainAxisSpacing(double spacing) {
    if (!(spacing == shape_.mainAxisSpacing)) {
        shape_.mainAxisSpacing = spacing;
        queue_resize();
    }
}

void Grid::setCrossAxisSpacing(double spacing) {
    if (!(spacing == shape_.crossAxisSpacing)) {
        shape_.crossAxisSpacing = spacing;
        queue_resize();
    }
}

std::vector<Gtk::Widget*> Grid::children() const {
    std::vector<Gtk::Widget*> list;
    for (const Child& child : children_) {
        list.push_back(child.widget);
    }
    return list;
}

// The result points into children_, so it must not be kept across adding or removing a child. Its
// offset and extent date from the last allocation.
const GridParentData* Grid::parentDataOf(const Gtk::Widget& widget) const {
    for (const Child& child : children_) {
        if (child.widget == &widget) {
            return &child.data;
        }
    }
    return nullptr;
}

// Copies the item's current cells into its entry and queues a resize only if one of them changed.
// An item that is not in the list is ignored.
void Grid::applyParentData(GridItem& item) {
    for (Child& child : children_) {
        if (child.widget != &item) {
            continue;
        }
        bool changed = false;
        if (child.data.crossAxisCellCount != item.crossAxisCellCount()) {
            child.data.crossAxisCellCount = item.crossAxisCellCount();
            changed = true;
        }
        if (child.data.mainAxisCellCount != item.mainAxisCellCount()) {
            child.data.mainAxisCellCount = item.mainAxisCellCount();
            changed = true;
        }
        if (changed) {
            queue_resize();
        }
        return;
    }
}

GridLayout Grid::layoutFor(double width, double height) const {
    // The width is fixed by passing it as both limits; the height is unbounded unless a height of
    // 0 or more fixes it too.
    GridConstraints constraints{width, width, 0, std::numeric_limits<double>::infinity()};
    if (height >= 0) {
        constraints.minHeight = constraints.maxHeight = height;
    }
    // Hidden children take no place: only the shown ones are laid out.
    std::vector<std::size_t> shown;
    std::vector<GridParentData> data;
    for (std::size_t i = 0; i < children_.size(); ++i) {
        if (children_[i].widget->get_visible()) {
            shown.push_back(i);
            data.push_back(children_[i].data);
        }
    }
    // layoutGrid sees only the shown children, so its indexes count those and go through shown to
    // reach children_. The width is floored so that the child is measured no wider than the pixels
    // it later gets: measured too wide, wrapped text could need more height than its box has.
    GridLayout packed =
        layoutGrid(shape_, data, constraints, [this, &shown](std::size_t index, double w) {
            int minimum = 0;
            int natural = 0;
            children_[shown[index]].widget->get_preferred_height_for_width(
                std::max(0, static_cast<int>(std::floor(w))), minimum, natural);
            return static_cast<double>(std::max(minimum, natural));
        });
    GridLayout layout = packed;
    // Spreads the packed results back to list positions. With the second of three children hidden,
    // shown is {0, 2}, so packed.children[1] goes to layout.children[2] and entry 1 stays empty.
    // Callers can therefore index the result like children_.
    layout.children.assign(children_.size(), {});
    layout.mainAxisExtents.assign(children_.size(), std::nullopt);
    for (std::size_t k = 0; k < shown.size(); ++k) {
        layout.children[shown[k]] = packed.children[k];
        layout.mainAxisExtents[shown[k]] = packed.mainAxisExtents[k];
    }
    return layout;
}

Gtk::SizeRequestMode Grid::get_request_mode_vfunc() const {
    return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void Grid::get_preferred_width_vfunc(int& minimum, int& natural) const {
    // Wide enough that each child gets its own minimum (and natural) width in its span.
    const int n = shape_.crossAxisCount;
    const double gap = std::isfinite(shape_.crossAxisSpacing) ? shape_.crossAxisSpacing : 0;
    double least = 0;
    double wanted = 0;
    for (const Child& child : children_) {
        if (!child.widget->get_visible()) {
            continue;
        }
        int childMinimum = 0;
        int childNatural = 0;
        child.widget->get_preferred_width(childMinimum, childNatural);
        // A span outside the grid is brought into 1 to n, which also rules out division by zero
        // below.
        const int span = std::clamp(child.data.crossAxisCellCount.value_or(1), 1, n);
        // Solves for the grid width at which the span is as wide as the child. With 4 columns, a
        // gap of 8 and a child of 100 spanning 2, it is (100 + 8) * 4 / 2 - 8 = 208; back again, a
        // stride of (208 + 8) / 4 = 54 gives 2 * 54 - 8 = 100.
        least = std::max(least, (childMinimum + gap) * n / span - gap);
        wanted = std::max(wanted, (childNatural + gap) * n / span - gap);
    }
    minimum = ceilPixels(least);
    natural = std::max(minimum, ceilPixels(wanted));
}

void Grid::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
    minimum = natural = ceilPixels(layoutFor(width, -1).needed.height);
}

void Grid::get_preferred_height_vfunc(int& minimum, int& natural) const {
    int minimumWidth = 0;
    int naturalWidth = 0;
    get_preferred_width_vfunc(minimumWidth, naturalWidth);
    // With no width given, the height is the one needed at the natural width.
    get_preferred_height_for_width_vfunc(naturalWidth, minimum, natural);
}

void Grid::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
    get_preferred_width_vfunc(minimum, natural);
}

void Grid::on_size_allocate(Gtk::Allocation& allocation) {
    set_allocation(allocation);
    const GridLayout layout = layoutFor(allocation.get_width(), allocation.get_height());
    // Uses the same rounding as the height request, so an allocation of just the requested height
    // does not count as overflow.
    hasOverflow_ = ceilPixels(layout.needed.height) != allocation.get_height();
    for (std::size_t i = 0; i < children_.size(); ++i) {
        Gtk::Widget& child = *children_[i].widget;
        // Stored before the visibility check, so a hidden child's old place is replaced by an
        // empty one.
        children_[i].data.offset = layout.children[i].offset;
        children_[i].data.mainAxisExtent = layout.mainAxisExtents[i];
        if (!child.get_visible()) {
            continue;
        }
        const GridChildBox& box = layout.children[i];
        // Edges are rounded rather than sizes, so neighbours that touch still touch: edges at 0,
        // 33.33, 66.67 and 100 become 0, 33, 67 and 100, with widths of 33, 34 and 33.
        const int x0 = static_cast<int>(std::lround(box.offset.x));
        const int y0 = static_cast<int>(std::lround(box.offset.y));
        const int x1 = static_cast<int>(std::lround(box.offset.x + box.size.width));
        const int y1 = static_cast<int>(std::lround(box.offset.y + box.size.height));
        // The child is asked its size first, as GTK wants before an allocation.
        int minimum = 0;
        int natural = 0;
        child.get_preferred_width(minimum, natural);
        child.get_preferred_height_for_width(std::max(0, x1 - x0), minimum, natural);
        Gtk::Allocation box1(allocation.get_x() + x0, allocation.get_y() + y0, std::max(0, x1 - x0),
                             std::max(0, y1 - y0));
        child.size_allocate(box1);
    }
}

bool Grid::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    if (hasOverflow_) {
        cr->save();
        cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
        cr->clip();
    }
    for (const Child& child : children_) {
        propagate_draw(*child.widget, cr);
    }
    if (hasOverflow_) {
        cr->restore();
    }
    return false;
}

void Grid::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
    // A copy: the callback may remove the child.
    const auto list = children();
    for (Gtk::Widget* child : list) {
        callback(child->gobj(), data);
    }
}

void Grid::on_add(Gtk::Widget* child) {
    Child entry{child, {}};
    if (auto* item = dynamic_cast<GridItem*>(child)) {
        // The cells are copied here; later changes arrive through applyParentData. A child that is
        // not a GridItem keeps the defaults of GridParentData.
        entry.data.crossAxisCellCount = item->crossAxisCellCount();
        entry.data.mainAxisCellCount = item->mainAxisCellCount();
    }
    children_.push_back(entry);
    child->set_parent(*this);
    queue_resize();
}

void Grid::on_remove(Gtk::Widget* child) {
    auto it = std::find_if(children_.begin(), children_.end(),
                           [child](const Child& entry) { return entry.widget == child; });
    if (it == children_.end()) {
        return;
    }
    // Read before unparent, which drops the grid's reference and may end the child's life. A
    // hidden child took no place, so its removal needs no new layout.
    const bool visible = child->get_visible();
    children_.erase(it);
    child->unparent();
    if (visible) {
        queue_resize();
    }
}

GType Grid::child_type_vfunc() const {
    return Gtk::Widget::get_type();
}

}  // namespace vostrel::widgets
