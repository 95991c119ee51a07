#pragma once
// LazyListView: a vertical scrolling list whose rows exist as widgets only in and near the
// visible area, so a page of hundreds of rows costs what its first screen costs.
// - Rows from a builder are built when they come into view (and, between frames, when they come
//   near it) and dropped when they go far; what a row shows must therefore come from the
//   screen's state, not from the widget. The builder is not called while the list is not shown.
// - Rows handed in ready-made are attached near the visible area and detached, kept whole, when
//   far; the list holds them for its lifetime.
// Heights not known up front (a hint, or the size a row requests) count at an estimate until the
// row is first laid out; the scroll extent follows, and what is on screen stays in place. Keyboard
// focus moves row by row, also into rows not built yet; the focused row is kept and scrolled into
// view. The content ends with 16 of padding. Main thread only.

#include <gtkmm/adjustment.h>
#include <gtkmm/container.h>
#include <gtkmm/scrolledwindow.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/widgets/list_model.h"

namespace vostrel::widgets {

class LazyListView : public Gtk::ScrolledWindow {
  public:
    // Builds the row at an index: a Gtk::make_managed widget the list owns, or nullptr for none.
    using Builder = std::function<Gtk::Widget*(std::size_t)>;
    // The row's height when known without building it.
    using HeightHint = std::function<std::optional<double>(std::size_t)>;

    LazyListView(std::size_t count, Builder build, HeightHint heightOf = {});
    // Exactly these views (null ones left out).
    explicit LazyListView(const std::vector<Gtk::Widget*>& views);

    std::size_t count() const;
    // The row's widget while it is attached, else nullptr.
    Gtk::Widget* rowWidget(std::size_t index) const;
    // The indices of the attached rows, in order.
    std::vector<std::size_t> attachedRows() const;
    const ListExtents& extents() const;
    // Scrolls at once, without animation, so that the row's top edge is at the top of the visible
    // area, as far as the content scrolls; kept so while the rows above it get their real heights,
    // until the list is scrolled otherwise.
    void scrollToRow(std::size_t index);
    // Lays each row out `shift(index)` pixels below its place (rows standing aside while another
    // one is carried over them; none by default), from now on and on every later layout.
    void setRowShift(std::function<double(std::size_t)> shift);
    // What the shift gives has changed: the attached rows move to their shifted places.
    void shiftChanged();
    // The widget the rows lie in: the whole list's height, moved by the scroll.
    Gtk::Widget& content();

  protected:
    void on_size_allocate(Gtk::Allocation& allocation) override;

  private:
    class Column;
    void setUp();
    Column* column_ = nullptr;
};

}  // namespace vostrel::widgets
