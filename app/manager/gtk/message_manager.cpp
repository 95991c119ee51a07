/*
 * Shows the queue's newest visible message as a glass toast on a layer over the window. A queue
 * change reaches showNewest, which starts the exit of the toast on show and pushes a new one. Each
 * toast runs its own entrance, exit, drag and spring, and reports every pose so that the layer can
 * move its input shape along. A toast dragged away removes its message from the queue. An exiting
 * toast stays in the layer until its animation ends and an idle callback drops it.
 */
#include "app/manager/gtk/message_manager.h"

#include <atkmm/object.h>
#include <glibmm/main.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <utility>

#include "app/manager/gtk/window_overlay_order.h"
#include "app/widgets/gtk/glass_views.h"
#include "app/widgets/gtk/shape_clip.h"
#include "app/widgets/gtk/theme_scope.h"
#include "app/widgets/gtk/transform_bin.h"
#include "platform/animation/controller.h"
#include "platform/animation/frame_ticker.h"
#include "platform/animation/spring.h"
#include "platform/async/lifeline.h"
#include "platform/drawing/glass.h"

namespace vostrel {

// Named, not anonymous: the manager's nested layer derives from these.
namespace toast_view {

using toast::Offset;

const animation::Cubic kEnterCurve(toast::kEnterCurve[0], toast::kEnterCurve[1],
                                   toast::kEnterCurve[2], toast::kEnterCurve[3]);

// The toast's glass: the menu glass's optics in the toast's colour.
drawing::GlassSettings toastGlass() {
    drawing::GlassSettings glass = widgets::menuGlass();
    glass.tint = toast::kGlassColor;
    return glass;
}

// Asks for no room of its own: the overlay gives it the whole window, whatever the text's
// natural width.
class UnsizedFixed : public Gtk::Fixed {
  protected:
    void get_preferred_width_vfunc(int& minimum, int& natural) const override {
        minimum = natural = 0;
    }
    void get_preferred_height_vfunc(int& minimum, int& natural) const override {
        minimum = natural = 0;
    }
    void get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const override {
        minimum = natural = 0;
    }
    void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
        minimum = natural = 0;
    }
};

// A container whose children all take its whole allocation, stacked in order.
class StackBox : public UnsizedFixed {
  protected:
    // Replaces the base class's handler, which would give each child its own position and
    // preferred size. Hidden children get no allocation.
    void on_size_allocate(Gtk::Allocation& allocation) override {
        set_allocation(allocation);
        for (Gtk::Widget* child : get_children()) {
            if (child->get_visible()) {
                child->size_allocate(allocation);
            }
        }
    }
};

// The glass card: the panel, the light gradient over it and the centred text.
class ToastCard : public Gtk::EventBox {
  public:
    explicit ToastCard(const std::string& text) : label_(text) {
        // Without a visible window the card paints on its parent's surface, so what lies behind
        // shows at the rounded corners, while an input-only window still receives the pointer
        // events.
        set_visible_window(false);
        set_name("toast_card");
        add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK |
                   Gdk::BUTTON_MOTION_MASK);
        label_.set_name("toast_text");
        label_.set_line_wrap(true);
        // Breaks inside a word when it alone is wider than the line, such as a long path.
        label_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
        label_.set_justify(Gtk::JUSTIFY_CENTER);
        label_.set_margin_start(static_cast<int>(toast::kPaddingX));
        label_.set_margin_end(static_cast<int>(toast::kPaddingX));
        label_.set_margin_top(static_cast<int>(toast::kPaddingY));
        label_.set_margin_bottom(static_cast<int>(toast::kPaddingY));
        label_.get_style_context()->add_class("body-medium");
        add(label_);
        // Assistive technology announces the toast as a live region.
        if (auto accessible = get_accessible()) {
            atk_object_set_role(accessible->gobj(), ATK_ROLE_NOTIFICATION);
            accessible->set_name(text);
        }
        show_all();
    }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
        cairo_t* cr = context->cobj();
        const drawing::Rect shape = widgets::localBounds(*this);
        drawing::paintGlass(cr, shape, toast::kRadius, toastGlass());
        widgets::drawClipped(cr, shape, toast::kRadius, [&] {
            cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 0, shape.height);
            // White fades from 15% at the top edge to nothing at half height, and black grows from
            // 55% of the height to 15% at the bottom. On an 80 px card the light ends at 40 px and
            // the shade starts at 44 px.
            cairo_pattern_add_color_stop_rgba(gradient, 0, 1, 1, 1, 0.15);
            cairo_pattern_add_color_stop_rgba(gradient, 0.5, 1, 1, 1, 0);
            cairo_pattern_add_color_stop_rgba(gradient, 0.55, 0, 0, 0, 0);
            cairo_pattern_add_color_stop_rgba(gradient, 1, 0, 0, 0, 0.15);
            cairo_set_source(cr, gradient);
            cairo_paint(cr);
            cairo_pattern_destroy(gradient);
            // Draws the label last and still inside the clip, so the text lies above the gradient
            // and is cut by the same rounded shape.
            Gtk::EventBox::on_draw(context);
        });
        return false;
    }

    // Reads the text colour from the palette in force around the card each time the style changes,
    // so a toast on show follows a theme switch.
    void on_style_updated() override {
        Gtk::EventBox::on_style_updated();
        const drawing::Rgba color = drawing::toRgba(widgets::ambientGlassPalette(*this).onSurface);
        Gdk::RGBA rgba;
        rgba.set_rgba(color.r, color.g, color.b, color.a);
        label_.override_color(rgba);
    }

  private:
    Gtk::Label label_;
};

