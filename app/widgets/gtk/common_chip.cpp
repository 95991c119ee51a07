/*
 * Builds a small outlined chip whose row of avatar, label and optional delete button is clipped to
 * its rounded shape. The constructor decides by type where onPressed is triggered: by the delete
 * button, or by a release anywhere on the chip. Colours and text style are taken from the theme
 * passed in and kept, so a chip does not follow a later theme change.
 */
#include "app/widgets/gtk/common_chip.h"

#include <atkmm/object.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/drawingarea.h>

#include <cmath>
#include <numbers>

#include "app/theme/color_ext.h"
#include "app/widgets/gtk/text_views.h"
#include "platform/drawing/paint.h"
#include "platform/drawing/superellipse.h"

namespace vostrel::widgets {

namespace {

constexpr double kChipRadius = 8;
constexpr int kChipHeight = 32;
constexpr int kDeleteIconSize = 18;

// The delete icon: a filled circle with a cross knocked out of it.
class DeleteIcon : public Gtk::DrawingArea {
  public:
    explicit DeleteIcon(color::Argb color) : color_(color) {
        set_size_request(kDeleteIconSize, kDeleteIconSize);
    }

  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& context) override {
        cairo_t* cr = context->cobj();
        // The geometry comes from the fixed icon size: c is 9, the circle's radius 7.47, and the
        // cross runs from 6.03 to 11.97 on both axes.
        double c = kDeleteIconSize / 2.0;
        // The cross is cleared inside a separate group. Clearing directly on the target would also
        // erase what is already painted behind the icon.
        cairo_push_group(cr);
        cairo_arc(cr, c, c, c * 0.83, 0, 2 * std::numbers::pi);
        drawing::setSource(cr, color_);
        cairo_fill(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_set_line_width(cr, 1.8);
        double d = c * 0.33;
        cairo_move_to(cr, c - d, c - d);
        cairo_line_to(cr, c + d, c + d);
        cairo_move_to(cr, c + d, c - d);
        cairo_line_to(cr, c - d, c + d);
        cairo_stroke(cr);
        cairo_pop_group_to_source(cr);
        cairo_paint(cr);
        return false;
    }

  private:
    color::Argb color_;
};

}  // namespace

CommonChip::CommonChip(const std::string& label, ChipType type, std::function<void()> onPressed,
                       const theme::Theme& theme, Gtk::Widget* avatar)
    : type_(type),
      onPressed_(std::move(onPressed)),
      border_(theme::ColorExtension::opacity15(theme.colorScheme.outlineVariant)),
      row_(Gtk::ORIENTATION_HORIZONTAL) {
    // Without a visible window of its own, the chip lets its parent's background show around the
    // rounded corners.
    set_visible_window(false);
    set_size_request(-1, kChipHeight);
    set_halign(Gtk::ALIGN_START);
    set_valign(Gtk::ALIGN_CENTER);
    row_.set_margin_start(4);
    row_.set_margin_end(4);
    if (avatar != nullptr) {
        row_.pack_start(*avatar, Gtk::PACK_SHRINK);
    }
    label_.set_text(label);
    label_.set_margin_start(4);
    label_.set_margin_end(4);
    PangoAttrList* attributes = newStyleAttributes(theme.textTheme.bodyMedium, theme.textScale);
    gtk_label_set_attributes(label_.gobj(), attributes);
    // The label holds its own reference to the list, so the one made here is released.
    pango_attr_list_unref(attributes);
    row_.pack_start(label_, Gtk::PACK_SHRINK);
    if (type_ == ChipType::delete_) {
        delete_.set_relief(Gtk::RELIEF_NONE);
        delete_.set_focus_on_click(false);
        delete_.add(*Gtk::manage(new DeleteIcon(theme.colorScheme.onSurfaceVariant)));
        // The button is no larger than its icon: the chip's height stays the chip's.
        auto tight = Gtk::CssProvider::create();
        tight->load_from_data("button { padding: 0; min-height: 0; min-width: 0; }");
        delete_.get_style_context()->add_provider(tight, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        delete_.set_valign(Gtk::ALIGN_CENTER);
        delete_.signal_clicked().connect([this] {
            // Calling an empty std::function throws, so a chip without an action ignores the
            // click.
            if (onPressed_) {
                onPressed_();
            }
        });
        row_.pack_start(delete_, Gtk::PACK_SHRINK);
    } else {
        add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
        // The member keeps the gesture alive; the widget does not own it.
        press_ = Gtk::GestureMultiPress::create(*this);
        press_->signal_released().connect([this](int, double x, double y) {
            // Dragging off the chip before releasing cancels the tap. The far edges are outside:
            // on an 80 px wide chip x = 79.9 counts and x = 80 does not.
            bool inside =
                x >= 0 && y >= 0 && x < get_allocated_width() && y < get_allocated_height();
            if (inside && onPressed_) {
                onPressed_();
            }
        });
        get_accessible()->set_role(Atk::ROLE_PUSH_BUTTON);
        get_accessible()->set_name(label);
    }
    add(row_);
    row_.show_all();
}

bool CommonChip::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    cairo_t* cr = context->cobj();
    double width = get_allocated_width();
    double height = get_allocated_height();
    cairo_save(cr);
    // Inset by half a pixel so the 1 px outline fills whole pixels: at a height of 32 the path
    // runs from 0.5 to 31.5.
    drawing::roundedSuperellipsePath(cr, {0.5, 0.5, width - 1, height - 1}, kChipRadius);
    drawing::setSource(cr, border_);
    cairo_set_line_width(cr, 1);
    // The path is kept after stroking because the clip for the children is made from it.
    cairo_stroke_preserve(cr);
    cairo_clip(cr);
    Gtk::EventBox::on_draw(context);
    cairo_restore(cr);
    return false;
}

}  // namespace vostrel::widgets
