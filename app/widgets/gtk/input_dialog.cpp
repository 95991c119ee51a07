/*
 * Builds a dialog around one text field and turns its outcome into a route result. The widgets are
 * made by build before the dialog itself exists, because the CommonDialog base needs them in its
 * options; the private constructor then keeps pointers to them and connects their signals. Typing
 * runs validate, while Enter and the Submit button share submit, which closes the route only if
 * validate agrees. LayersInputDialog turns a port request into these options and shows the dialog
 * on the window's modal layers.
 */
#include "app/widgets/gtk/input_dialog.h"

#include <gtkmm/box.h>

#include <utility>

#include "app/widgets/gtk/bare_button.h"
#include "app/widgets/gtk/theme_scope.h"
#include "app/widgets/kit_texts.h"

namespace vostrel::widgets {

namespace {

// The field grows with its text up to this many lines.
constexpr int kMaxLines = 5;

// The button and its label are managed, so the container that the button is later added to takes
// care of their lifetime.
Gtk::Button* textButton(const std::string& name, const std::string& text) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_name(name);
    button->set_relief(Gtk::RELIEF_NONE);
    button->add(*Gtk::make_managed<ThemedLabel>(text, "label-large", &ColorScheme::primary));
    return button;
}

}  // namespace

// Static, as it runs while the constructor's arguments are evaluated, before there is a dialog to
// work on.
InputDialog::Parts InputDialog::build(const InputDialogOptions& options) {
    Parts parts;
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    column->set_spacing(4);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    row->set_spacing(8);
    parts.field = Gtk::make_managed<TextField>(kMaxLines, options.obscureText);
    parts.field->set_name("input_field");
    // The initial text is set before the changed signal is connected, so opening with an invalid
    // value shows no error yet.
    parts.field->set_text(options.value);
    parts.field->set_hexpand(true);
    // The field may have no text view, in which case no input purpose is set.
    if (Gtk::TextView* view = parts.field->view()) {
        view->set_input_purpose(Gtk::INPUT_PURPOSE_URL);
    }
    row->pack_start(*parts.field, Gtk::PACK_EXPAND_WIDGET);
    if (options.suffixText && !options.suffixText->empty()) {
        auto* suffix = Gtk::make_managed<ThemedLabel>(*options.suffixText, "body-large",
                                                      &ColorScheme::onSurfaceVariant);
        suffix->set_name("input_suffix");
        // A long unit is cut with an ellipsis at about 12 characters, leaving the rest of the row
        // to the field.
        suffix->set_ellipsize(Pango::ELLIPSIZE_END);
        suffix->set_max_width_chars(12);
        row->pack_start(*suffix, Gtk::PACK_SHRINK);
    }
    column->pack_start(*row, Gtk::PACK_SHRINK);
    auto* error = Gtk::make_managed<ThemedLabel>("", "body-small", &ColorScheme::error);
    error->set_name("input_error");
    error->set_xalign(0);
    error->set_line_wrap(true);
    error->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    // Keeps a show_all on the dialog from revealing the empty label; validate alone shows and
    // hides it.
    error->set_no_show_all(true);
    parts.error = error;
    column->pack_start(*error, Gtk::PACK_SHRINK);
    parts.content = column;

    // The Reset button is decided once, from the text the dialog opens with.
    if (options.resetValue && *options.resetValue != options.value) {
        parts.reset = textButton("input_reset", kitTexts().reset());
    }
    parts.submit = textButton("input_submit", kitTexts().submit());
    return parts;
}

CommonDialogOptions InputDialog::dialogOptions(const InputDialogOptions& options,
                                               const Parts& parts) {
    CommonDialogOptions dialog;
    dialog.title = options.title;
    dialog.child = parts.content;
    if (parts.reset != nullptr) {
        dialog.actions.push_back(parts.reset);
        // The gap after Reset, besides the row's own spacing.
        auto* gap = Gtk::make_managed<Gtk::Box>();
        gap->set_size_request(4, -1);
        dialog.actions.push_back(gap);
    }
    dialog.actions.push_back(parts.submit);
    return dialog;
}

// options is passed on as a copy, not moved, because build reads it in the same argument list and
// the order of evaluation is not fixed.
InputDialog::InputDialog(InputDialogOptions options) : InputDialog(options, build(options)) {}

// The base is initialised first, so dialogOptions reads options before they are moved into
// options_.
InputDialog::InputDialog(InputDialogOptions options, Parts parts)
    : CommonDialog(dialogOptions(options, parts)),
      options_(std::move(options)),
      field_(parts.field),
      error_(parts.error),
      reset_(parts.reset) {
    set_name("input_dialog");
    // Errors show once the user has typed.
    field_->signal_changed().connect([this] { validate(); });
    field_->signal_activate().connect([this] { submit(); });
    parts.submit->signal_clicked().connect([this] { submit(); });
    if (reset_ != nullptr) {
        reset_->signal_clicked().connect([this] { reset(); });
    }
}

std::string InputDialog::shownError() const {
    return error_->get_visible() ? std::string(error_->get_text()) : std::string();
}

bool InputDialog::validate() {
    std::optional<std::string> error;
    // Without a validator any text is valid. What counts is whether an error is returned, so even
    // an empty error string makes the text invalid.
    if (options_.validator) {
        error = options_.validator(field_->get_text());
    }
    if (error) {
        error_->set_text(*error);
        error_->show();
    } else {
        error_->set_text("");
        error_->hide();
    }
    return !error.has_value();
}

bool InputDialog::submit() {
    if (!validate()) {
        return false;
    }
    // Copied before the field may be cleared, since this copy is the dialog's result.
    std::string text = field_->get_text();
    if (options_.obscureText) {
        // The typed secret does not linger in the widget while it fades out.
        field_->set_text("");
    }
    closeRouteOf(*this, std::move(text));
    return true;
}

void InputDialog::reset() {
    // Calling this without a reset value closes with an empty string, which differs from a
    // dismissal with nothing.
    closeRouteOf(*this, options_.resetValue.value_or(std::string()));
}

async::Future<std::optional<std::string>> LayersInputDialog::show(Request request) {
    ModalLayers* layers = modalLayersOf(anchor_);
    if (layers == nullptr) {
        // The caller gets a future that is already complete and empty, the same answer as for a
        // dismissed dialog.
        return async::Future<std::optional<std::string>>::ready(std::optional<std::string>());
    }
    InputDialogOptions options;
    options.title = std::move(request.title);
    options.value = std::move(request.value);
    options.suffixText = std::move(request.suffix);
    options.resetValue = std::move(request.resetValue);
    options.validator = std::move(request.validator);
    options.obscureText = request.obscureText;
    // std::string has to match what submit and reset pass to closeRouteOf. The dialog's name is
    // qualified because inside this class plain InputDialog means the port it derives from.
    return layers->showDialog<std::string>(
        Gtk::make_managed<widgets::InputDialog>(std::move(options)));
}

}  // namespace vostrel::widgets