// Places the card in the toast band: width min(natural, maxWidth), 64 px from the top, its
// right edge 12 px from the layer's.
class ToastPlacement : public UnsizedFixed {
  public:
    Gtk::Allocation cardArea() const { return cardArea_; }

  protected:
    void on_size_allocate(Gtk::Allocation& allocation) override {
        set_allocation(allocation);
        auto children = get_children();
        if (children.empty()) {
            return;
        }
        Gtk::Widget& card = *children.front();
        const int limit = static_cast<int>(toast::maxWidth(allocation.get_width()));
        int minimum = 0;
        int natural = 0;
        card.get_preferred_width(minimum, natural);
        // The limit wins even over the card's minimum. With a natural width of 500, a minimum of
        // 80 and a limit of 360 the card gets 360 and the text wraps.
        const int width = std::max(std::min(natural, limit), std::min(minimum, limit));
        // The height depends on how the text wraps, so it is asked for at the chosen width. This
        // call overwrites both variables, and natural now holds a height.
        card.get_preferred_height_for_width(width, minimum, natural);
        const int height = natural;
        // In a layer 800 px wide that starts at 0, a 300 px card lands at 800 - 12 - 300 = 488.
        const int x = allocation.get_x() + allocation.get_width() -
                      static_cast<int>(toast::kSideInset) - width;
        const int y = allocation.get_y() + static_cast<int>(toast::kTopInset);
        cardArea_ = Gtk::Allocation(x, y, width, height);
        card.size_allocate(cardArea_);
    }

  private:
    Gtk::Allocation cardArea_;
};

