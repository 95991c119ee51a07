#include "app/widgets/gtk/list_view.h"

#include <algorithm>
#include <cmath>

namespace vostrel::widgets {

namespace {

constexpr int kBottomPadding = 16;
// A frame builds only the rows it shows; between frames the rows this far (a share of the
// viewport, at least the minimum) above and below the visible area are built ahead, and rows
// are dropped only past twice that, so a scroll seldom waits for a row.
constexpr double kBuildMarginShare = 0.5;
constexpr double kMinBuildMargin = 120;
// How many rows a focus move looks through for one that takes focus.
constexpr std::size_t kFocusSearch = 64;

}  // namespace

// The list's content: lays out the attached rows at their places in the whole list, attaches and
// drops them as the view scrolls, and reports the whole list's height.
class LazyListView::Column : public Gtk::Container {
  public:
    Column(std::size_t count, Builder build, const HeightHint& heightOf)
        : build_(std::move(build)), extents_(count) {
        if (heightOf) {
            for (std::size_t i = 0; i < count; ++i) {
                if (std::optional<double> height = heightOf(i)) {
                    extents_.setHeight(i, *height);
                }
            }
        }
        init();
    }

    explicit Column(const std::vector<Gtk::Widget*>& views) {
        for (Gtk::Widget* view : views) {
            if (view != nullptr) {
                kept_.push_back(view);
            }
        }
        extents_ = ListExtents(kept_.size());
        shownOnce_.assign(kept_.size(), false);
        destroyHandlers_.assign(kept_.size(), 0);
        for (std::size_t i = 0; i < kept_.size(); ++i) {
            GtkWidget* view = kept_[i]->gobj();
            g_object_ref_sink(view);
            destroyHandlers_[i] =
                g_signal_connect(view, "destroy", G_CALLBACK(&Column::keptDestroyed), this);
            // A row's requested height is its height unless its content asks for more.
            int width = -1;
            int height = -1;
            kept_[i]->get_size_request(width, height);
            if (height >= 0) {
                extents_.setHeight(i, height);
            }
        }
        init();
    }

    ~Column() override {
        valueChanged_.disconnect();
        resizeLater_.disconnect();
        refreshLater_.disconnect();
        buildAhead_.disconnect();
        const auto attached = attached_;
        attached_.clear();
        for (const auto& [index, widget] : attached) {
            widget->unparent();
        }
        for (std::size_t i = 0; i < kept_.size(); ++i) {
            if (kept_[i] != nullptr) {
                g_signal_handler_disconnect(kept_[i]->gobj(), destroyHandlers_[i]);
                g_object_unref(kept_[i]->gobj());
            }
        }
    }

    void bind(Glib::RefPtr<Gtk::Adjustment> adjustment) {
        adjustment_ = std::move(adjustment);
        valueChanged_ = adjustment_->signal_value_changed().connect([this] { scrolled(); });
    }

    std::size_t count() const { return extents_.count(); }
    const ListExtents& extents() const { return extents_; }

    Gtk::Widget* rowWidget(std::size_t index) const {
        auto found = attached_.find(index);
        return found != attached_.end() ? found->second : nullptr;
    }

    std::vector<std::size_t> attachedRows() const {
        std::vector<std::size_t> rows;
        for (const auto& entry : attached_) {
            rows.push_back(entry.first);
        }
        return rows;
    }

    void scrollToRow(std::size_t index) {
        if (count() == 0) {
            return;
        }
        target_ = std::min(index, count() - 1);
        setOffset(extents_.topAlignedOffset(*target_, scrollRoom()));
        refresh();
    }

    void setRowShift(std::function<double(std::size_t)> shift) {
        shift_ = std::move(shift);
        shiftChanged();
    }

    void shiftChanged() {
        refresh();
        queue_draw();
    }

  protected:
    GType child_type_vfunc() const override { return G_TYPE_NONE; }

