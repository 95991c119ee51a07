/*
 * Lets the user reorder and delete the items of a grid in place, with the drawing and hit-testing
 * done here instead of by the child widgets. A drag measures the laid-out cells once; hovers then
 * change displayOrder_, and transform() animates displacements against those measurements until
 * the release starts a flight that ends in setItems(). Until then items_ and tiles_ keep their
 * order, so item indices stay valid through the gesture. setItems() rebuilds the cells and
 * publishes the list, and reset() has to follow it to drop state tied to the old indices.
 * Animation callbacks update the looks or queue a redraw, and on_draw() paints from them.
 */
#include "app/widgets/gtk/super_grid.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/settings.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "app/widgets/gtk/theme_scope.h"
#include "app/widgets/gtk/transform_bin.h"
#include "platform/animation/curves.h"
#include "platform/animation/frame_ticker.h"
#include "platform/drawing/effects.h"
#include "platform/drawing/superellipse.h"

namespace vostrel::widgets {

namespace {

using Options = animation::AnimationController::Options;

// In radians, to either side of upright: 0.012 is about 0.7 degrees, before the tile's own factor
// reduces it.
constexpr double kShakeAmplitude = 0.012;
constexpr double kCardRadius = 12;
constexpr double kPlaceholderOpacity = 0.6;
constexpr double kDeletedScale = 0.4;
// The edge scroller moves by the overdrag once per 1000 / 40 ms.
constexpr double kScrollStepSeconds = 1.0 / 40;

double seconds(animation::Elapsed elapsed) {
    return std::chrono::duration<double>(elapsed).count();
}

// t is not clamped, so a value above 1 goes past b; a spring that overshoots therefore carries the
// flying item beyond its slot and back.
GridOffset lerp(GridOffset a, GridOffset b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

// Half-open on the right and bottom, so a point on the border of two touching tiles belongs to one
// of them. An empty rectangle contains nothing.
bool contains(const drawing::Rect& rect, double x, double y) {
    return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

// The engine is shared, so copies of the returned function continue one sequence instead of each
// repeating it.
std::function<double()> defaultRandom() {
    auto engine = std::make_shared<std::minstd_rand>(std::random_device{}());
    return [engine] { return std::uniform_real_distribution<double>(0, 1)(*engine); };
}

}  // namespace

// Holds a caller's item in its grid cell and keeps how it is to be drawn. It draws nothing
// itself: GTK clips a child to its own box, and a tile gliding to another place or turning must
// be drawn beyond it, so the grid draws the items (SuperGrid::on_draw). It takes no input of its
// own either (the grid hit-tests).
class SuperGrid::TileBin : public Gtk::Bin {
  public:
    TileBin() { set_has_window(false); }
    // Setting an equal look queues no redraw. applyTransforms() sets the look of each tile on
    // every animation step, so this is the common case for tiles at rest.
    void setTransform(const WidgetTransform& transform) {
        if (!(transform == transform_)) {
            transform_ = transform;
            queue_draw();
        }
    }
    const WidgetTransform& transform() const { return transform_; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>&) override { return false; }

  private:
    WidgetTransform transform_;
};

// These are defined here and not in the header because the unique_ptr to TileBin needs the
// complete class to destroy it.
SuperGrid::Tile::Tile() = default;
SuperGrid::Tile::Tile(Tile&&) noexcept = default;
SuperGrid::Tile& SuperGrid::Tile::operator=(Tile&&) noexcept = default;
SuperGrid::Tile::~Tile() = default;

// The initializers rely on the declaration order of the members: debouncer_ reads options_ and
// ownDebouncer_, tickers_ is made from ownTickers_, and both controllers take tickers_. Reordering
// the fields in the header would use some of them before they are built.
SuperGrid::SuperGrid(std::vector<GridItem*> children, SuperGridOptions options)
    : options_(std::move(options)),
      ownDebouncer_(options_.debouncer ? nullptr : std::make_unique<Debouncer>()),
      debouncer_(options_.debouncer ? *options_.debouncer : *ownDebouncer_),
      tickers_(animation::frameTickersOr(GTK_WIDGET(gobj()), options_.tickers, ownTickers_)),
      grid_(options_.crossAxisCount, options_.mainAxisSpacing, options_.crossAxisSpacing),
      transformController_(tickers_, Options::of(kPackingDuration)),
      shakeController_(tickers_, Options::of(kShakeDuration)) {
    set_name("super_grid");
    // Without a visible window and with the event window above the child, the grid receives the
    // pointer events that would otherwise go to the items.
    set_visible_window(false);
    set_above_child(true);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK);
    if (!options_.random) {
        options_.random = defaultRandom();
    }
    add(grid_);
    grid_.show();
    transformController_.addListener([this] { applyTransforms(); });
    transformController_.addStatusListener([this](animation::AnimationStatus status) {
        if (status == animation::AnimationStatus::completed && afterPacking_) {
            // Moved out and cleared before the call: the callback rebuilds the grid and resets the
            // controller, and must neither run twice nor be overwritten while it executes.
            auto then = std::move(afterPacking_);
            afterPacking_ = nullptr;
            then();
        }
    });
    shakeController_.addListener([this] { applyTransforms(); });
    // A widget can stand in one place only: empty entries and repeats are left out.
    std::vector<GridItem*> items;
    for (GridItem* item : children) {
        if (item != nullptr && std::find(items.begin(), items.end(), item) == items.end()) {
            items.push_back(item);
        }
    }
    setItems(std::move(items));
    reset();
}

SuperGrid::~SuperGrid() {
    // Revoked first, so a guarded hover call or delete listener that still fires during teardown
    // finds the grid gone.
    lifeline_.revoke();
    debouncer_.cancel(FunctionTag::handleWill);
    fakeTicker_.reset();
    scrollTicker_.reset();
    // Give the caller's items back before the cells that hold them go.
    for (Tile& tile : tiles_) {
        tile.bin->remove();
    }
}

// --- The edited list ---

void SuperGrid::setItems(std::vector<GridItem*> items) {
    items_ = std::move(items);
    rebuild();
    currentItems_ = items_;
    if (options_.onSave) {
        options_.onSave();
    }
}

// The items leave their old cells first, since a GTK widget can have only one parent. The new
// tiles take the indices of items_, and displayOrder_ starts over as 0, 1, 2 and so on.
void SuperGrid::rebuild() {
    for (Tile& tile : tiles_) {
        tile.bin->remove();
        grid_.remove(*tile.cell);
    }
    tiles_.clear();
    displayOrder_.clear();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        GridItem* item = items_[i];
        Tile tile;
        tile.item = item;
        // The new cell takes over the item's spans, as the cell and not the item is what the inner
        // grid lays out.
        tile.cell =
            std::make_unique<GridItem>(item->crossAxisCellCount(), item->mainAxisCellCount());
        tile.bin = std::make_unique<TileBin>();
        tile.bin->add(*item);
        tile.cell->add(*tile.bin);
        grid_.add(*tile.cell);
        tile.cell->show();
        tile.bin->show();
        displayOrder_.push_back(static_cast<int>(i));
        tiles_.push_back(std::move(tile));
    }
    restartShake();
    // Cells realized now must not rise above the input window that keeps input from the tiles.
    if (get_realized()) {
        // Both calls are needed: setting the value it already has would do nothing, while
        // switching it off and on puts the input window on top again.
        set_above_child(false);
        set_above_child(true);
    }
}

void SuperGrid::restartShake() {
    for (Tile& tile : tiles_) {
        // With a random value of 0.5 the factor is 0.85; over [0, 1) it stays from 0.7 to just
        // under 1, so tiles swing together but not equally far.
        tile.wobble = 0.7 + 0.3 * options_.random();
    }
    shakeController_.stop();
    shakeController_.setValue(0);
    shakeController_.repeat(true);
    applyTransforms();
}

// Returns the gesture state to "nothing dragged". The sizes become zeros and the offsets empty, so
// measure() has to run before either is used for packing. displayOrder_ is left alone, as
// rebuild() sets it.
void SuperGrid::reset() {
    transformController_.setValue(0);
    itemSizes_.assign(items_.size(), GridSize{});
    itemOffsets_.clear();
    itemTweens_.clear();
    itemAnimations_.clear();
    gridSize_ = {};
    dragIndex_ = -1;
    dragSize_ = {};
    targetOffset_ = {};
    dragRect_ = {};
    targetIndex_ = -1;
    applyTransforms();
}

// Takes the cells' layout places, without any displacement, relative to the inner grid.
// transform() expresses its targets as distances from these, so they must stay unchanged while a
// packing builds on them.
void SuperGrid::measure() {
    const Gtk::Allocation grid = grid_.get_allocation();
    gridSize_ = {static_cast<double>(grid.get_width()), static_cast<double>(grid.get_height())};
    itemSizes_.clear();
    itemOffsets_.clear();
    for (const Tile& tile : tiles_) {
        const Gtk::Allocation cell = tile.cell->get_allocation();
        itemSizes_.push_back(
            {static_cast<double>(cell.get_width()), static_cast<double>(cell.get_height())});
        itemOffsets_.push_back({static_cast<double>(cell.get_x() - grid.get_x()),
                                static_cast<double>(cell.get_y() - grid.get_y())});
    }
}

// --- What each tile shows ---

GridOffset SuperGrid::displacement(int index) const {
    // A tile without a motion stands at its layout place. Otherwise the controller's value moves
    // it linearly: from 0 to 100 px at value 0.25 gives 25 px.
    auto it = itemAnimations_.find(index);
    if (it == itemAnimations_.end()) {
        return {};
    }
    return lerp(it->second.from, it->second.to, transformController_.value());
}

double SuperGrid::wobbleAngle(int index) const {
    if (index < 0 || index >= static_cast<int>(tiles_.size()) || !tickers_.animationsEnabled()) {
        return 0;
    }
    // The swing runs from 0 to 1, which maps to -0.012 to +0.012 with 0.5 upright. For a factor of
    // 0.85 the ends are about -0.0102 and +0.0102.
    const double swing = animation::curves::easeInOut.transform(shakeController_.value());
    return tiles_[index].wobble * (-kShakeAmplitude + 2 * kShakeAmplitude * swing);
}

// Recomputes each look from scratch, so it can be called at any time and from any of the
// controllers. The displacement applies in every case; during a flight the dragged tile is hidden,
// before it the tile is a faded placeholder, and the other tiles wobble and may be shrinking.
void SuperGrid::applyTransforms() {
    for (int i = 0; i < static_cast<int>(tiles_.size()); ++i) {
        Tile& tile = tiles_[i];
        WidgetTransform look;
        const GridOffset moved = displacement(i);
        look.translateX = moved.x;
        look.translateY = moved.y;
        if (fakeVisible_) {
            // The flying item's slot holds an empty box; nothing wobbles.
            look.opacity = i == dragIndex_ ? 0 : 1;
        } else if (i == dragIndex_) {
            look.opacity = kPlaceholderOpacity;
        } else {
            look.rotation = wobbleAngle(i);
            if (tile.deleting) {
                // Halfway along the eased value, v = 0.5 gives scale 1 - 0.6 * 0.5 = 0.7 and
                // opacity 0.5. At the end the opacity is 0 and on_draw() skips the tile.
                const double v = animation::curves::easeIn.transform(tile.deleting->value());
                look.scale = 1 - (1 - kDeletedScale) * v;
                look.opacity = 1 - v;
            }
        }
        tile.bin->setTransform(look);
    }
    // The grid itself must be redrawn too, because it paints the badges and lets moved tiles reach
    // beyond their cells.
    queue_draw();
}

drawing::Rect SuperGrid::itemRect(int index) const {
    // An index out of range yields an empty rectangle, which no point can hit.
    if (index < 0 || index >= static_cast<int>(tiles_.size())) {
        return {};
    }
    const Gtk::Allocation grid = grid_.get_allocation();
    const Gtk::Allocation cell = tiles_[index].cell->get_allocation();
    const GridOffset moved = displacement(index);
    return {cell.get_x() - grid.get_x() + moved.x, cell.get_y() - grid.get_y() + moved.y,
            static_cast<double>(cell.get_width()), static_cast<double>(cell.get_height())};
}

int SuperGrid::itemAt(double x, double y, int except) const {
    // Runs backwards because on_draw() paints in list order: where tiles overlap in mid-glide, the
    // later one is on top and gets the hit.
    for (int i = static_cast<int>(tiles_.size()) - 1; i >= 0; --i) {
        if (i != except && contains(itemRect(i), x, y)) {
            return i;
        }
    }
    return -1;
}

int SuperGrid::badgeAt(double x, double y) const {
    if (fakeVisible_) {
        return -1;
    }
    for (int i = static_cast<int>(tiles_.size()) - 1; i >= 0; --i) {
        if (i == dragIndex_ || !tiles_[i].badge) {
            continue;
        }
        const drawing::Rect rect = itemRect(i);
        // The negative inset pushes the box outwards. For a tile at 0, 0 that is 100 wide, it
        // spans x from 84 to 108 and y from -8 to 16, so part of it lies outside the tile and
        // itemAt() would miss it there.
        const drawing::Rect badge{rect.x + rect.width - kBadgeInset - kBadgeSize,
                                  rect.y + kBadgeInset, kBadgeSize, kBadgeSize};
        if (contains(badge, x, y)) {
            return i;
        }
    }
    return -1;
}

WidgetTransform SuperGrid::tileLook(int index) const {
    if (index < 0 || index >= static_cast<int>(tiles_.size())) {
        return {};
    }
    return tiles_[index].bin->transform();
}

std::optional<GridOffset> SuperGrid::fakeOffset() const {
    if (!fakeVisible_ || !fakeAnimation_) {
        return std::nullopt;
    }
    return lerp(fakeAnimation_->from, fakeAnimation_->to, fakeValue_);
}

// --- The gesture ---

void SuperGrid::handleDragStarted(int index) {
    reset();
    measure();
    dragIndex_ = index;
    dragSize_ = itemSizes_[index];
    targetIndex_ = index;
    targetOffset_ = itemOffsets_[index];
    // Where the item lies in the scrolled window's view (the grid's own box without one).
    int x = 0;
    int y = 0;
    if (scroller_ != nullptr) {
        // Gives the grid's origin in the scrolled window's coordinates, negative once scrolled.
        // Added to the item's offset, it tells onScrollTick() how far the item sticks out of the
        // view.
        translate_coordinates(*scroller_, 0, 0, x, y);
    }
    dragRect_ = {itemOffsets_[index].x + x, itemOffsets_[index].y + y, dragSize_.width,
                 dragSize_.height};
    restartShake();
}

// x and y are in the grid's coordinates and serve the hit test; dy comes from the screen position,
// so dragRect_ follows the pointer in the view and is not shifted when the content scrolls under
// it.
void SuperGrid::handleDragUpdate(double x, double y, double dy) {
    pointer_ = {x, y};
    dragRect_.y += dy;
    const int hovered = itemAt(x, y, dragIndex_);
    // The delay starts only when the hovered tile changes, so small movements over one tile do not
    // keep postponing the reordering.
    if (hovered != hovered_) {
        hovered_ = hovered;
        if (hovered >= 0) {
            debouncer_.call(FunctionTag::handleWill,
                            lifeline_.guard([this, hovered] { handleWill(hovered); }), kHoverDelay);
        }
    }
    if (scroller_ != nullptr && !(scrollTicker_ && scrollTicker_->isActive())) {
        // Cleared with each start, so the first step is not measured against a tick of an earlier
        // drag.
        lastScrollTick_ = animation::Elapsed{0};
        if (!scrollTicker_) {
            scrollTicker_ =
                tickers_.createTicker([this](animation::Elapsed e) { onScrollTick(e); });
        }
        scrollTicker_->start();
    }
    queue_draw();
}

// Runs after the hover delay, when the gesture may already have been reset, hence the range check.
// hovered is an item index while targetIndex_ is a position in displayOrder_, so the item has to
// be looked up before the two can be compared.
void SuperGrid::handleWill(int hovered) {
    if (dragIndex_ < 0 || dragIndex_ >= static_cast<int>(itemOffsets_.size())) {
        return;
    }
    auto it = std::find(displayOrder_.begin(), displayOrder_.end(), hovered);
    if (it == displayOrder_.end()) {
        return;
    }
    const int position = static_cast<int>(it - displayOrder_.begin());
    if (position == targetIndex_) {
        return;
    }
    displayOrder_ = moveDisplayOrder(displayOrder_, targetIndex_, position, dragIndex_);
    targetIndex_ = position;
    transform();
}

void SuperGrid::transform(std::function<void()> then) {
    const std::vector<GridOffset> places = packDisplayOrder(
        itemSizes_, displayOrder_, gridSize_, options_.mainAxisSpacing, options_.crossAxisSpacing);
    std::map<int, Motion> animations;
    for (std::size_t position = 0; position < displayOrder_.size(); ++position) {
        const int item = displayOrder_[position];
        if (item < 0 || item >= static_cast<int>(itemOffsets_.size())) {
            continue;
        }
        // places is indexed by position and itemOffsets_ by item. An item measured at x = 0 whose
        // new place is x = 120 gets an end displacement of 120.
        const GridOffset end{places[position].x - itemOffsets_[item].x,
                             places[position].y - itemOffsets_[item].y};
        itemTweens_[item] = end;
        // Starts from where the tile is drawn now. A tile halfway through a glide from 0 to 100 px
        // starts the new one at 50 instead of jumping. This needs the old motions and controller
        // value, so both are replaced only after the loop.
        animations[item] = {displacement(item), end};
    }
    itemAnimations_ = std::move(animations);
    if (targetIndex_ >= 0 && targetIndex_ < static_cast<int>(places.size())) {
        targetOffset_ = places[targetIndex_];
    }
    // Must be stored before forward(), which may complete at once and look for it.
    afterPacking_ = std::move(then);
    transformController_.forward(0.0);
}

// The new order is prepared here but items_ stays as it is until the flight ends, because the
// tiles and dragIndex_ still refer to it.
void SuperGrid::handleDragEnd(GridOffset releasedTopLeft) {
    std::vector<GridItem*> next = items_;
    if (dragIndex_ >= 0 && dragIndex_ < static_cast<int>(next.size()) && targetIndex_ >= 0 &&
        targetIndex_ < static_cast<int>(next.size())) {
        GridItem* moved = next[dragIndex_];
        // Taking out before putting in makes targetIndex_ the final position: with a, b, c, d,
        // dragging 0 to 2 leaves b, c, d, and the insertion gives b, c, a, d.
        next.erase(next.begin() + dragIndex_);
        next.insert(next.begin() + targetIndex_, moved);
    }
    currentItems_ = next;
    // A hover still waiting must not change the order or the target while the item flies to it.
    debouncer_.cancel(FunctionTag::handleWill);
    if (scrollTicker_) {
        scrollTicker_->stop();
    }
    if (targetIndex_ == -1) {
        return;
    }
    landing_ = std::move(next);
    fakeAnimation_ = Motion{releasedTopLeft, targetOffset_};
    fakeValue_ = 0;
    fakeVisible_ = true;
    applyTransforms();
    // Without animations the drop lands immediately, with the same final steps as a flight.
    if (!tickers_.animationsEnabled()) {
        finishFlight();
        return;
    }
    fakeSpring_.emplace(animation::SpringDescription{1, 100, 10}, 0, 1, 0);
    fakeTicker_ = tickers_.createTicker([this](animation::Elapsed e) { onFakeTick(e); });
    fakeTicker_->start();
}

void SuperGrid::onFakeTick(animation::Elapsed elapsed) {
    const double t = seconds(elapsed);
    fakeValue_ = fakeSpring_->x(t);
    if (fakeSpring_->isDone(t)) {
        // finishFlight() destroys the spring, so nothing may read it afterwards in this tick.
        fakeValue_ = 1;
        finishFlight();
        return;
    }
    queue_draw();
}

void SuperGrid::finishFlight() {
    // This may run inside the ticker's own callback: it is stopped here and replaced by the
    // next flight.
    if (fakeTicker_) {
        fakeTicker_->stop();
    }
    fakeSpring_.reset();
    // The flight state and the displacements are cleared before setItems(), because the rebuild
    // applies looks at once and the old motions would shift new tiles that merely share an index.
    fakeVisible_ = false;
    fakeAnimation_.reset();
    itemTweens_.clear();
    itemAnimations_.clear();
    setItems(std::move(landing_));
    landing_.clear();
    reset();
}

void SuperGrid::onScrollTick(animation::Elapsed elapsed) {
    if (!dragging_ || scroller_ == nullptr) {
        scrollTicker_->stop();
        return;
    }
    // The distance follows the elapsed time, so the speed does not depend on the frame rate. With
    // the item 10 px past the edge and a tick of 1/60 s, it scrolls 10 / 60 * 40, about 6.7 px.
    const double dt = seconds(elapsed - lastScrollTick_);
    lastScrollTick_ = elapsed;
    const double viewHeight = scroller_->get_allocated_height();
    const double above = std::max(-dragRect_.y, 0.0);
    const double below = std::max(dragRect_.y + dragRect_.height - viewHeight, 0.0);
    const double overdrag = below > 0 ? below : -above;
    if (overdrag == 0 || dt <= 0) {
        return;
    }
    auto adjustment = scroller_->get_vadjustment();
    const double top = adjustment->get_upper() - adjustment->get_page_size();
    // The inner max keeps the upper bound from falling below the lower one when the content is
    // shorter than the view, as std::clamp requires.
    const double next = std::clamp(adjustment->get_value() + overdrag * dt / kScrollStepSeconds,
                                   adjustment->get_lower(), std::max(top, adjustment->get_lower()));
    adjustment->set_value(next);
}

// The tile stays in the list while it shrinks; its deleting controller also marks the grid as busy
// for new presses. The reference into tiles_ may dangle after forward(), so that call has to stay
// last.
void SuperGrid::handleDel(int index) {
    Tile& tile = tiles_[index];
    tile.badge = false;
    tile.deleting =
        std::make_unique<animation::AnimationController>(tickers_, Options::of(kDeleteDuration));
    tile.deleting->addListener([this] { applyTransforms(); });
    tile.deleting->addStatusListener(
        [this, life = lifeline_.watch(), index](animation::AnimationStatus status) {
            if (status == animation::AnimationStatus::completed && life.alive()) {
                handleDelete(index);
            }
        });
    queue_draw();
    tile.deleting->forward(0.0);  // may complete (and rebuild the tiles) at once
}

// Only the shown order loses the item for now, so the others keep their indices while they close
// the gap. Deleting 1 from 0, 1, 2 leaves 0, 2, and item 2 glides to the second place; when the
// packing completes, the list itself is shortened and rebuilt.
void SuperGrid::handleDelete(int index) {
    measure();
    displayOrder_.erase(std::remove(displayOrder_.begin(), displayOrder_.end(), index),
                        displayOrder_.end());
    transform([this, index] {
        std::vector<GridItem*> next = items_;
        if (index < static_cast<int>(next.size())) {
            next.erase(next.begin() + index);
        }
        setItems(std::move(next));
        reset();
    });
}

// --- Pointer input ---

bool SuperGrid::on_button_press_event(GdkEventButton* event) {
    // Other buttons and the extra events of double and triple clicks are swallowed without effect.
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS) {
        return true;
    }
    // A flight, packing or deletion ends by rebuilding the tiles or still moves them, which would
    // invalidate an index taken now, so presses are ignored until it is over.
    const bool busy = fakeVisible_ || transformController_.isAnimating() ||
                      std::any_of(tiles_.begin(), tiles_.end(),
                                  [](const Tile& tile) { return tile.deleting != nullptr; });
    if (busy) {
        return true;
    }
    // Badges are tested before tiles, since they overlap them and would otherwise start a drag.
    if (const int badge = badgeAt(event->x, event->y); badge >= 0) {
        handleDel(badge);
        return true;
    }
    pressedIndex_ = itemAt(event->x, event->y);
    if (pressedIndex_ >= 0) {
        const drawing::Rect rect = itemRect(pressedIndex_);
        pressPoint_ = {event->x_root, event->y_root};
        anchor_ = {event->x - rect.x, event->y - rect.y};
        pointer_ = {event->x, event->y};
    }
    return true;
}