// One toast on the layer.
class ToastItem final : public ToastView {
  public:
    // The card takes its text from message_, since the parameter has been moved from by then. This
    // relies on message_ being declared before card_.
    ToastItem(CommonMessage message, animation::TickerProvider& tickers,
              std::function<void()> changed, std::function<void()> onDismiss)
        : message_(std::move(message)),
          tickers_(tickers),
          changed_(std::move(changed)),
          onDismiss_(std::move(onDismiss)),
          card_(message_.text),
          switcher_(tickers, [] {
              animation::AnimationController::Options options;
              options.duration = toast::kEnterDuration;
              options.reverseDuration = toast::kExitDuration;
              return options;
          }()) {
        bin_.set_name("toast");
        placement_.put(card_, 0, 0);
        bin_.add(placement_);
        bin_.show_all();
        switcher_.addListener([this] { applyPose(); });
        motionTicker_ = tickers_.createTicker([this](animation::Elapsed elapsed) {
            onMotionTick(std::chrono::duration<double>(elapsed).count());
        });
        // The false argument connects the handler ahead of the widget's default one, so it sees
        // the event first.
        card_.signal_button_press_event().connect(
            [this](GdkEventButton* event) { return onPress(event); }, false);
        card_.signal_motion_notify_event().connect(
            [this](GdkEventMotion* event) { return onMotion(event); }, false);
        card_.signal_button_release_event().connect(
            [this](GdkEventButton* event) { return onRelease(event); }, false);
        // The pose depends on the card's height and position, which are known only after an
        // allocation, so it is worked out again here.
        placement_.signal_size_allocate().connect([this](Gtk::Allocation&) { applyPose(); });
        switcher_.animateTo(1, toast::kEnterDuration, kEnterCurve);
    }

    const std::string& id() const override { return message_.id; }
    Offset dragOffset() const override { return offset_; }
    bool isLeaving() const override { return isLeaving_; }
    Gtk::Widget& pointerTarget() override { return card_; }
    Gtk::Widget& widget() override { return bin_; }
    bool isExiting() const { return exiting_; }
    Gtk::Allocation cardArea() const { return placement_.cardArea(); }
    const widgets::WidgetTransform& transform() const { return bin_.transform(); }

    // Runs the switcher's way out, then `done`.
    void exit(std::function<void()> done) {
        exiting_ = true;
        // The end can be noticed by the status listener or by the check after animateTo. The
        // shared flag lets done run once, whichever copy of finish comes first.
        auto called = std::make_shared<bool>(false);
        auto finish = [called, done] {
            if (!*called) {
                *called = true;
                if (done) {
                    done();
                }
            }
        };
        switcher_.addStatusListener([finish](animation::AnimationStatus status) {
            if (status == animation::AnimationStatus::dismissed) {
                finish();
            }
        });
        switcher_.animateTo(0, toast::kExitDuration, animation::curves::easeIn);
        // A toast sent away before its entrance has moved is already at 0, where no change of
        // status need follow, so the end is reported directly.
        if (switcher_.value() <= 0) {
            finish();
        }
    }

  private:
    bool reducedMotion() const { return !tickers_.animationsEnabled(); }

    // Combines the drag offset with the switcher's pose into one transform. It runs for switcher
    // ticks, drag moves, spring ticks and allocations, so neither movement overwrites the other.
    void applyPose() {
        const Gtk::Allocation area = placement_.cardArea();
        const double t = switcher_.value();
        const toast::SwitcherPose pose = toast::switcherPose(t, area.get_height(), reducedMotion());
        // At least 1, because the origin below is divided by it.
        const double width = std::max(1, bin_.get_allocated_width());
        const double height = std::max(1, bin_.get_allocated_height());
        widgets::WidgetTransform transform;
        transform.translateX = offset_.x;
        transform.translateY = offset_.y + pose.translateY;
        transform.scale = pose.scale;
        // The origin is a fraction of the bin, which fills the layer, and puts the scaling at the
        // card's top centre. For a card at 488, 300 px wide, in an 800 px bin it is (488 + 150) /
        // 800 = 0.7975.
        transform.originX = (area.get_x() + area.get_width() / 2.0) / width;
        transform.originY = area.get_y() / height;
        // The two fades multiply: an entrance at 0.5 and a drag at 0.8 give 0.4.
        transform.opacity =
            pose.opacity * toast::opacity(offset_.x, toast::maxWidth(bin_.get_allocated_width()));
        if (!(transform == bin_.transform())) {
            bin_.setTransform(transform);
        }
        // Called even when the transform is unchanged, because a new allocation may have moved the
        // card's area, which the input shape also depends on.
        if (changed_) {
            changed_();
        }
    }

