#pragma once
// Small wrappers that give a child a state or a brief motion:
// - DisabledMask: the child drawn through the greyscale colour matrix while disabled; the child
//   stays the same widget either way, so its state survives toggling.
// - FadeScaleEnterBox: once, on creation, fades the child in over the first 30 % of 300 ms
//   (easeInOut) and grows it from 0.7 to 1.0 along the legacy decelerate curve.
// - CommonExpandIcon: a 24 px downward chevron turning half a turn over 200 ms (linear) when
//   expanded, back when collapsed, reversing from where it stands.
// Animations run on the widget's frame clock unless a test hands in its own ticker provider.
// Main thread only.

#include <gtkmm/drawingarea.h>

#include <memory>

#include "app/widgets/gtk/transform_bin.h"
#include "platform/animation/controller.h"
#include "platform/drawing/paint.h"

namespace vostrel::widgets {

class DisabledMask : public Gtk::Bin {
  public:
    explicit DisabledMask(bool disabled = false);
    void setDisabled(bool disabled);
    bool disabled() const { return disabled_; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    bool disabled_;
};

// The entrance's look at an animation value v (0..1): opacity min(v / 0.3, 1) and scale
// 0.7 + 0.3 * legacyDecelerate(v).
WidgetTransform fadeScaleEnterTransform(double value);

class FadeScaleEnterBox : public TransformBin {
  public:
    explicit FadeScaleEnterBox(animation::TickerProvider* tickers = nullptr);
    const animation::AnimationController& controller() const { return controller_; }

  private:
    std::unique_ptr<animation::TickerProvider> ownTickers_;
    animation::AnimationController controller_;
};

class CommonExpandIcon : public Gtk::DrawingArea {
  public:
    explicit CommonExpandIcon(bool expand, drawing::Argb color = 0xFFC7C5D0,
                              animation::TickerProvider* tickers = nullptr);
    void setExpand(bool expand);
    // The chevron's turn in radians (0 pointing down, pi pointing up).
    double angle() const;

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    std::unique_ptr<animation::TickerProvider> ownTickers_;
    animation::AnimationController controller_;
    drawing::Argb color_;
    bool expand_;
};

}  // namespace vostrel::widgets