    void forall_vfunc(gboolean, GtkCallback callback, gpointer data) override {
        // The callback may remove the child (a destroy).
        std::vector<Gtk::Widget*> rows;
        rows.reserve(attached_.size());
        for (const auto& entry : attached_) {
            rows.push_back(entry.second);
        }
        for (Gtk::Widget* row : rows) {
            callback(row->gobj(), data);
        }
    }

    void on_add(Gtk::Widget*) override {}

    // A row removed from outside (a destroy): it is gone from the list.
    void on_remove(Gtk::Widget* widget) override {
        std::optional<std::size_t> index = indexOf(widget);
        if (!index) {
            return;
        }
        attached_.erase(*index);
        widget->unparent();
        if (!kept_.empty()) {
            forget(*index);
        }
        queue_resize();
    }

    Gtk::SizeRequestMode get_request_mode_vfunc() const override {
        return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
    }

    void get_preferred_width_vfunc(int& minimum, int& natural) const override {
        minimum = 0;
        natural = 0;
        for (const auto& entry : attached_) {
            if (entry.second->get_visible()) {
                int min = 0;
                int nat = 0;
                entry.second->get_preferred_width(min, nat);
                minimum = std::max(minimum, min);
                natural = std::max(natural, nat);
            }
        }
    }

    void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
        get_preferred_width_vfunc(minimum, natural);
    }

    void get_preferred_height_for_width_vfunc(int width, int& minimum,
                                              int& natural) const override {
        measure(width);
        reported_ = static_cast<int>(std::ceil(extents_.extent()));
        minimum = reported_;
        natural = reported_;
    }

    void get_preferred_height_vfunc(int& minimum, int& natural) const override {
        int width = width_;
        if (width <= 0) {
            int min = 0;
            get_preferred_width_vfunc(min, width);
        }
        get_preferred_height_for_width_vfunc(width, minimum, natural);
    }

