#pragma once
// The UI kit's single-field input dialog, as the foundation asks for it: a title, an initial value,
// an optional suffix, an optional reset value and an optional validator; it closes with the
// entered text when the user submits (after validation) and with nothing when dismissed. The UI
// kit implements it; tests use a fake.
//
// Threading: main thread only.

#include <functional>
#include <optional>
#include <string>

#include "platform/async/future.h"

namespace vostrel {

class InputDialog {
  public:
    struct Request {
        std::string title;
        std::string value;
        std::optional<std::string> suffix;
        std::optional<std::string> resetValue;
        // An error text for an invalid entry, nothing when it is valid; checked on interaction.
        std::function<std::optional<std::string>(const std::string&)> validator;
        // The field hides the typed characters (a password).
        bool obscureText = false;
    };

    virtual ~InputDialog() = default;
    virtual async::Future<std::optional<std::string>> show(Request request) = 0;
};

}  // namespace vostrel
