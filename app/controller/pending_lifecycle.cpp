// Operations other parts of the controller and the global state provide; placeholders until they
// are joined here.

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/controller/app_controller.h"
#include "app/models/action_params.h"
#include "app/services/connect_service.h"
#include "app/state/global_state.h"

namespace vostrel {

// The exception is raised by the call, before a Future exists. pending_profiles.cpp has a body for
// this member too, and a program can link only one of them.
async::Future<void> AppController::applyProfile(bool /*silence*/) {
    throw std::logic_error("pending");
}
void AppController::applyCurrentProfileThemeOnStartup() {
    throw std::logic_error("pending");
}
void AppController::addCheckIpNumDebounce() {
    throw std::logic_error("pending");
}
async::Future<void> AppController::addProfileFormURL(std::string /*url*/) {
    throw std::logic_error("pending");
}
async::Future<void> AppController::autoUpdateProfiles() {
    throw std::logic_error("pending");
}
async::Future<void> AppController::_updateCurrentProfileSubscription() {
    throw std::logic_error("pending");
}
// Also defined in pending_assembly.cpp and pending_profiles.cpp; the one-definition rule allows
// one of the three in a program.
ConnectService& AppController::connectService() {
    throw std::logic_error("pending");
}
// Yields neither true nor false: the caller sees an exception where it expects a future to await.
async::Future<bool> GlobalState::handleStop() {
    throw std::logic_error("pending");
}
async::Future<nlohmann::ordered_json> GlobalState::getProfileConfig(std::string /*profileId*/) {
    throw std::logic_error("pending");
}
CoreState GlobalState::getCoreState() const {
    throw std::logic_error("pending");
}

}  // namespace vostrel
