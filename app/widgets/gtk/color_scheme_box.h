#pragma once
// - PrimaryColorBox: gives its subtree the theme around it with the colour scheme generated
//   from one colour (the desktop accent's scheme when none), in the configured scheme variant,
//   ignoring the configured theme colour. Custom-drawn widgets inside read it as their ambient
//   theme; it follows a new theme around it or new settings (it redraws them).
// - ColorSchemeBox: a square, selectable preview of such a scheme: a plain card (radius 12)
//   holding a disc whose left half is the primary colour and whose right half is the secondary
//   above the tertiary, a check badge while selected, and a pipette icon when no colour is set.
// Main thread only.

#include <gtkmm/bin.h>
#include <gtkmm/overlay.h>

#include <optional>

#include "app/widgets/gtk/common_card.h"

namespace vostrel::widgets {

class PrimaryColorBox : public Gtk::Bin, public ThemeScope {
  public:
    explicit PrimaryColorBox(std::optional<theme::Color> primaryColor = std::nullopt);
    void setPrimaryColor(std::optional<theme::Color> primaryColor);
    const theme::Theme& scopedTheme(const theme::Theme& outer) override;

  protected:
    // While realized, a change of the style-sheet installer's settings redraws the subtree.
    void on_realize() override;
    void on_unrealize() override;

  private:
    struct Key {
        theme::Theme outer;
        SchemeVariant variant;
        theme::Color accent;
        bool operator==(const Key&) const = default;
    };
    std::optional<theme::Color> primaryColor_;
    std::optional<Key> key_;
    theme::Theme theme_;
    sigc::connection themeChanged_;
};

// The 72 x 72 disc of a scheme's primary, secondary and tertiary colours.
class SchemePreviewDisc : public Gtk::DrawingArea {
  public:
    SchemePreviewDisc();

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
};

class ColorSchemeBox : public Gtk::Bin {
  public:
    ColorSchemeBox(std::optional<theme::Color> primaryColor, bool isSelected,
                   std::function<void()> onPressed);
    void setSelected(bool selected) { card_.setSelected(selected); }
    CommonCard& card() { return card_; }
    PrimaryColorBox& schemeBox() { return scheme_; }
    // The pipette icon shown when no colour is set; nullptr otherwise.
    IconView* pipette() { return pipette_.get(); }

  protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    // The content is a square as wide as the box (never taller than it), at its top.
    void on_size_allocate(Gtk::Allocation& allocation) override;

  private:
    SchemePreviewDisc disc_;
    SelectIcon check_;
    CommonCard card_;
    std::unique_ptr<IconView> pipette_;
    Gtk::Overlay stack_;
    PrimaryColorBox scheme_;
};

}  // namespace vostrel::widgets
