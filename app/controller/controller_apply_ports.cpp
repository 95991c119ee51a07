// The apply pipeline's ports over the controller's services (see controller_apply_ports.h).

#include "app/controller/controller_apply_ports.h"

#include <optional>
#include <utility>

#include "app/common/geodata.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/providers/app.h"
#include "app/services/connect_service.h"
#include "app/services/profile_extension.h"
#include "app/services/profile_service.h"
#include "app/state/global_state.h"
#include "platform/reactive/reactive.h"

namespace vostrel {

using async::Future;

namespace {

// Awaits the check of the profile's file for its outcome alone.
Future<void> fileChecked(Future<std::optional<Profile>> checking) {
    // The future is a by-value parameter, so the coroutine frame keeps it alive until the check
    // ends. The optional profile it yields is dropped, while a failure is thrown again by the
    // await and so fails the returned future.
    co_await checking;
}

// The callbacks hold references to the environment, the container and the global state and ask
// them at each call, so a later profile switch is seen. Those three must therefore outlive the
// Geodata. Its life watch is left empty, unlike the one the core host passes.
std::unique_ptr<Geodata> makeApplyGeodata(AppController& controller) {
    AppEnvironment& env = controller.environment();
    reactive::Container& container = controller.ref();
    GlobalState& global = controller.state();
    return std::make_unique<Geodata>(Geodata::Deps{
        .currentProfileId =
            [&container] { return container.read(providers::currentProfileIdProvider); },
        .getProfileConfig =
            [&global](std::string id) { return global.getProfileConfig(std::move(id)); },
        .homeDirPath = [&env] { return env.paths().homeDirPath(); },
        .initGeo = [&env] { return env.core().initGeo(); },
        .log = env.logSink(),
        .life = {},
    });
}

}  // namespace

// makeApplyGeodata already calls environment(), ref() and state(), so these must work when the
// ports are made. The services themselves are not touched until a port is called.
ControllerApplyPorts::ControllerApplyPorts(AppController& controller)
    : controller_(controller), geodata_(makeApplyGeodata(controller)) {}

// Defined here because deleting through the unique_ptr needs the complete Geodata type, which the
// header only declares.
ControllerApplyPorts::~ControllerApplyPorts() = default;

Future<void> ControllerApplyPorts::checkAndUpdateProfile(Profile profile) {
    return fileChecked(controller_.profileOperations().checkAndUpdate(std::move(profile)));
}

Future<Result<bool>> ControllerApplyPorts::requestAdmin(bool tun) {
    // Without a core, connectService() throws std::logic_error straight out of this call; the
    // caller gets no failed future to await. The other ports that go through it behave the same
    // way.
    return controller_.connectService().requestAdmin(tun);
}

void ControllerApplyPorts::resetCoreRealignBudget() {
    controller_.connectService().resetCoreRealignBudget();
}

void ControllerApplyPorts::initForegroundCache() {
    controller_.connectService().initForegroundCache();
}

Future<void> ControllerApplyPorts::restartCore() {
    return controller_.connectService().restartCore();
}

Future<bool> ControllerApplyPorts::currentProfileNeedsGeodata(
    Future<ConfigDocument> profileConfig) {
    // The caller's pending configuration is moved in, so it must not be awaited again by the
    // caller.
    return geodata_->profileNeedsGeodata(std::move(profileConfig));
}

Future<void> ControllerApplyPorts::ensureGeoFilesIfNeeded(bool needed) {
    return geodata_->ensureGeoFilesIfNeeded(needed);
}

void ControllerApplyPorts::resetSubscriptionTheme() {
    controller_.profileService().resetSubscriptionTheme();
}

void ControllerApplyPorts::applyAllHeaderSettings(const Profile& profile) {
    controller_.profileService().applyAllHeaderSettings(profile, false);
}

Future<void> ControllerApplyPorts::updateGeoFilesAfterProfileUpdate(bool forceUpdate) {
    return controller_.profileService().updateGeoFilesAfterProfileUpdate(forceUpdate);
}

void ControllerApplyPorts::addCheckIpNumDebounce() {
    controller_.addCheckIpNumDebounce();
}

Future<void> ControllerApplyPorts::showErrorMessage(std::string text, std::string diagnosticPhase) {
    return controller_.state().showErrorMessage(std::move(text), std::nullopt,
                                                std::move(diagnosticPhase));
}

}  // namespace vostrel