bool SuperGrid::on_motion_notify_event(GdkEventMotion* event) {
    if (pressedIndex_ < 0) {
        return true;
    }
    if (!dragging_) {
        int threshold = 8;
        g_object_get(Gtk::Settings::get_default()->gobj(), "gtk-dnd-drag-threshold", &threshold,
                     nullptr);
        if (std::hypot(event->x_root - pressPoint_.x, event->y_root - pressPoint_.y) < threshold) {
            return true;
        }
        dragging_ = true;
        hovered_ = -1;
        handleDragStarted(pressedIndex_);
    }
    // pressPoint_ is left alone until the threshold is passed, so the first dy covers the whole
    // way since the press: pressed at 100 and started at 109, it is 9, and dragRect_ loses
    // nothing.
    const double dy = event->y_root - pressPoint_.y;
    pressPoint_ = {event->x_root, event->y_root};
    handleDragUpdate(event->x, event->y, dy);
    return true;
}

bool SuperGrid::on_button_release_event(GdkEventButton* event) {
    if (event->button != 1) {
        return true;
    }
    const bool wasDragging = dragging_;
    // Cleared before handleDragEnd(), so on_draw() stops painting the item at the pointer and
    // shows only the flying one. A release without a drag leaves the list untouched.
    dragging_ = false;
    pressedIndex_ = -1;
    hovered_ = -1;
    if (wasDragging) {
        handleDragEnd({event->x - anchor_.x, event->y - anchor_.y});
    }
    return true;
}

