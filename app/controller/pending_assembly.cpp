// Temporary stand-ins for operations other parts of the controller define; removed when those
// parts are merged in.

#include <stdexcept>

#include "app/controller/app_controller.h"
#include "app/services/connect_service.h"
#include "app/services/profile_extension.h"
#include "app/services/profile_service.h"
#include "app/state/global_state.h"

namespace vostrel {

ConnectService& AppController::connectService() {
    throw std::logic_error("pending");
}

ProfileService& AppController::profileService() {
    throw std::logic_error("pending");
}

ProfileExtension::Operations& AppController::profileOperations() {
    throw std::logic_error("pending");
}

void AppController::addCheckIpNumDebounce() {
    throw std::logic_error("pending");
}

async::Future<void> GlobalState::showErrorMessage(std::string, std::optional<std::string>,
                                                  std::optional<std::string>) {
    throw std::logic_error("pending");
}

}  // namespace vostrel
