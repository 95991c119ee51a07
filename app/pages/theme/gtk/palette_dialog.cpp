/*
 * Draws a colour picker, turns pointer positions into hue, saturation and value, and keeps it in
 * step with a hexadecimal field inside a dialog. A press picks the ring or the square, and the
 * drag that follows stays with that part; each change goes through the picker's callback to
 * PaletteDialog::setColor, which rewrites the field. Typing goes the other way: a text that parses
 * updates the picker, which does not report back. The syncing_ flag and that silent picker update
 * stop the two directions from triggering each other. Confirm closes the dialog with the last
 * colour held in color_.
 */
#include "app/pages/theme/gtk/palette_dialog.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <cmath>

#include "app/l10n/l10n.h"
#include "app/pages/theme/gtk/theme_paint.h"
#include "app/widgets/gtk/bare_button.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/theme_scope.h"

namespace vostrel::pages::theme_page {

namespace {

constexpr int kPickerWidth = 300;
// The picker area takes 80 % of the picker's height; the rest is the field below.
constexpr int kPickerAreaHeight = 240;

Gtk::Button* paletteButton(const std::string& name, const std::string& text) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_name(name);
    button->set_relief(Gtk::RELIEF_NONE);
    button->add(*Gtk::make_managed<widgets::ThemedLabel>(text, "label-large",
                                                         &widgets::ColorScheme::primary));
    return button;
}

}  // namespace

// Centring in the parent column keeps the widget at its requested width instead of stretching it.
// A drawing area does not receive button and motion events unless they are added to its mask.
ColorWheelPicker::ColorWheelPicker(Argb32 color, std::function<void(Argb32)> onChanged)
    : hsv_(toHsv(color)), onChanged_(std::move(onChanged)) {
    set_name("palette_picker");
    set_size_request(kPickerAreaHeight, kPickerAreaHeight);
    set_halign(Gtk::ALIGN_CENTER);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK);
}

void ColorWheelPicker::setColor(Argb32 color) {
    const Hsv next = toHsv(color);
    // A grey or black keeps the hue the user had: its own hue means nothing.
    hsv_.s = next.s;
    hsv_.v = next.v;
    // For example, with hue 200 shown, typing a mid grey sets the saturation to 0 but leaves 200
    // in place, so dragging away from the grey edge brings the same blue back.
    if (next.s > 0 && next.v > 0) {
        hsv_.h = next.h;
    }
    queue_draw();
}

PickerGeometry ColorWheelPicker::geometry() const {
    const int side = std::min(get_allocated_width(), get_allocated_height());
    // GTK reports a size of 1 until the widget is allocated; the requested size stands in for it,
    // so the geometry is usable before the first layout.
    return PickerGeometry{static_cast<double>(side > 1 ? side : kPickerAreaHeight)};
}

// Takes widget coordinates. `start` is true for a press, which chooses the part to drag; a move
// passes false and keeps that part, so a drag begun on the ring goes on changing the hue even over
// the square.
void ColorWheelPicker::pickAt(double x, double y, bool start) {
    const PickerGeometry g = geometry();
    // Centre the square area in the allocation.
    const double ox = (get_allocated_width() - g.size) / 2;
    const double oy = (get_allocated_height() - g.size) / 2;
    x -= ox > 0 ? ox : 0;
    y -= oy > 0 ? oy : 0;
    if (start) {
        dragging_ = pickerPartAt(g, x, y);
    }
    if (dragging_ == PickerPart::ring) {
        hsv_.h = hueAt(g, x, y);
    } else if (dragging_ == PickerPart::square) {
        svAt(g, x, y, hsv_.s, hsv_.v);
    } else {
        // A press outside both parts changes nothing, so it neither redraws nor reports.
        return;
    }
    queue_draw();
    // Called after hsv_ has changed, so color() is already the new one. The callback may be empty:
    // the dialog creates the picker without one.
    if (onChanged_) {
        onChanged_(color());
    }
}

bool ColorWheelPicker::on_button_press_event(GdkEventButton* event) {
    if (event->button != 1) {
        return false;
    }
    pickAt(event->x, event->y, true);
    return true;
}

bool ColorWheelPicker::on_motion_notify_event(GdkEventMotion* event) {
    // Returning false lets plain pointer movement go on to other handlers when no drag is active.
    if (dragging_ == PickerPart::none) {
        return false;
    }
    pickAt(event->x, event->y, false);
    return true;
}

