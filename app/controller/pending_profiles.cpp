// Temporary stand-ins for operations other parts of the controller define.
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "app/controller/app_controller.h"
#include "app/services/connect_service.h"
#include "app/state/global_state.h"

namespace vostrel {

// Throws at the call and not through the returned Future, because nothing here makes the body a
// coroutine. pending_runner.cpp defines the same member, so the two files cannot be linked into
// one program.
async::Future<void> AppController::updateStatus(bool) {
    throw std::logic_error("pending");
}
void AppController::savePreferencesDebounce() {
    throw std::logic_error("pending");
}
async::Future<void> AppController::applyProfile(bool) {
    throw std::logic_error("pending");
}
void AppController::applyProfileDebounce(bool) {
    throw std::logic_error("pending");
}
// The callback parameter is unnamed and not invoked, so work handed over to run under the lock
// does not start.
async::Future<std::string> AppController::withGeoFileLock(
    std::function<async::Future<std::string>()>) {
    throw std::logic_error("pending");
}
async::Future<void> AppController::restartCore() {
    throw std::logic_error("pending");
}
async::Future<void> AppController::_updateGeoFilesAfterProfileUpdate(bool) {
    throw std::logic_error("pending");
}
async::Future<void> AppController::_applyProfile() {
    throw std::logic_error("pending");
}
void AppController::addCheckIpNumDebounce() {
    throw std::logic_error("pending");
}
ConnectService& AppController::connectService() {
    throw std::logic_error("pending");
}
// Shares its signature with the body in pending_lifecycle.cpp; one program takes one of them.
async::Future<nlohmann::ordered_json> GlobalState::getProfileConfig(std::string) {
    throw std::logic_error("pending");
}

}  // namespace vostrel
