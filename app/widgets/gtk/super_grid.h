#pragma once
// SuperGrid: the editable form of Grid. It shows a list of GridItems and lets the user rearrange
// them in place: every tile wobbles and carries a delete badge; a tile can be dragged, and while
// it rests on another tile for 600 ms the other tiles glide aside to show where it will land; on
// release it flies to its slot on a spring; a deleted tile shrinks and fades before the others
// close the gap. Every change of the edited list is published: `currentItems` takes it and
// `onSave` runs (once already on creation).
//
// The grid takes all pointer input over itself (tiles do not react while edited) and hit-tests
// tiles and badges where they are drawn. The items handed in are not owned: the caller keeps them
// alive for the grid's lifetime, including deleted ones (they are only taken out of the grid).
// Later changes of the caller's list are not applied; the grid edits its own copy. When the grid
// lies in a scrolled window, dragging a tile past its top or bottom edge scrolls it.
// Animations run on the widget's frame clock unless a test hands in its own ticker provider; the
// hover delay runs on the debouncer given (the process-wide one) under FunctionTag::handleWill.
// Main thread only.

#include <gtkmm/eventbox.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/common/debounce_throttle.h"
#include "app/widgets/grid_layout.h"
#include "app/widgets/gtk/grid.h"
#include "app/widgets/gtk/transform_bin.h"
#include "platform/animation/controller.h"
#include "platform/animation/spring.h"
#include "platform/async/lifeline.h"
#include "platform/drawing/geometry.h"

namespace vostrel::widgets {

struct SuperGridOptions {
    int crossAxisCount = 8;
    double mainAxisSpacing = 0;
    double crossAxisSpacing = 0;
    std::function<void()> onSave;
    // The process-wide debouncer; the grid keeps one of its own when none is given.
    Debouncer* debouncer = nullptr;
    animation::TickerProvider* tickers = nullptr;  // tests: the animations' clock
    // Uniform in [0, 1): each tile's wobble strength; tests fix it.
    std::function<double()> random;
};

class SuperGrid : public Gtk::EventBox {
  public:
    static constexpr std::chrono::milliseconds kHoverDelay{600};
    static constexpr std::chrono::milliseconds kPackingDuration{300};
    static constexpr std::chrono::milliseconds kShakeDuration{120};
    static constexpr std::chrono::milliseconds kDeleteDuration{300};
    // The badge: 24 x 24, its centre 4 px inside the tile's top-right corner.
    static constexpr double kBadgeSize = 24;
    static constexpr double kBadgeInset = -8;

    // Null entries and repeated items in `children` are left out.
    SuperGrid(std::vector<GridItem*> children, SuperGridOptions options);
    ~SuperGrid() override;

    // The edited list as the grid shows it, and the last published one.
    const std::vector<GridItem*>& items() const { return items_; }
    const std::vector<GridItem*>& currentItems() const { return currentItems_; }
    int length() const { return static_cast<int>(items_.size()); }
    // Item indices in shown order during a gesture.
    const std::vector<int>& displayOrder() const { return displayOrder_; }
    int targetIndex() const { return targetIndex_; }
    int dragIndex() const { return dragIndex_; }
    bool fakeVisible() const { return fakeVisible_; }
    // Where item `index` is drawn now, in the grid's coordinates (before the wobble).
    drawing::Rect itemRect(int index) const;
    // The item under (x, y) as drawn, skipping `except`; -1 for none.
    int itemAt(double x, double y, int except = -1) const;
    // The shown badge under (x, y); -1 for none.
    int badgeAt(double x, double y) const;
    // The flying item's top-left, while it flies.
    std::optional<GridOffset> fakeOffset() const;
    // The wobble's angle of item `index` now (radians); 0 when the desktop wants no animations.
    double wobbleAngle(int index) const;
    // How item `index` is drawn now: its displacement, wobble, shrink and fade.
    WidgetTransform tileLook(int index) const;
    Grid& grid() { return grid_; }