    void on_size_allocate(Gtk::Allocation& allocation) override {
        set_allocation(allocation);
        width_ = allocation.get_width();
        layRows(0);
        anchor_ = anchorAt(offset());
        buildAheadLater();
        if (extentChanged() && !resizeLater_) {
            // The view hears of it once this layout is over.
            resizeLater_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &Column::resizeNow));
        }
    }

    // Shown again: the view may have moved meanwhile.
    void on_map() override {
        Gtk::Container::on_map();
        if (!covered(0)) {
            refresh();
        }
        buildAheadLater();
    }

    void on_unmap() override {
        refreshLater_.disconnect();
        buildAhead_.disconnect();
        Gtk::Container::on_unmap();
    }

    bool on_focus(Gtk::DirectionType direction) override {
        int step = 0;
        if (direction == Gtk::DIR_TAB_FORWARD || direction == Gtk::DIR_DOWN) {
            step = 1;
        } else if (direction == Gtk::DIR_TAB_BACKWARD || direction == Gtk::DIR_UP) {
            step = -1;
        }
        Gtk::Widget* current = get_focus_child();
        std::optional<std::size_t> at = current != nullptr ? indexOf(current) : std::nullopt;
        // Within the row first (a control inside it).
        if (current != nullptr && current->child_focus(direction)) {
            return true;
        }
        if (step == 0 || count() == 0) {
            return false;
        }
        std::size_t next = 0;
        if (at) {
            if ((step < 0 && *at == 0) || (step > 0 && *at + 1 >= count())) {
                return false;
            }
            next = step > 0 ? *at + 1 : *at - 1;
        } else {
            // Coming in: the first or the last row in view.
            ListExtents::Range shown = extents_.rowsIn(offset(), page(), 0);
            if (shown.empty()) {
                shown = {0, count()};
            }
            next = step > 0 ? shown.first : shown.last - 1;
        }
        for (std::size_t tried = 0; tried < kFocusSearch; ++tried) {
            Gtk::Widget* row = attach(next);
            if (row != nullptr && row->child_focus(direction)) {
                return true;
            }
            if ((step < 0 && next == 0) || (step > 0 && next + 1 >= count())) {
                break;
            }
            next = step > 0 ? next + 1 : next - 1;
        }
        return false;
    }

    void on_set_focus_child(Gtk::Widget* widget) override {
        Gtk::Container::on_set_focus_child(widget);
        if (widget == nullptr || allocating_) {
            return;
        }
        if (std::optional<std::size_t> index = indexOf(widget)) {
            target_.reset();
            setOffset(extents_.revealOffset(*index, offset(), page()));
            anchor_ = anchorAt(offset());
            refresh();
        }
    }

  private:
    struct Anchor {
        std::size_t row = 0;
        double inset = 0;
    };

    void init() {
        set_has_window(false);
        set_redraw_on_allocate(false);
        set_name("list_view_content");
    }

    double offset() const { return adjustment_ ? adjustment_->get_value() : 0; }
    double page() const { return adjustment_ ? adjustment_->get_page_size() : 0; }
    // The viewport less the padding below the last row: how far the rows themselves scroll.
    double scrollRoom() const { return std::max(0.0, page() - kBottomPadding); }

    // Whether the whole list's height differs from what the view was told (rows laid out for the
    // first time, or the view's extent stretched to scroll before it heard of them).
    bool extentChanged() {
        const bool changed =
            static_cast<int>(std::ceil(extents_.extent())) != reported_ || stretched_;
        stretched_ = false;
        return changed;
    }

    Anchor anchorAt(double at) const {
        const std::size_t row = extents_.rowAt(at);
        return {row, at - extents_.rowTop(row)};
    }

    // Moves the view without counting it as the user's scroll.
    void setOffset(double value) {
        if (!adjustment_ || std::abs(value - offset()) < 0.5) {
            return;
        }
        // The extent may have grown in this layout before the view heard of it.
        const double upper = extents_.extent() + kBottomPadding;
        if (adjustment_->get_upper() < upper) {
            adjustment_->set_upper(upper);
            stretched_ = true;
        }
        settingOffset_ = true;
        adjustment_->set_value(value);
        settingOffset_ = false;
    }

    void scrolled() {
        if (settingOffset_) {
            return;
        }
        // The view clamping its offset to a new extent is no scroll of the user's: the row asked
        // for, or the one on top, is put back in place in the layout that follows.
        if (!outerAllocating_) {
            target_.reset();
            anchor_ = anchorAt(offset());
        }
        if (!covered(0)) {
            refresh(0);
        }
        buildAheadLater();
    }

    // Lays the rows out for where the view stands now. Here and now, not in a new layout of the
    // whole content: that would redraw all of it, where a scroll alone moves what is drawn. Rows
    // are never attached while a layout runs above (GTK would not hear of later changes); then
    // this waits for it to end.
    void refresh(double margin = 0) {
        if (width_ < 0) {
            return;  // the first layout lays them out
        }
        if (outerAllocating_ || allocating_) {
            if (!refreshLater_) {
                refreshLater_ = Glib::signal_idle().connect(
                    sigc::mem_fun(*this, &Column::refreshNow), Glib::PRIORITY_HIGH_IDLE);
            }
            return;
        }
        layRows(margin);
        anchor_ = anchorAt(offset());
        if (extentChanged()) {
            queue_resize();
        }
    }

    // Builds the rows near the view once the frame is drawn.
    void buildAheadLater() {
        if (buildAhead_ || covered(buildMargin(page()))) {
            return;
        }
        buildAhead_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &Column::buildAheadNow));
    }

    // The deferred steps (idle callbacks, tied to this widget's life); none runs for a list that
    // is no longer shown, whose screen and state may be gone.
    bool resizeNow() {
        queue_resize();
        return false;
    }
    bool refreshNow() {
        if (get_mapped()) {
            refresh();
        }
        return false;
    }
    bool buildAheadNow() {
        if (get_mapped()) {
            refresh(buildMargin(page()));
        }
        return false;
    }

    // Whether every row within `margin` of the view is attached.
    bool covered(double margin) const {
        const double view = page();
        if (view <= 0) {
            return true;
        }
        const ListExtents::Range wanted = extents_.rowsIn(offset(), view, margin);
        for (std::size_t i = wanted.first; i < wanted.last; ++i) {
            if (attached_.count(i) == 0 && (build_ || (i < kept_.size() && kept_[i] != nullptr))) {
                return false;
            }
        }
        return true;
    }

    static double buildMargin(double view) {
        return std::max(kMinBuildMargin, view * kBuildMarginShare);
    }

    // The row asked to be on top, or the row on top before heights changed, stays where it was.
    void keepInPlace() {
        if (page() <= 0) {
            return;
        }
        const double wanted = target_ ? extents_.topAlignedOffset(*target_, scrollRoom())
                                      : extents_.rowTop(anchor_.row) + anchor_.inset;
        setOffset(std::clamp(wanted, 0.0, extents_.maxOffset(scrollRoom())));
    }

    // Attaches the rows near the view, drops the far ones and places the attached ones. Rows
    // coming in may have other heights than counted: what is on screen stays in place, and the
    // window is looked at again, a few times at most.
    void layRows(double margin) {
        allocating_ = true;
        for (int pass = 0; pass < 3; ++pass) {
            const bool changed = measure(width_);
            keepInPlace();
            const bool added = updateWindow(margin);
            if (!changed && !added) {
                break;
            }
        }
        measure(width_);
        const Gtk::Allocation whole = get_allocation();
        for (const auto& [index, widget] : attached_) {
            if (!widget->get_visible()) {
                continue;
            }
            const double shift = shift_ ? shift_(index) : 0;
            const int top = static_cast<int>(
                std::lround(extents_.rowTop(index) + (std::isfinite(shift) ? shift : 0)));
            const int height = static_cast<int>(std::lround(extents_.height(index)));
            Gtk::Allocation place(whole.get_x(), whole.get_y() + top, width_, height);
            widget->size_allocate(place);
        }
        allocating_ = false;
    }

    // Attaches the rows within `margin` of the view and drops those far from it; whether any
    // came.
    bool updateWindow(double margin) {
        const double view = page();
        if (view <= 0) {
            return false;
        }
        const ListExtents::Range wanted = extents_.rowsIn(offset(), view, margin);
        const ListExtents::Range kept = extents_.rowsIn(offset(), view, 2 * buildMargin(view));
        const std::optional<std::size_t> focused =
            get_focus_child() != nullptr ? indexOf(get_focus_child()) : std::nullopt;
        std::vector<std::size_t> far;
        for (const auto& entry : attached_) {
            if (!kept.contains(entry.first) && entry.first != focused) {
                far.push_back(entry.first);
            }
        }
        for (std::size_t index : far) {
            detach(index);
        }
        bool added = false;
        for (std::size_t i = wanted.first; i < wanted.last; ++i) {
            if (attached_.count(i) == 0 && attach(i) != nullptr) {
                added = true;
            }
        }
        return added;
    }

    Gtk::Widget* attach(std::size_t index) {
        if (Gtk::Widget* there = rowWidget(index)) {
            return there;
        }
        Gtk::Widget* row = nullptr;
        if (!build_) {
            row = index < kept_.size() ? kept_[index] : nullptr;
            if (row != nullptr && !shownOnce_[index]) {
                shownOnce_[index] = true;
                row->show_all();
            }
        } else if (index < count()) {
            row = build_(index);
            if (row != nullptr) {
                row->show_all();
            }
        }
        if (row == nullptr) {
            extents_.setHeight(index, 0);
            return nullptr;
        }
        attached_[index] = row;
        row->set_parent(*this);
        return row;
    }

    // Built rows go (the list held the only reference); handed-in rows stay with the list.
    void detach(std::size_t index) {
        auto found = attached_.find(index);
        if (found == attached_.end()) {
            return;
        }
        Gtk::Widget* row = found->second;
        attached_.erase(found);
        row->unparent();
    }

    // A handed-in row that went away: the list lets go of it.
    void forget(std::size_t index) {
        if (index >= kept_.size() || kept_[index] == nullptr) {
            return;
        }
        GtkWidget* view = kept_[index]->gobj();
        kept_[index] = nullptr;
        g_signal_handler_disconnect(view, destroyHandlers_[index]);
        extents_.setHeight(index, 0);
        g_object_unref(view);
    }

    static void keptDestroyed(GtkWidget* view, gpointer self) {
        auto* column = static_cast<Column*>(self);
        for (std::size_t i = 0; i < column->kept_.size(); ++i) {
            if (column->kept_[i] != nullptr && column->kept_[i]->gobj() == view) {
                column->forget(i);
                column->queue_resize();
                return;
            }
        }
    }

    std::optional<std::size_t> indexOf(const Gtk::Widget* widget) const {
        for (const auto& entry : attached_) {
            if (entry.second == widget) {
                return entry.first;
            }
        }
        return std::nullopt;
    }

    // Takes the attached rows' heights at `width`; whether any changed.
    bool measure(int width) const {
        bool changed = false;
        for (const auto& [index, widget] : attached_) {
            int natural = 0;
            if (widget->get_visible()) {
                int minimum = 0;
                widget->get_preferred_height_for_width(std::max(width, 0), minimum, natural);
            }
            changed = extents_.setHeight(index, natural) || changed;
        }
        return changed;
    }

    Builder build_;
    std::function<double(std::size_t)> shift_;
    std::vector<Gtk::Widget*> kept_;
    std::vector<bool> shownOnce_;
    std::vector<gulong> destroyHandlers_;
    mutable ListExtents extents_;
    std::map<std::size_t, Gtk::Widget*> attached_;
    Glib::RefPtr<Gtk::Adjustment> adjustment_;
    sigc::connection valueChanged_;
    sigc::connection resizeLater_;
    sigc::connection refreshLater_;
    sigc::connection buildAhead_;
    std::optional<std::size_t> target_;
    Anchor anchor_;
    bool settingOffset_ = false;
    bool stretched_ = false;
    bool allocating_ = false;

  public:
    // Set while the list view above is being laid out.
    bool outerAllocating_ = false;

  private:
    int width_ = -1;
    mutable int reported_ = -1;
};

