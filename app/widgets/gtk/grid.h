#pragma once
// The staggered grid:
// - Grid: a fixed number of equal columns; children of different spans and heights are placed in
//   list order, each at the lowest free place (leftmost of equal ones), so short tiles fill the
//   gaps beside tall ones. Top to bottom and left to right, always. A child states its cells
//   through GridItem; any other child spans one column at its own height. The grid asks for the
//   height its children need at its width; given another height, it clips them to itself.
// - GridItem: holds one child and its cells: columns spanned and, optionally, rows spanned (a
//   row is as high as a column's stride); without rows the child takes the height it asks for.
// Children are taken as with Gtk::Container::add: a managed child goes with the grid, one its
// caller owns is only taken out. Main thread only.

#include <gtkmm/bin.h>
#include <gtkmm/container.h>

#include <optional>
#include <vector>

#include "app/widgets/grid_layout.h"

namespace vostrel::widgets {

class GridItem : public Gtk::Bin {
  public:
    explicit GridItem(int crossAxisCellCount = 1,
                      std::optional<int> mainAxisCellCount = std::nullopt);
    GridItem(Gtk::Widget& child, int crossAxisCellCount,
             std::optional<int> mainAxisCellCount = std::nullopt);

    int crossAxisCellCount() const { return crossAxisCellCount_; }
    std::optional<int> mainAxisCellCount() const { return mainAxisCellCount_; }
    // New cells; the grid holding the item lays out again when they differ.
    void setCellCounts(int crossAxisCellCount, std::optional<int> mainAxisCellCount);

  private:
    int crossAxisCellCount_;
    std::optional<int> mainAxisCellCount_;
};

class Grid : public Gtk::Container {
  public:
    // A column count below 1 counts as 1.
    explicit Grid(int crossAxisCount, double mainAxisSpacing = 0, double crossAxisSpacing = 0);
    ~Grid() override;

    int crossAxisCount() const { return shape_.crossAxisCount; }
    double mainAxisSpacing() const { return shape_.mainAxisSpacing; }
    double crossAxisSpacing() const { return shape_.crossAxisSpacing; }
    // Each lays out again only when the value differs (a spacing that is not a number always
    // differs).
    void setCrossAxisCount(int count);
    void setMainAxisSpacing(double spacing);
    void setCrossAxisSpacing(double spacing);

    // The children in list order.
    std::vector<Gtk::Widget*> children() const;
    // What the grid keeps on `child` (nullptr for a widget that is not its child).
    const GridParentData* parentDataOf(const Gtk::Widget& child) const;
    // Set when the allocated height differs from the height the children need.
    bool hasOverflow() const { return hasOverflow_; }
    // Takes the cells of a GridItem child again (GridItem::setCellCounts calls it).
    void applyParentData(GridItem& item);
    // Lays the shown children out for `width` with their natural heights, in a box `height`
    // high (any height when negative); hidden children get empty boxes.
    GridLayout layoutFor(double width, double height) const;

  protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    void get_preferred_width_for_height_vfunc(int height, int& minimum,
                                              int& natural) const override;
    void on_size_allocate(Gtk::Allocation& allocation) override;
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
    void on_add(Gtk::Widget* child) override;
    void on_remove(Gtk::Widget* child) override;
    GType child_type_vfunc() const override;

  private:
    struct Child {
        Gtk::Widget* widget;
        GridParentData data;
    };

    GridShape shape_;
    std::vector<Child> children_;
    bool hasOverflow_ = false;
};

}  // namespace vostrel::widgets