    // ---- drag ----
    struct Sample {
        double time;  // seconds
        double x;
        double y;
    };

    static double eventSeconds(guint32 time) {
        // Event times are in milliseconds, so 1500 becomes 1.5. An event without a time carries 0
        // and gets the monotonic clock, which counts microseconds.
        return time != 0 ? time / 1000.0 : g_get_monotonic_time() / 1e6;
    }

    bool onPress(GdkEventButton* event) {
        // A leaving toast ignores presses, so its dismissal cannot be interrupted by catching it
        // again.
        if (event->button != 1 || isLeaving_) {
            return false;
        }
        // Catches a toast that is springing back; the drag then goes on from its present offset.
        stopMotion();
        pressed_ = true;
        // Screen coordinates do not depend on where the toast has moved, so the steps stay right
        // while it follows the pointer.
        last_ = {event->x_root, event->y_root};
        samples_.clear();
        samples_.push_back({eventSeconds(event->time), event->x_root, event->y_root});
        return true;
    }

    bool onMotion(GdkEventMotion* event) {
        if (!pressed_ || isLeaving_) {
            return false;
        }
        const Offset delta{event->x_root - last_.x, event->y_root - last_.y};
        last_ = {event->x_root, event->y_root};
        offset_ = toast::dragUpdate(offset_, delta);
        samples_.push_back({eventSeconds(event->time), event->x_root, event->y_root});
        // Limits the velocity to about the last 0.1 s but keeps two samples to measure between.
        // With samples at 0, 0.05 and 0.12 s the first is dropped, leaving a span of 0.07 s.
        while (samples_.size() > 2 && samples_.back().time - samples_.front().time > 0.1) {
            samples_.pop_front();
        }
        applyPose();
        return true;
    }

    bool onRelease(GdkEventButton* event) {
        if (!pressed_ || event->button != 1) {
            return false;
        }
        pressed_ = false;
        if (isLeaving_) {
            return true;
        }
        // The release counts as a sample, so holding still slows the throw. After 32 px in 0.08 s
        // and a release at 0.4 s the speed is 80 px/s, not 400.
        samples_.push_back({eventSeconds(event->time), event->x_root, event->y_root});
        Offset velocity;
        const Sample& first = samples_.front();
        const Sample& last = samples_.back();
        const double span = last.time - first.time;
        // Samples with equal times leave the velocity at its default instead of dividing by zero.
        if (span > 0) {
            velocity = {(last.x - first.x) / span, (last.y - first.y) / span};
        }
        const Gtk::Allocation area = placement_.cardArea();
        const toast::ReleaseOutcome outcome =
            toast::release(offset_, velocity, area.get_width(), area.get_height());
        if (outcome.leaves) {
            isLeaving_ = true;
            // The release velocity helped to choose the target but is not handed to this movement,
            // unlike the return to rest below.
            animateTo(outcome.target, {}, [this] {
                if (onDismiss_) {
                    // The local copy keeps the callback and its captured id alive through the
                    // call, whatever the removal does to this toast.
                    auto dismiss = onDismiss_;
                    dismiss();
                }
            });
        } else {
            animateTo({0, 0}, velocity, {});
        }
        return true;
    }

    // ---- movement ----
    void stopMotion() {
        motionTicker_->stop();
        spring_.reset();
        // The pending callback is dropped without being called, so an interrupted movement does
        // not report that it ended.
        motionDone_ = nullptr;
    }

    void animateTo(Offset target, Offset velocity, std::function<void()> done) {
        stopMotion();
        from_ = offset_;
        to_ = target;
        const double distance = std::hypot(to_.x - from_.x, to_.y - from_.y);
        // A tiny distance or reduced motion jumps straight to the target, and done then runs
        // before animateTo returns.
        if (distance < toast::kMinMoveDistance || reducedMotion()) {
            offset_ = to_;
            applyPose();
            if (done) {
                done();
            }
            return;
        }
        // One spring runs from 0 to 1 along the straight line between the two offsets, so both
        // axes keep step.
        spring_.emplace(animation::SpringDescription{toast::kSpringMass, toast::kSpringStiffness,
                                                     toast::kSpringDamping},
                        0.0, 1.0, toast::springStartVelocity(from_, to_, velocity));
        motionDone_ = std::move(done);
        motionTicker_->start();
    }

