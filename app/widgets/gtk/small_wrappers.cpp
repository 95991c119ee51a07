#include "app/widgets/gtk/small_wrappers.h"

#include <gtkmm/overlay.h>

#include <algorithm>

#include "app/widgets/gtk/reparent.h"
#include "platform/animation/frame_ticker.h"

namespace vostrel::widgets {

ActivateBox::ActivateBox(bool active) : active_(active) {
    set_visible_window(true);
    set_app_paintable(true);  // the box itself draws nothing
    applyInputShape();
}

void ActivateBox::setActive(bool active) {
    if (active == active_) {
        return;
    }
    active_ = active;
    applyInputShape();
}

// GTK keeps the widget's input shape and puts it on the box's window whenever it is realized.
// Laid over other content in an overlay, the box's overlay window lets input through as well.
void ActivateBox::applyInputShape() {
    if (auto* overlay = dynamic_cast<Gtk::Overlay*>(get_parent())) {
        overlay->set_overlay_pass_through(*this, !active_);
    }
    if (active_) {
        gtk_widget_input_shape_combine_region(GTK_WIDGET(gobj()), nullptr);
    } else {
        cairo_region_t* nothing = cairo_region_create();
        gtk_widget_input_shape_combine_region(GTK_WIDGET(gobj()), nothing);
        cairo_region_destroy(nothing);
    }
}

void ActivateBox::on_parent_changed(Gtk::Widget* previousParent) {
    Gtk::EventBox::on_parent_changed(previousParent);
    applyInputShape();
}

EffectGestureDetector::EffectGestureDetector(std::function<void()> onTap,
                                             std::function<void()> onLongPress,
                                             animation::TickerProvider* tickers)
    : controller_(animation::frameTickersOr(GTK_WIDGET(gobj()), tickers, ownTickers_),
                  animation::AnimationController::Options::of(kPressScaleDuration, 1.0)),
      onTap_(std::move(onTap)),
      onLongPress_(std::move(onLongPress)) {
    controller_.addListener([this] {
        WidgetTransform look = transform();
        look.scale = controller_.value();
        setTransform(look);
    });
    // The area has a window of its own: the windows of the content (a drawing area, an overlay)
    // are made inside it, so a press on any of them that the content does not take itself comes
    // up to the area. With an input-only window beside them, GDK would hand such a press to the
    // nearest window above the detector and the tap would be lost.
    area_.set_visible_window(true);
    area_.set_app_paintable(true);
    area_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::TOUCH_MASK);
    add(area_);
    area_.show();
    tap_ = Gtk::GestureMultiPress::create(area_);
    tap_->signal_pressed().connect([this](int, double, double) {
        longPressed_ = false;
        pressed_ = true;
    });
    // A press that another gesture takes over (a drag of the list) is no tap; nor is one released
    // outside the area.
    tap_->signal_cancel().connect([this](GdkEventSequence*) { pressed_ = false; });
    tap_->signal_released().connect([this](int, double x, double y) {
        const bool inside =
            x >= 0 && y >= 0 && x < area_.get_allocated_width() && y < area_.get_allocated_height();
        const bool tapped = pressed_ && inside && !longPressed_;
        pressed_ = false;
        if (tapped && onTap_) {
            // The action may destroy this detector: call a copy.
            auto tap = onTap_;
            tap();
        }
    });
    longPress_ = Gtk::GestureLongPress::create(area_);
    longPress_->signal_pressed().connect([this](double, double) {
        longPressed_ = true;
        scaleTo(kLongPressScale);
        if (onLongPress_) {
            onLongPress_();
        }
    });
    // The long press ends with its sequence, whether released or taken over by another gesture.
    longPress_->signal_end().connect([this](GdkEventSequence*) {
        if (longPressed_) {
            scaleTo(1);
        }
    });
}

void EffectGestureDetector::setContent(Gtk::Widget& child) {
    Gtk::Widget* old = area_.get_child();
    if (old == &child) {
        return;
    }
    if (old != nullptr) {
        dropChild(area_, *old);
    }
    area_.add(child);
}

void EffectGestureDetector::scaleTo(double target) {
    controller_.animateTo(target, kPressScaleDuration, animation::curves::easeOut);
}

ContentSwitcher::ContentSwitcher(Motion motion, float xalign, float yalign,
                                 animation::TickerProvider* tickers)
    : motion_(motion),
      xalign_(xalign),
      yalign_(yalign),
      controller_(animation::frameTickersOr(GTK_WIDGET(gobj()), tickers, ownTickers_),
                  animation::AnimationController::Options::of(motion.duration, 1.0)) {
    set_has_window(false);
    set_redraw_on_allocate(false);
    controller_.addListener([this] { queue_draw(); });
    controller_.addStatusListener([this](animation::AnimationStatus status) {
        if (status == animation::AnimationStatus::completed) {
            dropOutgoing();
        }
    });
}

ContentSwitcher::~ContentSwitcher() {
    if (outgoing_ != nullptr) {
        outgoing_->unparent();
    }
    if (current_ != nullptr) {
        current_->unparent();
    }
}

void ContentSwitcher::setChild(Gtk::Widget& child) {
    if (&child == current_) {
        return;
    }
    // The child may be the one on its way out, which is dropped here.
    KeepAlive incoming(&child);
    dropOutgoing();
    outgoing_ = current_;
    current_ = &child;
    child.set_parent(*this);
    queue_resize();
    if (outgoing_ != nullptr) {
        controller_.forward(0);
        // With animations off the run has already landed.
        if (!controller_.isAnimating()) {
            dropOutgoing();
        }
    }
}

