#pragma once
// InputDialog: the single-text dialog behind the input rows - a CommonDialog with one field (an
// optional unit after it, the validator's error under it once the user has typed), a Reset
// button when a reset value is given that differs from the initial text, and Submit. Enter in
// the field submits. It closes (through closeRouteOf) with the text exactly as typed, with the
// reset value (never validated), or is dismissed with nothing.
//
// LayersInputDialog serves the foundation's input-dialog port (the administrator password
// prompt) with it through a window's ModalLayers.
//
// Main thread only.

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <optional>
#include <string>

#include "app/ports/input_dialog.h"
#include "app/widgets/gtk/common_dialog.h"
#include "app/widgets/gtk/modal_layers.h"
#include "app/widgets/gtk/text_field.h"

namespace vostrel::widgets {

using Validator = std::function<std::optional<std::string>(const std::string&)>;

struct InputDialogOptions {
    std::string title;
    std::string value;
    std::optional<std::string> suffixText{};
    std::optional<std::string> resetValue{};
    Validator validator{};
    // The field masks what is typed.
    bool obscureText = false;
};

class InputDialog : public CommonDialog {
  public:
    explicit InputDialog(InputDialogOptions options);

    // Grows to 5 lines; one masked line with obscureText.
    TextField& field() { return *field_; }
    // The error shown under the field, empty when none.
    std::string shownError() const;
    bool hasReset() const { return reset_ != nullptr; }
    // What Submit and Reset do (for tests as for the buttons); Submit is refused (false) while
    // the text is invalid.
    bool submit();
    void reset();

  private:
    struct Parts {
        TextField* field = nullptr;
        Gtk::Label* error = nullptr;
        Gtk::Widget* content = nullptr;
        Gtk::Button* reset = nullptr;
        Gtk::Button* submit = nullptr;
    };
    static Parts build(const InputDialogOptions& options);
    static CommonDialogOptions dialogOptions(const InputDialogOptions& options, const Parts& parts);
    InputDialog(InputDialogOptions options, Parts parts);
    // Shows the validator's error for the current text under the field; true when valid.
    bool validate();

    InputDialogOptions options_;
    TextField* field_;
    Gtk::Label* error_;
    Gtk::Button* reset_;
};

// The foundation's input dialog over the modal layers of the window `anchor` lies in; without
// layers (no window yet) it answers nothing.
class LayersInputDialog final : public vostrel::InputDialog {
  public:
    explicit LayersInputDialog(Gtk::Widget& anchor) : anchor_(anchor) {}
    async::Future<std::optional<std::string>> show(Request request) override;

  private:
    Gtk::Widget& anchor_;
};

}  // namespace vostrel::widgets
