// Temporary definitions of what the entry and the application root call before their owners'
// work is merged. Each throws.

#include <stdexcept>

#include "app/controller/app_controller.h"
#include "app/models/core_reports.h"
#include "app/ports/core_api.h"
#include "app/startup/outside_calls.h"

namespace vostrel {

// Not a coroutine, as the body has no co_await or co_return: the exception leaves the call itself
// and no Future is returned. A try block has to cover the call, not just a later await.
async::Future<void> AppController::init() {
    throw std::logic_error("pending");
}
void AppController::initLink() {
    throw std::logic_error("pending");
}
void AppController::addLog(Log) {
    throw std::logic_error("pending");
}
void AppController::updateGroupsDebounce() {
    throw std::logic_error("pending");
}
async::Future<void> AppController::autoUpdateProfiles() {
    throw std::logic_error("pending");
}
async::Future<void> AppController::handleExit() {
    throw std::logic_error("pending");
}

// Throws for every input, so a caller never gets the nullopt that the return type allows.
std::optional<std::string> resolveCiE2ePlanPath(const std::vector<std::string>&,
                                                const std::map<std::string, std::string>&) {
    throw std::logic_error("pending");
}
async::Future<void> runCiE2ePlan(std::string, reactive::Container&) {
    throw std::logic_error("pending");
}
// No null pointer comes back either; the exception is the sole outcome.
std::shared_ptr<CoreHost> makeControllerCoreHost(AppController&) {
    throw std::logic_error("pending");
}

}  // namespace vostrel