bool ColorWheelPicker::on_button_release_event(GdkEventButton*) {
    dragging_ = PickerPart::none;
    return true;
}

void ColorWheelPicker::paintRing(const Cairo::RefPtr<Cairo::Context>& cr, double size) {
    const PickerGeometry g{size};
    // Cairo strokes evenly to both sides of a path, so the path runs half a ring width inside the
    // outer radius to keep the band within it.
    const double radius = g.outerRadius() - kHueRingWidth / 2;
    cr->set_line_width(kHueRingWidth);
    // One-degree segments, each a little wider than its degree so no seams show.
    for (int degree = 0; degree < 360; ++degree) {
        setArgb(cr, fromHsv(Hsv{static_cast<double>(degree), 1, 1}));
        const double from = (degree - 0.6) * M_PI / 180;
        const double to = (degree + 0.6) * M_PI / 180;
        // Angles start at three o'clock and grow clockwise, as y points down. hueAt and huePoint
        // must follow the same direction, or the marker would sit on another hue. Each stroke also
        // clears the path, so the segments are not joined by lines.
        cr->arc(g.cx(), g.cy(), radius, from, to);
        cr->stroke();
    }
}

void ColorWheelPicker::paint(const Cairo::RefPtr<Cairo::Context>& cr) {
    const PickerGeometry g = geometry();
    const int size = static_cast<int>(g.size);
    // The ring depends on the size alone, not on the chosen colour, so its 360 strokes are
    // repeated only when the size changes.
    if (!ring_ || ringSize_ != size) {
        ring_ = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, size, size);
        paintRing(Cairo::Context::create(ring_), g.size);
        ringSize_ = size;
    }
    cr->save();
    // This shift must equal the one pickAt subtracts; otherwise a click would pick a colour beside
    // the one under the pointer.
    cr->translate(std::max(0.0, (get_allocated_width() - g.size) / 2),
                  std::max(0.0, (get_allocated_height() - g.size) / 2));
    cr->set_source(ring_, 0, 0);
    cr->paint();

    // The square: white to the hue from left to right, then transparent to black downwards.
    const double o = g.squareOrigin();
    const double side = g.squareSide();
    auto across = Cairo::LinearGradient::create(o, 0, o + side, 0);
    across->add_color_stop_rgb(0, 1, 1, 1);
    const Argb32 pure = fromHsv(Hsv{hsv_.h, 1, 1});
    across->add_color_stop_rgb(1, ((pure >> 16) & 0xFF) / 255.0, ((pure >> 8) & 0xFF) / 255.0,
                               (pure & 0xFF) / 255.0);
    cr->rectangle(o, o, side, side);
    cr->set_source(across);
    cr->fill();
    // The black layer goes over the white-to-hue one, and together they give the HSV colour. In
    // the middle of the square for pure red, the first layer is (1, 0.5, 0.5), and half-opaque
    // black makes it (0.5, 0.25, 0.25), which is saturation 0.5 at value 0.5.
    auto down = Cairo::LinearGradient::create(0, o, 0, o + side);
    down->add_color_stop_rgba(0, 0, 0, 0, 0);
    down->add_color_stop_rgba(1, 0, 0, 0, 1);
    cr->rectangle(o, o, side, side);
    cr->set_source(down);
    cr->fill();

    // Markers: white rings with a dark edge, filled with what they point at.
    const auto marker = [&cr](double x, double y, Argb32 fill) {
        // One circle serves the fill and both strokes, hence the preserving calls. The last stroke
        // drops the path, so the second marker does not get a line from the first.
        cr->arc(x, y, 8, 0, 2 * M_PI);
        setArgb(cr, fill);
        cr->fill_preserve();
        cr->set_line_width(3);
        cr->set_source_rgb(1, 1, 1);
        cr->stroke_preserve();
        cr->set_line_width(1);
        cr->set_source_rgba(0, 0, 0, 0.4);
        cr->stroke();
    };
    double hx = 0, hy = 0, sx = 0, sy = 0;
    huePoint(g, hsv_.h, hx, hy);
    marker(hx, hy, pure);
    svPoint(g, hsv_.s, hsv_.v, sx, sy);
    marker(sx, sy, color());
    cr->restore();
}

bool ColorWheelPicker::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    paint(cr);
    return true;
}

