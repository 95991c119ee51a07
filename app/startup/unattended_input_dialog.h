#pragma once
// UnattendedInputDialog: the input dialog of a run that nobody watches (an automation run).
// Every question is answered at once as a cancelled prompt and logged, so a step that would ask
// (the administrator password for the TUN mode) goes on as if the user had dismissed it instead
// of waiting for an answer that never comes.
//
// Threading: main thread only.

#include <functional>
#include <string_view>

#include "app/ports/input_dialog.h"

namespace vostrel {

class UnattendedInputDialog final : public InputDialog {
  public:
    explicit UnattendedInputDialog(std::function<void(std::string_view)> log);
    // Logs "[ci-e2e] input dialog answered as cancelled: <title>" and answers nothing.
    async::Future<std::optional<std::string>> show(Request request) override;

  private:
    std::function<void(std::string_view)> log_;
};

}  // namespace vostrel
