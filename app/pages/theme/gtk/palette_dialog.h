#pragma once
// The palette dialog: a colour picker drawn with cairo - a hue wheel around a saturation/value
// square - with a hexadecimal field below it and no alpha channel. Cancel (or a tap outside)
// answers nothing; Confirm answers the colour with full alpha.
//
// ColorWheelPicker is the drawn part: a press or drag on the ring sets the hue, on the square the
// saturation and value; each change is reported through onChanged. The ring's image is cached per
// size, so a drag only repaints the square and the markers.
//
// Main thread only.

#include <cairomm/surface.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/entry.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/pages/theme/theme_model.h"
#include "app/widgets/gtk/common_dialog.h"
#include "platform/async/future.h"

namespace vostrel::pages::theme_page {

class ColorWheelPicker : public Gtk::DrawingArea {
  public:
    explicit ColorWheelPicker(Argb32 color, std::function<void(Argb32)> onChanged);

    // Shows `color` without reporting it.
    void setColor(Argb32 color);
    void setOnChanged(std::function<void(Argb32)> onChanged) { onChanged_ = std::move(onChanged); }
    Argb32 color() const { return fromHsv(hsv_); }
    const Hsv& hsv() const { return hsv_; }
    PickerGeometry geometry() const;
    // What a press at (x, y) does, as the pointer would (tests and drags).
    void pickAt(double x, double y, bool start);
    // Paints into `cr` at the widget's size (the draw handler and the benchmark).
    void paint(const Cairo::RefPtr<Cairo::Context>& cr);

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    bool on_button_press_event(GdkEventButton* event) override;
    bool on_motion_notify_event(GdkEventMotion* event) override;
    bool on_button_release_event(GdkEventButton* event) override;

  private:
    void paintRing(const Cairo::RefPtr<Cairo::Context>& cr, double size);

    Hsv hsv_;
    std::function<void(Argb32)> onChanged_;
    PickerPart dragging_ = PickerPart::none;
    Cairo::RefPtr<Cairo::ImageSurface> ring_;
    int ringSize_ = 0;
};

class PaletteDialog : public widgets::CommonDialog {
  public:
    explicit PaletteDialog(std::optional<Argb32> initial);
    Argb32 color() const { return color_; }
    ColorWheelPicker& picker() { return *picker_; }
    Gtk::Entry& hexField() { return *hex_; }
    // The field's error text while its text is no colour.
    Gtk::Label& hexError() { return *error_; }

  private:
    struct Parts;
    explicit PaletteDialog(Parts parts, std::optional<Argb32> initial);
    void setColor(Argb32 color, bool fromField);

    Argb32 color_;
    ColorWheelPicker* picker_;
    Gtk::Entry* hex_;
    Gtk::Label* error_;
    bool syncing_ = false;
};

// Shows the palette dialog over `context`'s window: the confirmed colour, or nothing.
async::Future<std::optional<std::int64_t>> showPaletteDialog(Gtk::Widget& context,
                                                             std::optional<Argb32> initial);

}  // namespace vostrel::pages::theme_page
