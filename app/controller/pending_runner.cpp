// Temporary definitions of controller operations that the automation runner calls and other
// branches define; removed when those branches are merged.

#include <stdexcept>

#include "app/controller/app_controller.h"

namespace vostrel {

async::Future<void> AppController::updateStatus(bool) {
    throw std::logic_error("pending");
}

async::Future<void> AppController::addProfileFormURL(std::string) {
    throw std::logic_error("pending");
}

async::Future<void> AppController::waitForImportScaffold() {
    throw std::logic_error("pending");
}

async::Future<void> AppController::handleExit() {
    throw std::logic_error("pending");
}

}  // namespace vostrel