void ContentSwitcher::dropOutgoing() {
    if (outgoing_ != nullptr) {
        dropChild(*this, *outgoing_);
    }
}

void ContentSwitcher::on_add(Gtk::Widget* child) {
    if (child != nullptr) {
        setChild(*child);
    }
}

void ContentSwitcher::on_remove(Gtk::Widget* child) {
    if (child == nullptr || (child != current_ && child != outgoing_)) {
        return;
    }
    (child == current_ ? current_ : outgoing_) = nullptr;
    bool visible = child->get_visible();
    child->unparent();
    if (visible) {
        queue_resize();
    }
}

void ContentSwitcher::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
    // The callback may remove the child it is given.
    Gtk::Widget* children[] = {outgoing_, current_};
    for (Gtk::Widget* child : children) {
        if (child != nullptr) {
            callback(child->gobj(), data);
        }
    }
}

GType ContentSwitcher::child_type_vfunc() const {
    return Gtk::Widget::get_base_type();
}

Gtk::SizeRequestMode ContentSwitcher::get_request_mode_vfunc() const {
    return Gtk::SIZE_REQUEST_CONSTANT_SIZE;
}

// The larger of the two children's sizes, so neither is cut while both are shown.
void ContentSwitcher::largestPreferred(Gtk::Orientation orientation, int& minimum,
                                       int& natural) const {
    minimum = natural = 0;
    for (const Gtk::Widget* child : {outgoing_, current_}) {
        if (child == nullptr || !child->get_visible()) {
            continue;
        }
        int min = 0;
        int nat = 0;
        if (orientation == Gtk::ORIENTATION_HORIZONTAL) {
            child->get_preferred_width(min, nat);
        } else {
            child->get_preferred_height(min, nat);
        }
        minimum = std::max(minimum, min);
        natural = std::max(natural, nat);
    }
}

void ContentSwitcher::get_preferred_width_vfunc(int& minimum, int& natural) const {
    largestPreferred(Gtk::ORIENTATION_HORIZONTAL, minimum, natural);
}

void ContentSwitcher::get_preferred_height_vfunc(int& minimum, int& natural) const {
    largestPreferred(Gtk::ORIENTATION_VERTICAL, minimum, natural);
}

void ContentSwitcher::on_size_allocate(Gtk::Allocation& allocation) {
    set_allocation(allocation);
    for (Gtk::Widget* child : {outgoing_, current_}) {
        if (child == nullptr || !child->get_visible()) {
            continue;
        }
        int minWidth = 0;
        int width = 0;
        int minHeight = 0;
        int height = 0;
        child->get_preferred_width(minWidth, width);
        child->get_preferred_height(minHeight, height);
        width = std::min(width, allocation.get_width());
        height = std::min(height, allocation.get_height());
        Gtk::Allocation place(
            allocation.get_x() + static_cast<int>((allocation.get_width() - width) * xalign_),
            allocation.get_y() + static_cast<int>((allocation.get_height() - height) * yalign_),
            width, height);
        child->size_allocate(place);
    }
}

WidgetTransform ContentSwitcher::lookOf(const Gtk::Widget& child, FadeLook look) const {
    WidgetTransform t;
    t.opacity = look.opacity;
    t.scale = look.scale;
    Gtk::Allocation mine = get_allocation();
    Gtk::Allocation its = child.get_allocation();
    // Scaled about the child's own centre.
    if (mine.get_width() > 0 && mine.get_height() > 0) {
        t.originX = (its.get_x() - mine.get_x() + its.get_width() / 2.0) / mine.get_width();
        t.originY = (its.get_y() - mine.get_y() + its.get_height() / 2.0) / mine.get_height();
    }
    return t;
}

bool ContentSwitcher::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    double width = get_allocated_width();
    double height = get_allocated_height();
    double v = controller_.value();
    if (outgoing_ != nullptr) {
        drawChildThroughTransform(*this, *outgoing_, context,
                                  lookOf(*outgoing_, motion_.outgoing(v)), width, height);
    }
    if (current_ != nullptr) {
        FadeLook look = outgoing_ != nullptr ? motion_.incoming(v) : FadeLook{};
        drawChildThroughTransform(*this, *current_, context, lookOf(*current_, look), width,
                                  height);
    }
    return false;
}

FadeThroughBox::FadeThroughBox(float xalign, float yalign, animation::TickerProvider* tickers)
    : ContentSwitcher({kFadeThroughDuration, fadeThroughOutgoing, fadeThroughIncoming}, xalign,
                      yalign, tickers) {}

FadeScaleBox::FadeScaleBox(animation::TickerProvider* tickers)
    : ContentSwitcher({kFadeScaleDuration, fadeScaleOutgoing, fadeScaleIncoming}, 1, 1, tickers) {}

ProxyDecorator::ProxyDecorator(Gtk::Widget& row, animation::AnimationController& drag)
    : drag_(drag) {
    auto follow = [this] {
        WidgetTransform look = transform();
        look.scale = proxyDecoratorScale(drag_.value());
        setTransform(look);
    };
    follow();
    listener_ = drag_.addListener(follow);
    add(row);
}

ProxyDecorator::~ProxyDecorator() {
    drag_.removeListener(listener_);
}

Gtk::Widget* proxyDecorator(Gtk::Widget& row, int, animation::AnimationController& drag) {
    return Gtk::manage(new ProxyDecorator(row, drag));
}

}  // namespace vostrel::widgets
