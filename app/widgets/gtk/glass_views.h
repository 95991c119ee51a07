#pragma once
// The glass family: LiquidCard (a glass card, or a flat one), LiquidHairline (a divider between
// rows of such a card), LiquidCircleButton (a small dark disc with a child) and
// LiquidUpdatingIndicator (that disc with a spinner). They paint through the one glass painter
// and take their colours from the ambient theme's scheme (see theme_scope.h). Main thread only.

#include <gtkmm/bin.h>
#include <gtkmm/drawingarea.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/widgets/gtk/bare_button.h"
#include "platform/animation/controller.h"
#include "platform/drawing/glass.h"

namespace vostrel::widgets {

using drawing::Argb;

// The glass of cards: visibility 1, tint 0x4D030305, thickness 18, blur 4, light 0.5, ambient 0,
// saturation 1.5; of menus: tint 0x8C030305, thickness 24, blur 8, light 0.6, saturation 1.4.
drawing::GlassSettings cardGlass();
drawing::GlassSettings menuGlass();
inline constexpr double kLiquidCardRadius = 26;

class LiquidCard : public Gtk::Bin {
  public:
    explicit LiquidCard(bool flat = false);
    void setFlat(bool flat);

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    // Widens the drawing clip so the glass's shadow is not cut at the card's edge.
    void on_size_allocate(Gtk::Allocation& allocation) override;

  private:
    bool flat_;
};

// A divider 1 high with a 0.5 line in outlineVariant at alpha 128, starting after `indent`.
class LiquidHairline : public Gtk::DrawingArea {
  public:
    explicit LiquidHairline(double indent = 52);

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    double indent_;
};

// A 40 x 40 box centring a 32 x 32 disc (0xFF1A1A1D at alpha 153, edged 0.5 in outlineVariant
// at alpha 128) with the child in it. With an action the whole 40 x 40 box answers taps; with
// a label it is an accessible button, sensitive exactly when it has an action.
class LiquidCircleButton : public BareButton {
  public:
    LiquidCircleButton(std::function<void()> onTap = {},
                       std::optional<std::string> semanticLabel = std::nullopt);

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void on_add(Gtk::Widget* child) override;
};

// A 16 x 16 spinner with a stroke of 2 in the ambient primary colour, turning once a second on
// the frame clock while shown.
class Spinner : public Gtk::DrawingArea {
  public:
    explicit Spinner(animation::TickerProvider* tickers = nullptr);
    double phase() const;

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    std::unique_ptr<animation::TickerProvider> ownTickers_;
    animation::AnimationController controller_;
};

class LiquidUpdatingIndicator : public LiquidCircleButton {
  public:
    explicit LiquidUpdatingIndicator(animation::TickerProvider* tickers = nullptr);

  private:
    Spinner spinner_;
};

}  // namespace vostrel::widgets
