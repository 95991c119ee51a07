#pragma once
// CommonChip: a small rounded chip with an optional avatar and a label in the bodyMedium style,
// outlined in the theme's divider colour at alpha 38 and clipped (anti-aliased) to its shape.
// A delete chip carries a delete button that runs `onPressed`; an action chip runs `onPressed`
// when pressed anywhere. The tap target is the chip itself, no larger. Main thread only.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/gesturemultipress.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

#include "app/enum/enum.h"
#include "app/theme/theme.h"

namespace vostrel::widgets {

class CommonChip : public Gtk::EventBox {
  public:
    // `avatar` (optional, not owned) is shown before the label.
    CommonChip(const std::string& label, ChipType type, std::function<void()> onPressed,
               const theme::Theme& theme, Gtk::Widget* avatar = nullptr);

    ChipType type() const { return type_; }
    // The delete button of a delete chip; null for an action chip.
    Gtk::Button* deleteButton() { return type_ == ChipType::delete_ ? &delete_ : nullptr; }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

  private:
    ChipType type_;
    std::function<void()> onPressed_;
    color::Argb border_;
    Gtk::Box row_;
    Gtk::Label label_;
    Gtk::Button delete_;
    Glib::RefPtr<Gtk::GestureMultiPress> press_;
};

}  // namespace vostrel::widgets