LazyListView::LazyListView(std::size_t count, Builder build, HeightHint heightOf)
    : column_(Gtk::make_managed<Column>(count, std::move(build), heightOf)) {
    setUp();
}

LazyListView::LazyListView(const std::vector<Gtk::Widget*>& views)
    : column_(Gtk::make_managed<Column>(views)) {
    setUp();
}

void LazyListView::setUp() {
    set_name("list_view");
    set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    column_->set_margin_bottom(kBottomPadding);
    add(*column_);
    column_->bind(get_vadjustment());
}

void LazyListView::on_size_allocate(Gtk::Allocation& allocation) {
    column_->outerAllocating_ = true;
    Gtk::ScrolledWindow::on_size_allocate(allocation);
    column_->outerAllocating_ = false;
}

std::size_t LazyListView::count() const {
    return column_->count();
}

Gtk::Widget* LazyListView::rowWidget(std::size_t index) const {
    return column_->rowWidget(index);
}

std::vector<std::size_t> LazyListView::attachedRows() const {
    return column_->attachedRows();
}

const ListExtents& LazyListView::extents() const {
    return column_->extents();
}

void LazyListView::scrollToRow(std::size_t index) {
    column_->scrollToRow(index);
}

void LazyListView::setRowShift(std::function<double(std::size_t)> shift) {
    column_->setRowShift(std::move(shift));
}

void LazyListView::shiftChanged() {
    column_->shiftChanged();
}

Gtk::Widget& LazyListView::content() {
    return *column_;
}

}  // namespace vostrel::widgets
