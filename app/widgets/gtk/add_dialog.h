#pragma once
// AddDialog: asks for one value, or for a key and a value, for the list and map editors. Each
// field shows its error under it once the user has typed, or on Confirm: the field's own
// validator first, then "<key>/<value> cannot be empty" (named by the key and value texts,
// whatever the field labels say). Confirm closes it (through closeRouteOf) with the value text
// (std::string) or, with a key field, the entry (MapEntry); an
// invalid form stays open. Dismissed: nothing.
//
// Main thread only.

#include <gtkmm/label.h>

#include <optional>
#include <string>
#include <utility>

#include "app/models/selectors.h"
#include "app/widgets/gtk/common_dialog.h"
#include "app/widgets/gtk/text_field.h"

namespace vostrel::widgets {

using MapEntry = std::pair<std::string, std::string>;

struct AddDialogOptions {
    std::string title;
    std::optional<Field> keyField{};
    Field valueField{};
};

class AddDialog : public CommonDialog {
  public:
    explicit AddDialog(AddDialogOptions options);

    // The key field grows to 2 lines, the value field to 3.
    TextField* keyEntry() const { return key_.entry; }
    TextField& valueEntry() const { return *value_.entry; }
    // The errors shown under the fields, empty when none.
    std::string keyError() const;
    std::string valueError() const;
    // What Confirm does; false (and the errors shown) when the form is invalid.
    bool confirm();

  private:
    struct Input {
        TextField* entry = nullptr;
        Gtk::Label* error = nullptr;
    };
    struct Parts {
        Input key;
        Input value;
        Gtk::Widget* content = nullptr;
        Gtk::Button* confirm = nullptr;
    };
    static Parts build(const AddDialogOptions& options);
    static CommonDialogOptions dialogOptions(const AddDialogOptions& options, const Parts& parts);
    AddDialog(AddDialogOptions options, Parts parts);
    // Shows the field's error; true when valid.
    static bool check(const Input& input, const Field& field, const std::string& name);

    AddDialogOptions options_;
    Input key_;
    Input value_;
};

}  // namespace vostrel::widgets
