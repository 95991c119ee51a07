/*
 * Forwards what the screens ask for to the global state and the environment, adapting result types
 * and covering an absent core where a call can do without one. The work that needs several waits
 * sits in free coroutines that take their inputs as parameters, so they don't depend on the ports
 * object while suspended. Opening the logs folder is the one longer flow, and it reports its own
 * failures.
 */
#include "app/startup/app_screen_ports.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "app/common/app_path.h"
#include "app/common/system.h"
#include "app/environment.h"
#include "app/l10n/l10n.h"
#include "app/ports/core_api.h"
#include "app/state/global_state.h"

namespace vostrel {

namespace {

// Gives a task without a result the value that safeRun<bool> expects; an exception from the task
// passes through the co_await to the caller. The task is taken by value, so it stays alive in the
// coroutine frame until it has finished.
async::Future<bool> completedAsTrue(std::function<async::Future<void>()> task) {
    async::Future<void> running = task();
    co_await running;
    co_return true;
}

// Drops only the value: a failure of the awaited future still reaches whoever awaits this one.
async::Future<void> dropResult(async::Future<std::optional<bool>> running) {
    co_await running;
}

// Each step throws on failure, so one handler collects the reason for the log. The environment and
// the state are held as plain pointers across the waits and must outlive the run.
async::Future<void> openLogsFolderOf(AppEnvironment* environment, GlobalState* state) {
    std::string error;
    try {
        async::Future<std::string> home = environment->paths().homeDirPath();
        const std::string homeDir = co_await home;
        const std::filesystem::path logs = std::filesystem::path(homeDir) / "logs";
        std::error_code code;
        // The error_code overload reports through code instead of throwing, which lets the message
        // name the folder. A folder that already exists is no error.
        std::filesystem::create_directories(logs, code);
        if (code) {
            throw std::runtime_error("cannot create " + logs.string() + ": " + code.message());
        }
        // This overload throws when the status cannot be read; the handler below treats that like
        // the other failures.
        if (!std::filesystem::is_directory(logs)) {
            throw std::runtime_error(logs.string() + " is not a directory");
        }
        std::vector<std::string> argv = {"xdg-open", logs.string()};
        async::Future<services::CommandResult> run = environment->commands().run(std::move(argv));
        const services::CommandResult result = co_await run;
        // A command that ran but ended with a non-zero status counts as a failure too, so the user
        // gets the notice.
        if (result.exitStatus != 0) {
            throw std::runtime_error("xdg-open ended with status " +
                                     std::to_string(result.exitStatus));
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    // The log gets the technical reason, the user only the translated notice.
    if (!error.empty()) {
        environment->print().log("Failed to open logs folder: " + error);
        state->showNotifier(AppLocalizations::current().openLogsFolderFailed());
    }
}

}  // namespace

AppScreenPorts::AppScreenPorts(AppEnvironment& environment, GlobalState& state,
                               std::function<bool()> forceExitAddressCheck)
    : environment_(environment),
      state_(state),
      forceExitAddressCheck_(std::move(forceExitAddressCheck)) {}

async::Future<std::optional<bool>> AppScreenPorts::showCommonDialog(CommonDialogRequest request) {
    return state_.showCommonDialog(std::move(request));
}

async::Future<std::optional<bool>> AppScreenPorts::showMessage(MessageRequest request) {
    return state_.showMessage(std::move(request));
}

async::Future<void> AppScreenPorts::showErrorMessage(std::string text,
                                                     std::optional<std::string> title,
                                                     std::optional<std::string> diagnosticPhase) {
    return state_.showErrorMessage(std::move(text), std::move(title), std::move(diagnosticPhase));
}

void AppScreenPorts::showNotifier(const std::string& text) {
    state_.showNotifier(text);
}

async::Future<void> AppScreenPorts::safeRun(std::function<async::Future<void>()> task) {
    // The closure's own copy of the task is const when called, so each call copies it into the
    // coroutine and the wrapper can be run more than once.
    std::function<async::Future<bool>()> asBool = [task = std::move(task)] {
        return completedAsTrue(task);
    };
    // Any outcome safeRun puts in the optional is discarded by dropResult, so the caller learns
    // only that the run ended.
    async::Future<std::optional<bool>> running = state_.safeRun<bool>(std::move(asBool));
    return dropResult(std::move(running));
}

const DesktopPorts& AppScreenPorts::desktop() const {
    return environment_.desktop();
}

async::Future<void> AppScreenPorts::openUrl(std::string url) {
    return state_.openUrl(std::move(url));
}

// Hands over the addresses of the environment and the state, not this, so the run may outlast the
// ports object but not those two.
async::Future<void> AppScreenPorts::openLogsFolder() {
    return openLogsFolderOf(&environment_, &state_);
}

void AppScreenPorts::exitApp() {
    environment_.system().exit();
}

Preferences& AppScreenPorts::preferences() {
    return environment_.preferences();
}

bool AppScreenPorts::hasCore() const {
    return environment_.hasCore();
}

// Without a core the request is dropped silently.
void AppScreenPorts::requestCoreGc() {
    if (environment_.hasCore()) {
        environment_.core().requestGc();
    }
}

async::Future<Delay> AppScreenPorts::testDelay(std::string testUrl, std::string proxyName) {
    return environment_.core().getDelay(std::move(testUrl), std::move(proxyName));
}

// Without a core the answer is 0 at once, so a screen can show it without a special case.
async::Future<std::int64_t> AppScreenPorts::coreMemory() {
    if (!environment_.hasCore()) {
        return async::Future<std::int64_t>::ready(0);
    }
    return environment_.core().getMemory();
}

void AppScreenPorts::crashCore() {
    // Does nothing when there is no core.
    if (CoreApi* core = environment_.coreOrNull()) {
        // Not awaited: the client's handling of a core that dies follows.
        async::spawn(core->crash());
    }
}

async::Future<Json> AppScreenPorts::profileConfig(std::string profileId) {
    return state_.getProfileConfig(std::move(profileId));
}

std::optional<SetupSnapshot> AppScreenPorts::lastSetupParams() const {
    return state_.lastSetupParams();
}

std::optional<async::WallTime> AppScreenPorts::lastSetupTime() const {
    return state_.lastSetupTime();
}

bool AppScreenPorts::forceExitAddressCheck() {
    // The left side guards the right: calling an empty std::function would throw, so an empty one
    // answers true first.
    return !forceExitAddressCheck_ || forceExitAddressCheck_();
}

AppFacts AppScreenPorts::facts() const {
    const PackageInfo& package = state_.packageInfo();
    // Filled by position, so the order here must follow the fields of AppFacts; two neighbouring
    // strings swapped by mistake would still compile.
    return AppFacts{package.appName, package.version, package.buildNumber, state_.coreVersion(),
                    environment_.system().isAndroidTV()};
}

async::Future<std::string> AppScreenPorts::homeDirPath() const {
    return environment_.paths().homeDirPath();
}

async::Future<std::string> AppScreenPorts::downloadDirPath() const {
    return environment_.paths().downloadDirPath();
}

async::WallTime AppScreenPorts::now() const {
    // Takes the time from the environment's clock, so screens follow whichever clock it was given.
    return environment_.clock().now();
}

void AppScreenPorts::log(std::string_view line) {
    environment_.print().log(std::string(line));
}

}  // namespace vostrel
