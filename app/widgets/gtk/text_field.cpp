#include "app/widgets/gtk/text_field.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>

namespace vostrel::widgets {

namespace {

// The view's padding inside the outline, as the dialogs' fields have it.
constexpr int kPaddingX = 12;
constexpr int kPaddingY = 10;

}  // namespace

TextField::TextField(int maxLines, bool masked)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), maxLines_(std::max(1, maxLines)), masked_(masked) {
    if (masked_) {
        entry_.set_visibility(false);
        entry_.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
        entry_.set_activates_default(false);
        entry_.set_hexpand(true);
        entry_.signal_changed().connect([this] { changed_.emit(); });
        entry_.signal_activate().connect([this] { activate_.emit(); });
        pack_start(entry_, Gtk::PACK_SHRINK);
        entry_.show();
        return;
    }
    view_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    view_.set_accepts_tab(false);
    view_.set_left_margin(kPaddingX);
    view_.set_right_margin(kPaddingX);
    view_.set_top_margin(kPaddingY);
    view_.set_bottom_margin(kPaddingY);
    view_.get_buffer()->signal_changed().connect([this] { changed_.emit(); });
    // Enter is the done action: the field never takes a line break from the keyboard.
    view_.signal_key_press_event().connect(
        [this](GdkEventKey* event) {
            if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                event->keyval == GDK_KEY_ISO_Enter) {
                activate_.emit();
                return true;
            }
            return false;
        },
        false);
    // Scrolled by the caret and the wheel without a bar of its own, as a grown field is.
    frame_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_EXTERNAL);
    frame_.set_shadow_type(Gtk::SHADOW_IN);
    frame_.set_propagate_natural_height(true);
    frame_.set_hexpand(true);
    frame_.add(view_);
    pack_start(frame_, Gtk::PACK_SHRINK);
    frame_.show_all();
    // The line height follows the font the style sheet gives the view.
    view_.signal_style_updated().connect([this] { applyHeights(); });
    applyHeights();
}

std::string TextField::get_text() const {
    if (masked_) {
        return entry_.get_text();
    }
    return const_cast<Gtk::TextView&>(view_).get_buffer()->get_text();
}

void TextField::set_text(const std::string& text) {
    if (masked_) {
        entry_.set_text(text);
    } else {
        view_.get_buffer()->set_text(text);
    }
}

bool TextField::is_focus() const {
    return masked_ ? entry_.is_focus() : view_.is_focus();
}

void TextField::grab_focus() {
    if (masked_) {
        entry_.grab_focus();
    } else {
        view_.grab_focus();
    }
}

int TextField::lineHeight() const {
    auto layout = const_cast<Gtk::TextView&>(view_).create_pango_layout("Xg");
    int width = 0;
    int height = 0;
    layout->get_pixel_size(width, height);
    return std::max(1, height);
}

int TextField::shownLines() const {
    if (masked_) {
        return 1;
    }
    const int text =
        view_.get_allocated_height() - view_.get_top_margin() - view_.get_bottom_margin();
    return std::clamp((text + lineHeight() / 2) / lineHeight(), 1, maxLines_);
}

void TextField::applyHeights() {
    if (masked_) {
        return;
    }
    const int line = lineHeight();
    const int padding = view_.get_top_margin() + view_.get_bottom_margin();
    // The shorter bound first: GTK refuses a minimum above the maximum at any moment.
    frame_.set_min_content_height(-1);
    frame_.set_max_content_height(maxLines_ * line + padding);
    frame_.set_min_content_height(line + padding);
}

void TextField::on_style_updated() {
    Gtk::Box::on_style_updated();
    applyHeights();
}

}  // namespace vostrel::widgets