    void onMotionTick(double seconds) {
        if (!spring_) {
            return;
        }
        double value = spring_->x(seconds);
        const bool finished = spring_->isDone(seconds);
        if (finished) {
            value = 1;
        }
        // From x = 40 to 0, a value of 0.75 gives 10. A value of 1.1, when the spring overshoots,
        // gives -4.
        offset_ = {from_.x + (to_.x - from_.x) * value, from_.y + (to_.y - from_.y) * value};
        if (finished) {
            motionTicker_->stop();
            spring_.reset();
        }
        // Taken out of the member first, because done may start another movement, and stopMotion
        // would then clear the function while it runs.
        auto done = finished ? std::move(motionDone_) : std::function<void()>();
        applyPose();
        if (done) {
            done();
        }
    }

    CommonMessage message_;
    animation::TickerProvider& tickers_;
    std::function<void()> changed_;
    std::function<void()> onDismiss_;
    // The outer widgets are declared first, so the card is destroyed before its placement and the
    // placement before the bin.
    widgets::TransformBin bin_;
    ToastPlacement placement_;
    ToastCard card_;
    animation::AnimationController switcher_;
    std::unique_ptr<animation::Ticker> motionTicker_;
    std::optional<animation::SpringSimulation> spring_;
    std::function<void()> motionDone_;
    Offset from_;
    Offset to_;
    Offset offset_;
    bool isLeaving_ = false;
    bool exiting_ = false;
    bool pressed_ = false;
    Offset last_;
    std::deque<Sample> samples_;
};

}  // namespace toast_view

using toast_view::StackBox;
using toast_view::ToastItem;

// Owns the toasts from oldest to newest. Since showNewest calls exitAll before each push, at most
// one of them is not on its way out.
class MessageManager::Layer : public StackBox {
  public:
    Layer() {
        set_name("toast_layer");
        signal_size_allocate().connect([this](Gtk::Allocation&) { updateInputShape(); });
        signal_realize().connect([this] { updateInputShape(); });
    }

    // Gives the newest toast that is not exiting, or null while the layer is empty or holds only
    // exiting ones.
    ToastItem* front() {
        for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
            if (!(*it)->isExiting()) {
                return it->get();
            }
        }
        return nullptr;
    }

    void push(std::unique_ptr<ToastItem> item) {
        add(item->widget());
        item->widget().show();
        items_.push_back(std::move(item));
        queue_resize();
    }

    // Runs the way out of every toast still shown; each leaves the layer when it is done.
    void exitAll() {
        for (auto& item : items_) {
            if (item->isExiting()) {
                continue;
            }
            ToastItem* raw = item.get();
            raw->exit([this, raw] {
                // Dropping waits for the idle loop because this callback can run inside the
                // toast's own animation, which must not be destroyed under it. It can also run
                // within exitAll's loop, where erasing would invalidate the iteration.
                Glib::signal_idle().connect_once(lifeline_.guard([this, raw] { drop(raw); }));
            });
        }
    }

    std::size_t count() const { return items_.size(); }

    // Pointer input goes to this layer only where a toast is drawn.
    void updateInputShape() {
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(gobj()));
        if (window == nullptr || !get_realized()) {
            return;
        }
        // An empty region lets all input through to the window below. A null one would clear the
        // shape and make the layer's whole window take input.
        cairo_rectangle_int_t none{0, 0, 0, 0};
        cairo_region_t* region = cairo_region_create_rectangle(&none);
        // A toast flying out after a drag takes no input, so clicks at its place already reach
        // what lies beneath.
        if (ToastItem* item = front(); item != nullptr && !item->isLeaving()) {
            // The card's area is already in the coordinates of the window the layer draws on
            // (the layer has none of its own), margins included.
            const Gtk::Allocation area = item->cardArea();
            const widgets::WidgetTransform& transform = item->transform();
            cairo_rectangle_int_t rect{
                area.get_x() + static_cast<int>(std::lround(transform.translateX)),
                area.get_y() + static_cast<int>(std::lround(transform.translateY)),
                area.get_width(), area.get_height()};
            cairo_region_union_rectangle(region, &rect);
        }
        gdk_window_input_shape_combine_region(window, region, 0, 0);
        cairo_region_destroy(region);
    }

  private:
    void drop(ToastItem* raw) {
        auto it = std::find_if(items_.begin(), items_.end(),
                               [raw](const auto& item) { return item.get() == raw; });
        if (it == items_.end()) {
            return;
        }
        // Out of the container before erase destroys the widget. The search by address makes a
        // drop for an unknown toast do nothing.
        remove((*it)->widget());
        items_.erase(it);
        updateInputShape();
    }

    std::vector<std::unique_ptr<ToastItem>> items_;
    // A drop queued for the next idle goes with the layer.
    async::Lifeline lifeline_;
};

