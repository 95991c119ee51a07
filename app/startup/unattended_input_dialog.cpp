#include "app/startup/unattended_input_dialog.h"

#include <string>
#include <utility>

namespace vostrel {

UnattendedInputDialog::UnattendedInputDialog(std::function<void(std::string_view)> log)
    : log_(std::move(log)) {}

async::Future<std::optional<std::string>> UnattendedInputDialog::show(Request request) {
    // The title only: the request carries no secret, and the answer is none.
    if (log_) {
        log_("[ci-e2e] input dialog answered as cancelled: " + request.title);
    }
    return async::Future<std::optional<std::string>>::ready(std::nullopt);
}

}  // namespace vostrel
