#pragma once
// Building blocks of the custom-drawn tappable views:
// - BareButton: a GTK button with its style sheet look, padding and minimum size removed, so a
//   subclass paints all of it. It keeps what a button gives: an input window, hover, press,
//   keyboard focus and activation, the accessible push-button role. Focus does not follow
//   clicks (a tapped card does not stay highlighted). Without an action it takes no input (a
//   press goes on to what holds it) and never counts as interacting, yet stays sensitive so its
//   content keeps its colours. A button inside another (a card's delete button) takes the
//   presses on itself: GTK stacks a button's input window over its children's.
// - ThemedLabel: a label in a type-scale style class, coloured by a role of the ambient scheme
//   (re-read whenever it is restyled), optionally showing its full text as a tooltip only
//   while the text is cut by its ellipsis.
// Main thread only.

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

#include "app/widgets/gtk/theme_scope.h"

namespace vostrel::widgets {

class BareButton : public Gtk::Button {
  public:
    explicit BareButton(std::function<void()> onTap = {});
    void setOnTap(std::function<void()> onTap);
    bool enabled() const { return static_cast<bool>(onTap_); }
    // Hovered, focused or pressed while it has an action.
    bool interacting() const;

  protected:
    void on_clicked() override;
    void on_realize() override;
    void on_map() override;

  private:
    // An empty input shape on the input window while there is no action.
    void applyInputShape();

    std::function<void()> onTap_;
};

// Shows the label's whole text as its tooltip while `cut` (the text is ellipsised), none otherwise.
void setTooltipWhenCut(Gtk::Label& label, bool cut);

class ThemedLabel : public Gtk::Label {
  public:
    // `styleClass` is a type-scale class of the style sheet such as "title-small".
    ThemedLabel(const std::string& text, const std::string& styleClass, ColorRole role,
                bool tooltipWhenCut = false);
    void setRole(ColorRole role);

  protected:
    void on_style_updated() override;
    void on_size_allocate(Gtk::Allocation& allocation) override;

  private:
    void applyColor();
    ColorRole role_;
    bool tooltipWhenCut_;
};

}  // namespace vostrel::widgets