MessageManager::MessageManager(Gtk::Overlay& overlay, Options options)
    : overlay_(overlay),
      options_(std::move(options)),
      queue_(MessageQueue::Deps{options_.newId, options_.log}),
      layer_(std::make_unique<Layer>()) {
    // Without a provider from the caller, the manager makes its own on the layer and stores it in
    // the options, so showNewest reads one pointer in both cases.
    if (options_.tickers == nullptr) {
        ownTickers_ = std::make_unique<animation::FrameTickerProvider>(GTK_WIDGET(layer_->gobj()));
        options_.tickers = ownTickers_.get();
    }
    overlay_.add_overlay(*layer_);
    layer_->show();
    if (options_.topLayers != nullptr) {
        options_.topLayers->keep(*layer_);
    }
    // The overlay sets its children's windows up as it allocates them; the input shape goes on
    // after that.
    overlayAllocation_ = overlay_.signal_size_allocate().connect(
        [this](Gtk::Allocation&) { layer_->updateInputShape(); });
    // Set last, since showNewest needs both the layer and the tickers.
    queue_.setListener([this](const std::vector<CommonMessage>& visible) { showNewest(visible); });
}

MessageManager::~MessageManager() {
    // The allocation handler and the queue's listener both reach into the layer, so they are cut
    // off before it is taken out of the overlay.
    overlayAllocation_.disconnect();
    queue_.setListener({});
    if (options_.topLayers != nullptr) {
        options_.topLayers->release(*layer_);
    }
    static_cast<Gtk::Container&>(overlay_).remove(*layer_);
}

void MessageManager::message(std::string text) {
    queue_.message(std::move(text));
}

Gtk::Widget& MessageManager::layer() {
    return *layer_;
}

ToastView* MessageManager::frontToast() {
    return layer_->front();
}

std::size_t MessageManager::toastCount() const {
    return layer_->count();
}

void MessageManager::showNewest(const std::vector<CommonMessage>& visible) {
    const std::string newestId = visible.empty() ? std::string() : visible.back().id;
    // A change further down the list leaves the toast alone: going from a, b to b keeps b's toast.
    // Going from a, b to a sends b out and gives a a new toast with its own entrance.
    if (!visible.empty() && newestId == frontId_ && layer_->front() != nullptr) {
        return;
    }
    frontId_ = newestId;
    // Must come before the push, or the new toast would be sent out with the others.
    layer_->exitAll();
    if (!visible.empty()) {
        const std::string id = newestId;
        layer_->push(std::make_unique<ToastItem>(
            visible.back(), *options_.tickers, [this] { layer_->updateInputShape(); },
            [this, id] { queue_.remove(id); }));
    }
    // The front toast has changed at once, so the old one stops taking clicks while its exit still
    // plays. The new card's area follows with its first allocation.
    layer_->updateInputShape();
}

}  // namespace vostrel
