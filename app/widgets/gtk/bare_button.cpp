/*
 * Makes a clickable area without a look of its own, and a label coloured from the ambient theme.
 * setOnTap brings focus, input shape and drawing in line with the new action; on_realize repeats
 * the shape because the input window exists only from then on, and on_map restores the stacking of
 * nested buttons. ThemedLabel sets its colour on setRole and on style updates, and can update its
 * tooltip on each allocation.
 */
#include "app/widgets/gtk/bare_button.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>
#include <pangomm/attrlist.h>

namespace vostrel::widgets {

namespace {

// Above the application's style sheet, which gives every button a tonal look.
Glib::RefPtr<Gtk::CssProvider> bareButtonStyle() {
    // One provider, parsed on first use, is shared by the buttons.
    static Glib::RefPtr<Gtk::CssProvider> provider = [] {
        auto css = Gtk::CssProvider::create();
        css->load_from_data(
            "button.bare, button.bare:hover, button.bare:active, button.bare:disabled,"
            " button.bare:focus { padding: 0; margin: 0; min-width: 0; min-height: 0;"
            " border: none; border-radius: 0; background: none; box-shadow: none;"
            " outline: none; }");
        return css;
    }();
    return provider;
}

}  // namespace

BareButton::BareButton(std::function<void()> onTap) {
    auto style = get_style_context();
    style->add_class("bare");
    // A provider added to a style context covers that widget alone, so each button adds it for
    // itself.
    style->add_provider(bareButtonStyle(), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    set_focus_on_click(false);
    // The bare style looks the same hovered, pressed or focused, so the redraw is requested here.
    signal_state_flags_changed().connect([this](Gtk::StateFlags) { queue_draw(); });
    setOnTap(std::move(onTap));
}

void BareButton::setOnTap(std::function<void()> onTap) {
    onTap_ = std::move(onTap);
    set_can_focus(enabled());
    applyInputShape();
    queue_draw();
}

void BareButton::applyInputShape() {
    GdkWindow* input = gtk_button_get_event_window(gobj());
    if (input == nullptr) {
        return;
    }
    if (enabled()) {
        // A null region restores the full input area, while the empty one below lets pointer
        // events through to what lies under the button.
        gdk_window_input_shape_combine_region(input, nullptr, 0, 0);
    } else {
        cairo_region_t* nothing = cairo_region_create();
        gdk_window_input_shape_combine_region(input, nothing, 0, 0);
        cairo_region_destroy(nothing);
    }
}

void BareButton::on_realize() {
    Gtk::Button::on_realize();
    applyInputShape();
}

namespace {

// Raises the input windows of the buttons under `widget`, outer ones first, so each lies over
// the input window of the button that holds it.
void raiseButtonInputs(GtkWidget* widget, gpointer) {
    if (GTK_IS_BUTTON(widget) && gtk_widget_get_mapped(widget)) {
        if (GdkWindow* input = gtk_button_get_event_window(GTK_BUTTON(widget))) {
            gdk_window_raise(input);
        }
    }
    if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(GTK_CONTAINER(widget), raiseButtonInputs, nullptr);
    }
}

}  // namespace

void BareButton::on_map() {
    // GTK shows a button's input window after its children are mapped, over theirs.
    Gtk::Button::on_map();
    gtk_container_forall(GTK_CONTAINER(gobj()), raiseButtonInputs, nullptr);
}

bool BareButton::interacting() const {
    const auto kInteracting =
        Gtk::STATE_FLAG_PRELIGHT | Gtk::STATE_FLAG_ACTIVE | Gtk::STATE_FLAG_FOCUSED;
    return enabled() && (get_state_flags() & kInteracting) != Gtk::StateFlags(0);
}

void BareButton::on_clicked() {
    if (onTap_) {
        // The action may replace this button's action (or the button): call a copy.
        auto tap = onTap_;
        tap();
    }
}

ThemedLabel::ThemedLabel(const std::string& text, const std::string& styleClass, ColorRole role,
                         bool tooltipWhenCut)
    : Gtk::Label(text), role_(role), tooltipWhenCut_(tooltipWhenCut) {
    get_style_context()->add_class(styleClass);
    set_xalign(0);
}

void ThemedLabel::setRole(ColorRole role) {
    role_ = role;
    applyColor();
}

void ThemedLabel::on_style_updated() {
    Gtk::Label::on_style_updated();
    applyColor();
}

void ThemedLabel::applyColor() {
    const Argb color = ambientTheme(*this).colorScheme.*role_;
    // Widens 8 bits to Pango's 16: 0xFF * 257 = 65535, and 0x80 * 257 = 32896 (0x8080).
    auto channel = [&](int shift) { return static_cast<guint16>(((color >> shift) & 0xFF) * 257); };
    Pango::AttrList attributes;
    auto foreground = Pango::Attribute::create_attr_foreground(channel(16), channel(8), channel(0));
    // Pango's foreground colour carries no alpha, so the top byte goes in as an attribute of its
    // own.
    auto alpha = Pango::Attribute::create_attr_foreground_alpha(channel(24));
    attributes.insert(foreground);
    attributes.insert(alpha);
    // Replaces the whole list, so colours from earlier calls do not pile up.
    set_attributes(attributes);
}

void setTooltipWhenCut(Gtk::Label& label, bool cut) {
    // The label is touched only when something changes, as this can run on every allocation. Once
    // the text fits, any tooltip goes, whoever set it.
    if (cut && label.get_tooltip_text() != label.get_text())
        label.set_tooltip_text(label.get_text());
    else if (!cut && label.get_has_tooltip())
        label.set_has_tooltip(false);
}

void ThemedLabel::on_size_allocate(Gtk::Allocation& allocation) {
    // The base call gives the layout its new width; asking about the ellipsis before it would
    // judge the previous one.
    Gtk::Label::on_size_allocate(allocation);
    if (tooltipWhenCut_)
        setTooltipWhenCut(*this, pango_layout_is_ellipsized(get_layout()->gobj()));
}

}  // namespace vostrel::widgets
