/*
 * Builds a form of one or two text fields, wraps it in a CommonDialog and closes that with what
 * was typed. The widgets exist before the base class does: build makes them, dialogOptions hands
 * the content and button to CommonDialog, and the private constructor keeps the entry and error
 * pointers. After that, check judges a field on each change and again in confirm, which the button
 * and the entries' activate signals share.
 */
#include "app/widgets/gtk/add_dialog.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include "app/widgets/gtk/bare_button.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/theme_scope.h"
#include "app/widgets/kit_texts.h"

namespace vostrel::widgets {

namespace {

// A labelled field growing to `maxLines` lines, with its error line under it, packed into
// `column`.
std::pair<TextField*, Gtk::Label*> addField(Gtk::Box& column, const Field& field,
                                            const std::string& name, int maxLines) {
    auto* label =
        Gtk::make_managed<ThemedLabel>(field.label, "body-small", &ColorScheme::onSurfaceVariant);
    label->set_name(name + "_label");
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    column.pack_start(*label, Gtk::PACK_SHRINK);
    auto* entry = Gtk::make_managed<TextField>(maxLines);
    entry->set_name(name + "_field");
    entry->set_text(field.value);
    column.pack_start(*entry, Gtk::PACK_SHRINK);
    auto* error = Gtk::make_managed<ThemedLabel>("", "body-small", &ColorScheme::error);
    error->set_name(name + "_error");
    error->set_line_wrap(true);
    error->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    // Keeps a show_all on the dialog from revealing the empty error line. Its visibility is set by
    // check and read by keyError and valueError.
    error->set_no_show_all(true);
    column.pack_start(*error, Gtk::PACK_SHRINK);
    return {entry, error};
}

}  // namespace

AddDialog::Parts AddDialog::build(const AddDialogOptions& options) {
    Parts parts;
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    column->set_spacing(4);
    // Without a key field parts.key keeps its null pointers, which the constructor, keyError and
    // confirm test for.
    if (options.keyField) {
        auto [entry, error] = addField(*column, *options.keyField, "add_key", 2);
        parts.key = {entry, error};
        // 16 between the two fields.
        error->set_margin_bottom(12);
    }
    auto [entry, error] = addField(*column, options.valueField, "add_value", 3);
    parts.value = {entry, error};
    parts.content = column;
    parts.confirm = Gtk::make_managed<Gtk::Button>();
    parts.confirm->set_name("add_confirm");
    parts.confirm->set_relief(Gtk::RELIEF_NONE);
    parts.confirm->add(*Gtk::make_managed<ThemedLabel>(kitTexts().confirm(), "label-large",
                                                       &ColorScheme::primary));
    return parts;
}

CommonDialogOptions AddDialog::dialogOptions(const AddDialogOptions& options, const Parts& parts) {
    CommonDialogOptions dialog;
    dialog.title = options.title;
    dialog.child = parts.content;
    dialog.actions.push_back(parts.confirm);
    return dialog;
}

// options is copied, not moved: the order in which the two arguments are evaluated is unspecified,
// and build has to read it intact.
AddDialog::AddDialog(AddDialogOptions options) : AddDialog(options, build(options)) {}

// The base is initialised before the members, so dialogOptions reads options before options_ moves
// it away. The handlers are connected after build has set the starting texts, so an initial value
// does not trigger check.
AddDialog::AddDialog(AddDialogOptions options, Parts parts)
    : CommonDialog(dialogOptions(options, parts)),
      options_(std::move(options)),
      key_(parts.key),
      value_(parts.value) {
    set_name("add_dialog");
    if (key_.entry != nullptr) {
        // keyField holds a value whenever key_.entry is set, since build created the entry from
        // the same options.
        key_.entry->signal_changed().connect(
            [this] { check(key_, *options_.keyField, kitTexts().key()); });
        key_.entry->signal_activate().connect([this] { confirm(); });
    }
    value_.entry->signal_changed().connect(
        [this] { check(value_, options_.valueField, kitTexts().value()); });
    value_.entry->signal_activate().connect([this] { confirm(); });
    parts.confirm->signal_clicked().connect([this] { confirm(); });
}

// The validator also sees an empty text, and its message wins; if it accepts the empty text, the
// field is still invalid, with the emptyTip built from name. A valid field has its error label
// emptied and hidden.
bool AddDialog::check(const Input& input, const Field& field, const std::string& name) {
    const std::string text = input.entry->get_text();
    std::optional<std::string> error;
    if (field.validator && *field.validator) {
        error = (*field.validator)(text);
    }
    if (!error && text.empty()) {
        error = kitTexts().emptyTip(name);
    }
    input.error->set_text(error.value_or(""));
    input.error->set_visible(error.has_value());
    return !error.has_value();
}

std::string AddDialog::keyError() const {
    return key_.error != nullptr && key_.error->get_visible() ? std::string(key_.error->get_text())
                                                              : std::string();
}

std::string AddDialog::valueError() const {
    return value_.error->get_visible() ? std::string(value_.error->get_text()) : std::string();
}

bool AddDialog::confirm() {
    bool valid = true;
    if (key_.entry != nullptr) {
        valid = check(key_, *options_.keyField, kitTexts().key());
    }
    // check stands before && so that the value field is checked and shows its error even when the
    // key has already failed.
    valid = check(value_, options_.valueField, kitTexts().value()) && valid;
    if (!valid) {
        return false;
    }
    if (key_.entry != nullptr) {
        closeRouteOf(*this, MapEntry{key_.entry->get_text(), value_.entry->get_text()});
    } else {
        closeRouteOf(*this, std::string(value_.entry->get_text()));
    }
    return true;
}

}  // namespace vostrel::widgets
