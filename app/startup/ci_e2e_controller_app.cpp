// The automation runner's view of the application: the controller's operations, the global state
// and the root's providers.

#include <unistd.h>

#include <cstdio>

#include "app/common/file_logger.h"
#include "app/common/preferences.h"
#include "app/common/print.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/models/core_reports.h"
#include "app/ports/core_errors.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/startup/ci_e2e_runner.h"
#include "app/state/global_state.h"
#include "platform/reactive/reactive.h"

namespace vostrel {

ControllerCiE2eApp::ControllerCiE2eApp(AppController& controller, reactive::Container& ref,
                                       GlobalState& state)
    : controller_(controller), ref_(ref), state_(state) {}

// The DialogHost pointer is dropped on purpose: the runner learns only that the scaffold is there,
// and a failure of the controller's future still reaches the caller through the co_await.
async::Future<void> ControllerCiE2eApp::waitForImportScaffold() {
    async::Future<DialogHost*> scaffold = controller_.waitForImportScaffold();
    co_await scaffold;
}

async::Future<void> ControllerCiE2eApp::ensureCoreReady(async::Duration timeout) {
    return controller_.environment().core().ensureCoreReady(timeout);
}

// The order matters: the core is asked to shut down first, and destroy starts only once that
// future has completed. Both bool results are dropped, so completion here tells the caller that
// the calls have ended, not that they reported true.
async::Future<void> ControllerCiE2eApp::shutdownCore() {
    CoreApi& core = controller_.environment().core();
    async::Future<bool> shutdown = core.shutdown();
    co_await shutdown;
    // The process ends without the root's dispose: close the bridge and remove its socket here.
    async::Future<bool> destroyed = core.destroy();
    co_await destroyed;
}

async::Future<void> ControllerCiE2eApp::handleExit() {
    return controller_.handleExit();
}

// _exit skips static destructors, atexit handlers and the usual stdio flush, so fflush(nullptr)
// must come first or buffered output would be lost.
void ControllerCiE2eApp::exitProcess(int status) {
    // As the entry ends the process: nothing of the window or the loop is left to tear down.
    std::fflush(nullptr);
    _exit(status);
}

// Version "1.4.0" with build number "27" gives "1.4.0+27", the form the result document carries.
std::string ControllerCiE2eApp::appVersion() {
    const PackageInfo& info = state_.packageInfo();
    return info.version + "+" + info.buildNumber;
}

void ControllerCiE2eApp::log(std::string_view line) {
    state_.print().log(line);
}

std::vector<std::string> ControllerCiE2eApp::profileIds() {
    std::vector<std::string> ids;
    for (const Profile& profile : ref_.read(providers::profilesProvider)) {
        ids.push_back(profile.id);
    }
    return ids;
}

async::Future<void> ControllerCiE2eApp::addProfileFormURL(std::string url) {
    return controller_.addProfileFormURL(std::move(url));
}

// The profile is copied out of the provider before the co_await, so id, update flag and URL all
// describe the same profile even if the selection changes meanwhile. With no current profile the
// preferences are not read at all.
async::Future<std::optional<CiE2eApp::ProfileFacts>> ControllerCiE2eApp::currentProfile() {
    std::optional<Profile> current = ref_.read(providers::currentProfileProvider);
    if (!current) {
        co_return std::nullopt;
    }
    async::Future<Preferences::Text> reading = state_.preferences().getProfileUrl(*current);
    Preferences::Text url = co_await reading;
    ProfileFacts facts;
    facts.id = current->id;
    facts.hasLastUpdate = current->lastUpdateDate.has_value();
    // A profile without a stored URL and one with an empty URL look the same to the caller.
    facts.url = url.value_or("");
    co_return facts;
}

// Reads the configured switch, which is what was asked for. realTunEnabled reads a separate
// provider, so the two can differ and must not be swapped.
bool ControllerCiE2eApp::tunRequested() {
    return ref_.read(providers::patchClashConfigProvider).tun.enable;
}

std::int64_t ControllerCiE2eApp::mixedPort() {
    return ref_.read(providers::patchClashConfigProvider).mixedPort;
}

std::int64_t ControllerCiE2eApp::socksPort() {
    return ref_.read(providers::patchClashConfigProvider).socksPort;
}

async::Future<void> ControllerCiE2eApp::updateStatus(bool isStart) {
    return controller_.updateStatus(isStart);
}

bool ControllerCiE2eApp::realTunEnabled() {
    return ref_.read(providers::realTunEnableProvider);
}

bool ControllerCiE2eApp::isStart() {
    return state_.isStart();
}

const async::Clock& ControllerCiE2eApp::clock() {
    return state_.clock();
}

bool ControllerCiE2eApp::isConnecting() {
    return state_.isConnecting().value();
}

void ControllerCiE2eApp::setConnecting(bool connecting) {
    state_.setConnecting(connecting);
}

std::vector<std::string> ControllerCiE2eApp::inAppLines() {
    std::vector<std::string> lines;
    // The provider may hold no log buffer; the result is then an empty list, not an error.
    const auto logs = ref_.read(providers::logsProvider);
    if (logs) {
        for (const Log& entry : logs->list()) {
            lines.push_back(entry.toString());
        }
    }
    return lines;
}

async::Future<std::string> ControllerCiE2eApp::buildSupportBundle(
    std::string appVersion, std::vector<std::string> inAppLines, std::string reason) {
    return controller_.environment().fileLogger().buildSupportBundle(
        std::move(appVersion), std::move(inAppLines), std::move(reason));
}

// Builds the adapter and hands over to the two-argument overload of the same name, so the call at
// the end is not a recursion.
async::Future<void> runCiE2ePlan(std::string planPath, reactive::Container& ref,
                                 GlobalState& state) {
    AppController* controller = state.appController();
    if (controller == nullptr) {
        // Started before the controller exists: a wiring fault of the root, reported like any
        // other failure of the run (no plan was read, so the run ends with status 1).
        state.print().log("[ci-e2e] hook failed (no controller)");
        std::fflush(nullptr);
        _exit(1);
    }
    // Shared ownership lets the adapter outlive this function, which may return its future before
    // the run is over.
    auto app = std::make_shared<ControllerCiE2eApp>(*controller, ref, state);
    return runCiE2ePlan(std::move(planPath), std::move(app));
}

}  // namespace vostrel
