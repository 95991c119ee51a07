/*
 * Adapts the connect service's requests to the controller it was built with. Runtime values are
 * read from providers at each call and written through the providers' notifiers, so the host keeps
 * no copy of them; its own state is the controller reference and a flag for a bound trace.
 * Listener transitions and the connecting flag go through the global state, and the last setup's
 * record is read from the apply pipeline. bindTrace lends the global state a pointer, which the
 * destructor takes back.
 */
#include "app/controller/controller_connect_host.h"

#include <memory>
#include <utility>

#include "app/common/app_path.h"
#include "app/common/setup_hash.h"
#include "app/common/system.h"
#include "app/controller/app_controller.h"
#include "app/controller/profile_apply_pipeline.h"
#include "app/environment.h"
#include "app/providers/app.h"
#include "app/state/global_state.h"
#include "platform/reactive/reactive.h"

namespace vostrel {

using async::Future;

ControllerConnectHost::~ControllerConnectHost() {
    // A host that never bound a trace leaves the global state's pointer as it is. Clearing it
    // without this check could unhook a trace that something else had set.
    if (boundTrace_) {
        controller_.state().setConnectTrace(nullptr);
    }
}

void ControllerConnectHost::bindTrace(ConnectTrace& trace) {
    // The global state receives the address and not a copy, so the trace must stay in place while
    // listener starts may mark it.
    controller_.state().setConnectTrace(&trace);
    boundTrace_ = true;
}

Future<std::optional<bool>> ControllerConnectHost::handleStart(
    std::optional<std::vector<UpdateTask>> tasks) {
    return controller_.state().handleStart(std::move(tasks));
}

Future<bool> ControllerConnectHost::handleStop() {
    return controller_.state().handleStop();
}

Future<void> ControllerConnectHost::initCore() {
    return controller_._initCore();
}

bool ControllerConnectHost::isConnecting() const {
    return controller_.state().isConnecting().value();
}

void ControllerConnectHost::setConnecting(bool connecting) {
    controller_.state().setConnecting(connecting);
}

std::optional<async::WallTime> ControllerConnectHost::startTime() const {
    return controller_.state().startTime();
}

std::optional<std::int64_t> ControllerConnectHost::runTime() const {
    return controller_.ref().read(providers::runTimeProvider);
}

void ControllerConnectHost::setRunTime(std::optional<std::int64_t> milliseconds) {
    controller_.ref().read(providers::runTimeProvider.notifier()).setState(milliseconds);
}

void ControllerConnectHost::addTraffic(const Traffic& sample) {
    controller_.ref().read(providers::trafficsProvider.notifier()).addTraffic(sample);
}

void ControllerConnectHost::clearTraffics() {
    controller_.ref().read(providers::trafficsProvider.notifier()).clear();
}

void ControllerConnectHost::setTotalTraffic(const Traffic& total) {
    controller_.ref().read(providers::totalTrafficProvider.notifier()).setState(total);
}

bool ControllerConnectHost::realTunEnable() const {
    return controller_.ref().read(providers::realTunEnableProvider);
}

void ControllerConnectHost::setRealTunEnable(bool enabled) {
    controller_.ref().read(providers::realTunEnableProvider.notifier()).setState(enabled);
}

bool ControllerConnectHost::tunDeclined() const {
    return controller_.ref().read(providers::tunDeclinedProvider);
}

void ControllerConnectHost::setTunDeclined(bool declined) {
    controller_.ref().read(providers::tunDeclinedProvider.notifier()).setState(declined);
}

Future<std::optional<std::int64_t>> ControllerConnectHost::currentProfileLastModified() {
    const auto& current = controller_.state().config().currentProfileId;
    if (!current) {
        // With no profile selected there is no file to look at, so the answer is an already
        // completed empty value and no path lookup starts.
        return Future<std::optional<std::int64_t>>::ready(std::nullopt);
    }
    // The id is copied into the coroutine's own parameter here. A profile switch during the path
    // lookup then changes neither the id nor the file being examined.
    return profileModified(&controller_, *current);
}

// Static, with the controller passed in, so the coroutine does not depend on this host. The
// controller is used only before the await; afterwards only the local path is needed, so resuming
// touches neither object.
Future<std::optional<std::int64_t>> ControllerConnectHost::profileModified(
    AppController* controller, std::string profileId) {
    Future<std::string> locating = controller->environment().paths().getProfilePath(profileId);
    const std::string path = co_await locating;
    // The stamp is read after the path is known, so it shows the file as it is at that moment and
    // not as it was when the call began.
    co_return readProfileFileStamp(path).lastModifiedMicros;
}

std::optional<std::int64_t> ControllerConnectHost::lastSetupProfileModified() const {
    return controller_.applyPipeline().lastSetup().profileModified;
}

void ControllerConnectHost::clearLastSetupHash() {
    controller_.applyPipeline().forgetSetupHash();
}

void ControllerConnectHost::applyProfileDebounce() {
    controller_.applyProfileDebounce();
}

void ControllerConnectHost::addCheckIpNumDebounce() {
    controller_.addCheckIpNumDebounce();
}

void ControllerConnectHost::showNotifier(const std::string& text) {
    controller_.state().showNotifier(text);
}

void ControllerConnectHost::showErrorMessage(const std::string& text,
                                             const std::string& diagnosticPhase) {
    // The port returns nothing to wait on, so the dialog's future is spawned and the caller goes
    // on without its outcome.
    async::spawn(controller_.state().showErrorMessage(text, std::nullopt, diagnosticPhase));
}

}  // namespace vostrel