  protected:
    bool on_button_press_event(GdkEventButton* event) override;
    bool on_motion_notify_event(GdkEventMotion* event) override;
    bool on_button_release_event(GdkEventButton* event) override;
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void on_size_allocate(Gtk::Allocation& allocation) override;
    void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

  private:
    class TileBin;
    // One shown item: the grid cell that holds the caller's item through a transform.
    struct Tile {
        Tile();
        Tile(Tile&&) noexcept;
        Tile& operator=(Tile&&) noexcept;
        ~Tile();
        std::unique_ptr<GridItem> cell;
        std::unique_ptr<TileBin> bin;
        GridItem* item = nullptr;
        double wobble = 1;  // the factor of this build
        bool badge = true;
        std::unique_ptr<animation::AnimationController> deleting;
    };
    struct Motion {
        GridOffset from;
        GridOffset to;
    };

    void setItems(std::vector<GridItem*> items);
    void rebuild();
    void restartShake();
    void reset();
    void measure();
    void applyTransforms();
    GridOffset displacement(int index) const;

    void handleDragStarted(int index);
    void handleDragUpdate(double x, double y, double dy);
    void handleWill(int hovered);
    void handleDragEnd(GridOffset releasedTopLeft);
    void handleDel(int index);
    void handleDelete(int index);
    // Packs the items in the shown order and animates them to their places; `then` runs when
    // the packing completes (a newer packing drops it).
    void transform(std::function<void()> then = {});
    void finishFlight();
    void onFakeTick(animation::Elapsed elapsed);
    void onScrollTick(animation::Elapsed elapsed);

    void drawBadge(const Cairo::RefPtr<Cairo::Context>& cr, int index);
    void drawLifted(const Cairo::RefPtr<Cairo::Context>& cr, int index, GridOffset topLeft,
                    bool elevated);

    SuperGridOptions options_;
    std::unique_ptr<Debouncer> ownDebouncer_;
    Debouncer& debouncer_;
    std::unique_ptr<animation::TickerProvider> ownTickers_;
    animation::TickerProvider& tickers_;
    Grid grid_;
    std::vector<GridItem*> items_;
    std::vector<GridItem*> currentItems_;
    std::vector<Tile> tiles_;
    std::vector<int> displayOrder_;

    // Measured at the start of a gesture.
    GridSize gridSize_;
    std::vector<GridSize> itemSizes_;
    std::vector<GridOffset> itemOffsets_;

    int targetIndex_ = -1;
    GridOffset targetOffset_;
    int dragIndex_ = -1;
    GridSize dragSize_;
    bool fakeVisible_ = false;
    drawing::Rect dragRect_;
    std::map<int, GridOffset> itemTweens_;
    std::map<int, Motion> itemAnimations_;
    std::optional<Motion> fakeAnimation_;
    std::vector<GridItem*> landing_;  // the list published when the flight ends

    animation::AnimationController transformController_;
    animation::AnimationController shakeController_;
    std::function<void()> afterPacking_;
    std::unique_ptr<animation::Ticker> fakeTicker_;
    std::optional<animation::SpringSimulation> fakeSpring_;
    double fakeValue_ = 0;

    // The pointer gesture.
    int pressedIndex_ = -1;
    GridOffset pressPoint_;
    GridOffset anchor_;  // the pointer's place within the dragged item
    GridOffset pointer_;
    bool dragging_ = false;
    int hovered_ = -1;

    // Edge scrolling inside a scrolled window.
    Gtk::ScrolledWindow* scroller_ = nullptr;
    std::unique_ptr<animation::Ticker> scrollTicker_;
    animation::Elapsed lastScrollTick_{0};

    // Revoked with the grid: a hover delay or a delete animation ending later touches nothing.
    async::Lifeline lifeline_;
};

}  // namespace vostrel::widgets
