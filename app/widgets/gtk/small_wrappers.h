#pragma once
// Small wrappers that give a child a state or a motion many screens share:
// - ActivateBox: the child is drawn as always, but pointer input passes through it to what
//   lies below while it is inactive.
// - EffectGestureDetector: tap and long press on the child; the child shrinks to 95 % while a
//   long press lasts (each change over 200 ms, easeOut). A tap is a press and a release inside
//   the child that no long press and no control inside the child took.
// - FadeThroughBox / FadeScaleBox: show one child; a new child replaces the old one through a
//   300 ms fade-through (aligned centre-left by default) or fade-scale (aligned bottom right).
// - proxyDecorator: the dragged row of a reorderable list, lifted from 1 to 1.02 along easeInOut
//   of the drag animation.
// Animations run on the widget's frame clock unless a test hands in its own ticker provider.
// Children are not owned (as with Gtk::Container::add). Main thread only.

#include <gtkmm/container.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/gesturelongpress.h>
#include <gtkmm/gesturemultipress.h>

#include <functional>
#include <memory>

#include "app/widgets/gtk/transform_bin.h"
#include "app/widgets/wrapper_motion.h"
#include "platform/animation/controller.h"

namespace vostrel::widgets {

class ActivateBox : public Gtk::EventBox {
  public:
    explicit ActivateBox(bool active = true);
    void setActive(bool active);
    bool active() const { return active_; }

  protected:
    void on_parent_changed(Gtk::Widget* previousParent) override;

  private:
    // An empty input shape on the box's window takes the child's windows out of event picking.
    void applyInputShape();

    bool active_;
};

class EffectGestureDetector : public TransformBin {
  public:
    explicit EffectGestureDetector(std::function<void()> onTap = {},
                                   std::function<void()> onLongPress = {},
                                   animation::TickerProvider* tickers = nullptr);
    // Puts `child` in the detector (the detector's own child is its input area); a managed
    // content it replaces is destroyed.
    void setContent(Gtk::Widget& child);
    double scale() const { return controller_.value(); }

  private:
    void scaleTo(double target);

    std::unique_ptr<animation::TickerProvider> ownTickers_;
    animation::AnimationController controller_;
    Gtk::EventBox area_;
    Glib::RefPtr<Gtk::GestureMultiPress> tap_;
    Glib::RefPtr<Gtk::GestureLongPress> longPress_;
    std::function<void()> onTap_;
    std::function<void()> onLongPress_;
    bool longPressed_ = false;
    // From a press until its release, unless another gesture took the press over.
    bool pressed_ = false;
};

// One child at a time, a new one taking over through a transition in which the old child is
// drawn under the new one. The first child appears at once; a child given mid-transition
// replaces the new one and the transition starts again from the one it replaced. A child is
// taken as by Gtk::Container::add: once it has left, a managed one is destroyed and one its
// caller owns is only taken out.
class ContentSwitcher : public Gtk::Container {
  public:
    struct Motion {
        std::chrono::milliseconds duration;
        FadeLook (*outgoing)(double);
        FadeLook (*incoming)(double);
    };
    ContentSwitcher(Motion motion, float xalign, float yalign,
                    animation::TickerProvider* tickers = nullptr);
    ~ContentSwitcher() override;

    void setChild(Gtk::Widget& child);
    Gtk::Widget* child() const { return current_; }
    // The child on its way out, while a transition runs.
    Gtk::Widget* outgoing() const { return outgoing_; }
    const animation::AnimationController& controller() const { return controller_; }

  protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void on_size_allocate(Gtk::Allocation& allocation) override;
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
    void on_add(Gtk::Widget* child) override;
    void on_remove(Gtk::Widget* child) override;
    GType child_type_vfunc() const override;

  private:
    void dropOutgoing();
    void largestPreferred(Gtk::Orientation orientation, int& minimum, int& natural) const;
    WidgetTransform lookOf(const Gtk::Widget& child, FadeLook look) const;

    Motion motion_;
    float xalign_;
    float yalign_;
    std::unique_ptr<animation::TickerProvider> ownTickers_;
    animation::AnimationController controller_;
    Gtk::Widget* current_ = nullptr;
    Gtk::Widget* outgoing_ = nullptr;
};

// Fade-through, transparent fill, forward only; the child aligned centre-left by default.
class FadeThroughBox : public ContentSwitcher {
  public:
    explicit FadeThroughBox(float xalign = 0, float yalign = 0.5,
                            animation::TickerProvider* tickers = nullptr);
};

// Fade-scale; the child aligned to the bottom right.
class FadeScaleBox : public ContentSwitcher {
  public:
    explicit FadeScaleBox(animation::TickerProvider* tickers = nullptr);
};

// The lifted row: follows `drag` (which must outlive it) while it exists.
class ProxyDecorator : public TransformBin {
  public:
    ProxyDecorator(Gtk::Widget& row, animation::AnimationController& drag);
    ~ProxyDecorator() override;

  private:
    animation::AnimationController& drag_;
    animation::ListenerId listener_;
};

// The reorderable list's decorator: the row, its index (every row lifts alike) and the drag
// animation; returns a managed ProxyDecorator holding the row.
Gtk::Widget* proxyDecorator(Gtk::Widget& row, int index, animation::AnimationController& drag);

}  // namespace vostrel::widgets