// Carries the child widgets from the delegating constructor to the private one, since the base
// class needs its options, child and buttons included, before any member of the dialog exists.
struct PaletteDialog::Parts {
    widgets::CommonDialogOptions options;
    ColorWheelPicker* picker = nullptr;
    Gtk::Entry* hex = nullptr;
    Gtk::Label* error = nullptr;
    Gtk::Button* cancel = nullptr;
    Gtk::Button* confirm = nullptr;
};

// The lambda runs at once, while `initial` is still alive, so capturing it by reference holds.
PaletteDialog::PaletteDialog(std::optional<Argb32> initial)
    : PaletteDialog(
          [&initial] {
              const AppLocalizations& texts = AppLocalizations::current();
              Parts parts;
              const Argb32 start = toArgb(initial.value_or(kPaletteStartColor));
              auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
              column->set_spacing(12);
              column->set_size_request(kPickerWidth, -1);
              parts.picker = Gtk::make_managed<ColorWheelPicker>(start, nullptr);
              column->pack_start(*parts.picker, Gtk::PACK_SHRINK);
              parts.hex = Gtk::make_managed<Gtk::Entry>();
              parts.hex->set_name("palette_hex");
              // Zero means no length limit in GTK, so a long pasted text reaches the parser whole
              // instead of being cut to something that might pass.
              parts.hex->set_max_length(0);
              parts.hex->set_width_chars(9);
              parts.hex->set_text(hexText(start));
              column->pack_start(*parts.hex, Gtk::PACK_SHRINK);
              auto* error = Gtk::make_managed<widgets::ThemedLabel>(
                  texts.byKey("hexColorInvalid"), "body-small", &widgets::ColorScheme::error);
              error->set_name("palette_hex_error");
              error->set_xalign(0);
              // Keeps a show_all on the dialog from revealing the error; only the explicit show()
              // in the change handler does.
              error->set_no_show_all(true);
              parts.error = error;
              column->pack_start(*error, Gtk::PACK_SHRINK);
              parts.cancel = paletteButton("palette_cancel", texts.cancel());
              parts.confirm = paletteButton("palette_confirm", texts.confirm());
              parts.options.title = texts.palette();
              parts.options.child = column;
              parts.options.actions = {parts.cancel, parts.confirm};
              return parts;
          }(),
          initial) {}

PaletteDialog::PaletteDialog(Parts parts, std::optional<Argb32> initial)
    : widgets::CommonDialog(parts.options),
      color_(toArgb(initial.value_or(kPaletteStartColor))),
      picker_(parts.picker),
      hex_(parts.hex),
      error_(parts.error) {
    set_name("palette_dialog");
    picker_->setOnChanged([this](Argb32 color) { setColor(color, false); });
    // Connected after the field got its first text, so that text does not run through the parser.
    // An invalid text only shows the error: color_ and the picker stay at the last valid colour.
    hex_->signal_changed().connect([this] {
        if (syncing_) {
            return;
        }
        const HexResult parsed = parseHexField(hex_->get_text().raw());
        if (parsed.color) {
            error_->hide();
            setColor(*parsed.color, true);
        } else {
            error_->show();
        }
    });
    parts.cancel->signal_clicked().connect([this] { widgets::closeRouteOf(*this); });
    // The value is an int64 to match the result type showPaletteDialog asks of showDialog.
    parts.confirm->signal_clicked().connect(
        [this] { widgets::closeRouteOf(*this, std::int64_t(toArgb(color_))); });
}

// With `fromField` true only the picker is updated, since rewriting the field would disturb the
// text being typed; otherwise the change came from the picker and only the field is.
void PaletteDialog::setColor(Argb32 color, bool fromField) {
    color_ = toArgb(color);
    if (fromField) {
        picker_->setColor(color_);
        return;
    }
    // set_text emits the changed signal before it returns. Without the flag the handler would
    // parse the text and push the colour, rounded to whole channel values, back into the picker in
    // the middle of a drag.
    syncing_ = true;
    hex_->set_text(hexText(color_));
    error_->hide();
    syncing_ = false;
}

async::Future<std::optional<std::int64_t>> showPaletteDialog(Gtk::Widget& context,
                                                             std::optional<Argb32> initial) {
    widgets::ModalLayers* layers = widgets::modalLayersOf(context);
    // Without a modal layer nothing can be shown, and the caller gets a finished future with the
    // same empty answer as a cancel.
    if (layers == nullptr) {
        return async::Future<std::optional<std::int64_t>>::ready(std::nullopt);
    }
    return layers->showDialog<std::int64_t>(Gtk::make_managed<PaletteDialog>(initial));
}

}  // namespace vostrel::pages::theme_page