// --- Drawing ---

void SuperGrid::drawLifted(const Cairo::RefPtr<Cairo::Context>& cr, int index, GridOffset topLeft,
                           bool elevated) {
    Gtk::Widget* item = tiles_[index].item;
    cairo_t* c = cr->cobj();
    const drawing::Rect shape{topLeft.x, topLeft.y, dragSize_.width, dragSize_.height};
    if (elevated) {
        // A raised plain card under the pointer.
        drawing::drawBoxShadow(c, shape, kCardRadius, {0x66000000, 0, 3, 5, 0});
        const CardPalette palette = cardPalette(ambientTheme(*this).colorScheme);
        drawing::roundedSuperellipsePath(c, shape, kCardRadius);
        drawing::setSource(c, commonCardBackground({true, CommonCardType::plain}, palette));
        cairo_fill(c);
    }
    cairo_save(c);
    cairo_rectangle(c, shape.x, shape.y, shape.width, shape.height);
    cairo_clip(c);
    cairo_translate(c, topLeft.x, topLeft.y);
    gtk_widget_draw(item->gobj(), c);
    cairo_restore(c);
}

void SuperGrid::drawBadge(const Cairo::RefPtr<Cairo::Context>& cr, int index) {
    const drawing::Rect rect = itemRect(index);
    const theme::ColorScheme& scheme = ambientTheme(*this).colorScheme;
    cairo_t* c = cr->cobj();
    cairo_save(c);
    // The badge turns with its tile.
    cairo_translate(c, rect.x + rect.width / 2, rect.y + rect.height / 2);
    cairo_rotate(c, wobbleAngle(index));
    cairo_translate(c, rect.width / 2 - kBadgeInset - kBadgeSize / 2,
                    -rect.height / 2 + kBadgeInset + kBadgeSize / 2);
    cairo_arc(c, 0, 0, kBadgeSize / 2, 0, 2 * std::numbers::pi);
    drawing::setSource(c, scheme.primary);
    cairo_fill(c);
    // A cross of the 20 px icon: arms of 7 from the centre.
    const double arm = 7 * 20.0 / 24 * 0.7;
    cairo_move_to(c, -arm, -arm);
    cairo_line_to(c, arm, arm);
    cairo_move_to(c, arm, -arm);
    cairo_line_to(c, -arm, arm);
    drawing::setSource(c, scheme.onPrimary);
    cairo_set_line_width(c, 2);
    cairo_set_line_cap(c, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(c);
    cairo_restore(c);
}

// The painting order is the stacking order: placeholder card, tiles, badges, then the dragged or
// flying item above everything.
bool SuperGrid::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const bool dragged = dragIndex_ >= 0 && dragIndex_ < static_cast<int>(tiles_.size());
    if (dragged && !fakeVisible_) {
        // The faded copy left in place lies on a plain card.
        const drawing::Rect rect = itemRect(dragIndex_);
        const CardPalette palette = cardPalette(ambientTheme(*this).colorScheme);
        drawing::roundedSuperellipsePath(
            cr->cobj(), {rect.x, rect.y, dragSize_.width, dragSize_.height}, kCardRadius);
        drawing::setSource(
            cr->cobj(),
            drawing::withAlpha(commonCardBackground({true, CommonCardType::plain}, palette),
                               kPlaceholderOpacity));
        cairo_fill(cr->cobj());
    }
    // The tiles, in list order, each through its look.
    const Gtk::Allocation own = get_allocation();
    for (const Tile& tile : tiles_) {
        const WidgetTransform& look = tile.bin->transform();
        const double opacity = std::clamp(look.opacity, 0.0, 1.0);
        if (!tile.item->get_visible() || !(opacity > 0)) {
            continue;
        }
        const Gtk::Allocation cell = tile.cell->get_allocation();
        cairo_t* c = cr->cobj();
        cairo_save(c);
        cairo_translate(c, cell.get_x() - own.get_x(), cell.get_y() - own.get_y());
        // A translucent item is painted into a group first, so that it fades as one picture;
        // fading its parts separately would let lower ones show through upper ones.
        const bool grouped = opacity < 1;
        if (grouped) {
            cairo_push_group(c);
        }
        applyWidgetTransform(c, look, cell.get_width(), cell.get_height());
        gtk_widget_draw(GTK_WIDGET(tile.item->gobj()), c);
        if (grouped) {
            cairo_pop_group_to_source(c);
            cairo_paint_with_alpha(c, opacity);
        }
        cairo_restore(c);
    }
    if (!fakeVisible_) {
        for (int i = 0; i < static_cast<int>(tiles_.size()); ++i) {
            if (i != dragIndex_ && tiles_[i].badge) {
                drawBadge(cr, i);
            }
        }
    }
    if (dragged && dragging_) {
        drawLifted(cr, dragIndex_, {pointer_.x - anchor_.x, pointer_.y - anchor_.y}, true);
    }
    if (dragged) {
        if (auto flying = fakeOffset()) {
            drawLifted(cr, dragIndex_, *flying, false);
        }
    }
    return false;
}

void SuperGrid::on_size_allocate(Gtk::Allocation& allocation) {
    Gtk::EventBox::on_size_allocate(allocation);
    // The badges reach 8 px past the top and right edges.
    Gtk::Allocation clip = allocation;
    // Subtracting the inset of -8 enlarges the box: y = 100 and height 200 become 92 and 208,
    // leaving the bottom at 300. This must follow the base call, whose clip is joined in so that
    // nothing it covers is lost.
    clip.set_y(allocation.get_y() + static_cast<int>(kBadgeInset));
    clip.set_width(allocation.get_width() - static_cast<int>(kBadgeInset));
    clip.set_height(allocation.get_height() - static_cast<int>(kBadgeInset));
    Gtk::Allocation current = get_clip();
    clip.join(current);
    set_clip(clip);
}

void SuperGrid::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
    Gtk::EventBox::on_hierarchy_changed(previousToplevel);
    // Looked up again at each move in the widget tree, so the pointer does not outlast the grid's
    // place in a scrolled window. It is null without such an ancestor, which turns edge scrolling
    // off.
    scroller_ = dynamic_cast<Gtk::ScrolledWindow*>(get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
}

}  // namespace vostrel::widgets
