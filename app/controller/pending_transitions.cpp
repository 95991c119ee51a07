// Stand-ins for operations other parts of the controller and the global state define; the
// connection and proxy code calls them. Replaced by the real definitions on merge.

#include <stdexcept>

#include "app/controller/app_controller.h"
#include "app/state/global_state.h"

namespace vostrel {

async::Future<void> AppController::_initCore() {
    throw std::logic_error("pending");
}

void AppController::applyProfileDebounce(bool /*silence*/) {
    throw std::logic_error("pending");
}

async::Future<void> AppController::updateGroups() {
    throw std::logic_error("pending");
}

void GlobalState::showNotifier(const std::string& /*text*/) {
    throw std::logic_error("pending");
}

async::Future<void> GlobalState::showErrorMessage(std::string /*text*/,
                                                  std::optional<std::string> /*title*/,
                                                  std::optional<std::string> /*diagnosticPhase*/) {
    throw std::logic_error("pending");
}

}  // namespace vostrel
