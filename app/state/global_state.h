#pragma once
// GlobalState: the one application object that is not a provider. It owns the configuration
// repository (and through it the current Config), the runtime state AppState that the runtime
// providers mirror into, a few facts about the platform (package information, accent colour and
// palette), the connection's start time, the busy flags and the application controller.
//
// This file holds the object, its start-up (initApp, init, migrateOldData), its accessors and
// safeRun. Connection transitions and the update-task loop, the runtime configuration assembly
// and the dialogs live in files of their own beside it (their fields are here, their operations
// are not yet); the text measurer and the colour cache that the theme manager sets belong to
// the GTK side and are not held here.
//
// Lifetime: built once by start-up with everything it reaches outside the process
// (GlobalStateDeps), before any provider or screen exists, and kept until exit; the references
// in its deps must outlive it. Threading: UI thread only; the flags serialise work by being
// tested and set with no wait in between. Work it starts may still be pending when it goes (a
// test tearing its root down): every coroutine of the state (its members) is guarded by its
// lifeline and is dropped instead of resumed once the state is gone.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/common/locale.h"
#include "app/models/action_params.h"
#include "app/models/app_state.h"
#include "app/models/config.h"
#include "app/models/setup_snapshot.h"
#include "app/ports/dialog_host.h"
#include "app/state/config_document.h"
#include "app/state/config_repository.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/lifeline.h"
#include "platform/async/timer.h"
#include "platform/color/palette.h"

namespace vostrel {

class AppController;
class AppPath;
class CommonPrint;
class ClipboardPort;
struct CoreState;
class ConnectTrace;
class CoreApi;
struct RuntimeConfigInputs;
struct AssemblyInputs;
class DialogHost;
class ScriptEvaluator;
class GroupTexts;
class Preferences;
class UrlOpener;

// The application's own version, as the platform reports it.
struct PackageInfo {
    std::string appName;
    std::string version;
    std::string buildNumber;
};

// Thrown by the application controller when the home page's scaffold does not appear in time.
class UiNotReadyException : public std::runtime_error {
  public:
    UiNotReadyException() : std::runtime_error("ui-not-ready") {}
};

// A flag that tells its listeners about each change of value (for the connect button and the
// lifecycle manager).
class ObservableFlag {
  public:
    using ListenerId = std::uint64_t;

    explicit ObservableFlag(bool value) : value_(value) {}
    bool value() const noexcept { return value_; }
    // Calls every listener with the new value when it differs from the old one.
    void set(bool value);
    // Listening does not change the value, so a read-only holder may listen.
    ListenerId addListener(std::function<void(bool)> listener) const;
    void removeListener(ListenerId id) const { listeners_.erase(id); }

  private:
    bool value_;
    mutable ListenerId nextId_ = 1;
    mutable std::map<ListenerId, std::function<void(bool)>> listeners_;
};

// Everything the global state reaches outside the process through. Empty functions stand for a
// platform without that service.
struct GlobalStateDeps {
    Preferences& preferences;
    CommonPrint& print;
    const async::Clock& clock;
    // The core's version, shown on the about screen.
    std::string coreVersion;
    // The platform's package information.
    std::function<async::Future<PackageInfo>()> packageInfo;
    // The primary tonal palette of the desktop's dynamic colours; none when it has none.
    std::function<async::Future<std::optional<color::TonalPalette>>()> corePalette;
    // The desktop's accent colour (ARGB); none when it has none.
    std::function<async::Future<std::optional<color::Argb>>()> accentColor;
    // The locale the desktop runs in, used when the settings name none.
    std::function<Locale()> platformLocale;
    // Loads the message tables for a locale (makes it the current language).
    std::function<void(const Locale&)> loadLocalizations;
    // The localised words of the group rules (the "Auto" of a Smart group).
    const GroupTexts& groupTexts;
    // The user sentence for an error text, none when no rule matches (the error mapper).
    std::function<std::optional<std::string>(std::string_view)> mapError;
    // The localised "Something went wrong" sentence.
    std::function<std::string()> genericErrorMessage;
    // Shows a short notice over the current page (the dialog host's notifier).
    std::function<void(const std::string&)> showNotifier;
    // The core the connection transitions and the assembly talk to; null where no core exists.
    CoreApi* core = nullptr;
    // The override script's evaluator; null where none exists.
    ScriptEvaluator* scripts = nullptr;
    // The dialog host once the application frame exists, else null.
    std::function<DialogHost*()> dialogHost = {};
    // The desktop's URL handler and clipboard; null where there is none.
    UrlOpener* urls = nullptr;
    ClipboardPort* clipboard = nullptr;
    // The support bundle for the version text, the in-app log lines and the phase that failed
    // (the file logger's); empty where there is no file logger.
    std::function<async::Future<std::string>(std::string version, std::vector<std::string> lines,
                                             std::optional<std::string> phase)>
        buildSupportBundle = {};
    // Where the assembly finds the provider cache files; null where there is no home directory.
    const AppPath* paths = nullptr;
};

class GlobalState {
  public:
    // The accent colour when the desktop gives none.
    static constexpr color::Argb kFallbackAccentColor = 0xFF15803D;

    explicit GlobalState(GlobalStateDeps deps);
    ~GlobalState() { lifeline_.revoke(); }
    GlobalState(const GlobalState&) = delete;
    GlobalState& operator=(const GlobalState&) = delete;

    // Start-up, once, before the application view exists: the runtime state for the platform
    // version `version`, the dynamic colours, then init().
    async::Future<void> initApp(std::int64_t version);
    // Package information, the stored configuration (or the default) with migration of legacy
    // data, the locale and the persisted SOCKS port.
    async::Future<void> init();
    // Moves a legacy core patch stored on its own into the configuration and saves it; the legacy
    // data is removed only after the save succeeded.
    async::Future<void> migrateOldData(Config config);

    // The current configuration; writing replaces it without saving.
    const Config& config() const { return configRepository_.config(); }
    void setConfig(Config config) { configRepository_.setConfig(std::move(config)); }
    ConfigRepository& configRepository() noexcept { return configRepository_; }

    // The runtime state; set by initApp, read earlier it throws std::logic_error.
    const AppState& appState() const;
    // appState := the state after fn(state) changed it; the runtime notifiers' mirror.
    template <class F>
    void updateAppState(F&& fn) {
        requireAppState();
        std::forward<F>(fn)(*appState_);
    }

    // The User-Agent of the client's own HTTP requests: the patch's global UA when set (also an
    // empty one), else the package's.
    std::string ua() const;
    // True when the connection's start time is set and lies before now.
    bool isStart() const;

    // Stores the controller and marks it ready (the log entry point feeds the in-app log from
    // then on).
    void setAppController(AppController& controller) {
        appController_ = &controller;
        appControllerReady_ = true;
    }
    // The controller's destructor: the state no longer hands it out.
    void forgetAppController(const AppController& controller) {
        if (appController_ == &controller) {
            appController_ = nullptr;
            appControllerReady_ = false;
        }
    }
    AppController* appController() const noexcept { return appController_; }
    bool appControllerReady() const noexcept { return appControllerReady_; }

    // Awaits the task; on any error logs "[safeRun] " with it, shows the mapped sentence (or the
    // generic one) as a notice and gives none. Never fails.
    template <class T>
    async::Future<std::optional<T>> safeRun(std::function<async::Future<T>()> task);

    // Platform facts set by start-up.
    const std::string& coreVersion() const noexcept { return coreVersion_; }
    const PackageInfo& packageInfo() const;
    color::Argb accentColor() const noexcept { return accentColor_; }
    const std::optional<color::TonalPalette>& corePalette() const noexcept { return corePalette_; }
    std::optional<std::int64_t> persistedSocksPort() const noexcept { return persistedSocksPort_; }

    // What the providers and the later parts reach through the state.
    CommonPrint& print() const noexcept { return deps_.print; }
    Preferences& preferences() const noexcept { return deps_.preferences; }
    const async::Clock& clock() const noexcept { return deps_.clock; }
    const GroupTexts& groupTexts() const noexcept { return deps_.groupTexts; }
    // Every coroutine of the state is guarded by it (see the end of this file).
    const async::Lifeline& lifeline() const noexcept { return lifeline_; }

    // ---- connection transitions and the update loop (global_state_connection.cpp) ----
    // One task of the update loop (the run time, the traffic).
    using UpdateTask = std::function<async::Future<void>()>;
    // How long the core may take to close its listeners again after a TUN failure.
    static constexpr std::chrono::seconds kTunRollbackLimit{5};
    // The pause between the end of one update cycle and the start of the next.
    static constexpr std::chrono::seconds kUpdateTasksInterval{2};

    // Opens the core's listeners and starts the update loop (with `tasks`, or the previous ones
    // when none are given). Nothing, with a log line, while a start or stop is in flight; true
    // once started. A TUN failure closes the listeners again (waiting at most
    // kTunRollbackLimit) and fails with TunStartException; a listener time-out and every other
    // failure pass on. Raises isConnecting while it runs unless someone else already holds it.
    async::Future<std::optional<bool>> handleStart(
        std::optional<std::vector<UpdateTask>> tasks = std::nullopt);
    // Closes the core's listeners, then ends the update loop. False, with a log line, while a
    // start or stop is in flight. When the core fails, the failure passes on and the loop goes on.
    async::Future<bool> handleStop();
    // The update loop: one cycle runs the tasks in order; the next starts kUpdateTasksInterval
    // after it ended, while the loop runs and is not paused. Each start or resume opens a new
    // generation; only a cycle of the current generation arms the timer, so a cycle overtaken by
    // a later start, or stopped, never continues. A failing task ends the loop until the next
    // start or resume and goes to the uncaught-error handler.
    void startUpdateTasks(std::optional<std::vector<UpdateTask>> tasks = std::nullopt);
    void stopUpdateTasks();
    void pauseUpdateTasks();
    void resumeUpdateTasks();
    // True while the loop's next cycle waits for its timer.
    bool updateTasksTimerPending() const noexcept { return updateTasksTimer_.isActive(); }
    // Called before each start. Nothing on the desktop reads fresh proxy credentials, so it makes
    // none.
    void regenerateProxyCredentials() {}
    // Logs the core's TUN acknowledgement (none: ready); nothing on the desktop waits for it.
    void completeTunAck(const std::optional<std::string>& error);
    // Where handleStart marks its steps (the connect service's trace); null marks nothing. The
    // trace must outlive the state or be unset first.
    void setConnectTrace(ConnectTrace* trace) noexcept { connectTrace_ = trace; }

    // ---- runtime configuration assembly (global_state_assembly.cpp) ----
    // The profile's configuration as the core parses its file, the rule list under "rules".
    // Fails with the core's error text.
    async::Future<Json> getProfileConfig(std::string profileId);
    // getProfileConfig's configuration as one shared, immutable document, for the steps of an
    // apply that all read it.
    async::Future<ConfigDocument> getProfileDocument(std::string profileId);
    // What the selected script's main returns for `config`; `config` as it came without a
    // selected script. Fails with the script's error, or RuntimeConfigError when the result is
    // not a map.
    async::Future<Json> handleEvaluate(Json config);
    // The runtime configuration of the current profile under `patch`; an empty map without a
    // current profile. Failures (core, script, a section of the wrong shape) reach the caller.
    async::Future<Json> patchRawConfig(ClashConfig patch);
    // patchRawConfig with the profile's selected map and the test URL; remembers the map.
    // `profileConfig`, when valid, is getProfileDocument's future for the current profile,
    // already asked for: its outcome is used instead of a read of its own. The document is copied
    // on the worker that assembles (taken there instead when nobody else holds it any more).
    async::Future<SetupParams> getSetupParams(ClashConfig patch,
                                              async::Future<ConfigDocument> profileConfig = {});
    // The patch with the profile's own network settings while the user does not override them
    // (`profileConfig` as for getSetupParams). Never fails: an error is logged and the patch
    // comes back unchanged.
    async::Future<ClashConfig> syncNetworkSettingsFromProvider(
        ClashConfig patch, async::Future<ConfigDocument> profileConfig = {});
    // What the core is told with setState.
    CoreState getCoreState() const;
    // The error mapper's sentence for an error text, else the generic one (for the error dialog
    // of a failed apply).
    std::string errorSentence(const std::string& errorText) const;
    // The last runtime configuration assembled by getSetupParams, and when (for diagnostics).
    const std::optional<SetupSnapshot>& lastSetupParams() const noexcept {
        return lastSetupParams_;
    }
    const std::optional<async::WallTime>& lastSetupTime() const noexcept { return lastSetupTime_; }
    // Remembers `params` as the last runtime configuration handed to the core, assembled now.
    void rememberSetupParams(SetupSnapshot params);

    // ---- dialogs, notices and URL opening (global_state_dialogs.cpp) ----
    // The dialogs need the application frame: before it exists they fail with std::logic_error.
    // The value of the button that closed the dialog; none when dismissed.
    async::Future<std::optional<bool>> showCommonDialog(CommonDialogRequest request);
    // True when confirmed, false when cancelled, none when dismissed. Without a title "tip".
    async::Future<std::optional<bool>> showMessage(MessageRequest request);
    // An error dialog (titled "Error" unless given) with "Copy logs", which puts the support
    // bundle for `diagnosticPhase` on the clipboard and leaves the dialog open, and "OK".
    async::Future<void> showErrorMessage(std::string text,
                                         std::optional<std::string> title = std::nullopt,
                                         std::optional<std::string> diagnosticPhase = std::nullopt);
    // A short notice; an empty text, or no frame to show it in, shows nothing. Never fails.
    void showNotifier(const std::string& text);
    // Asks first ("External link", "Go"); opens the link only when confirmed.
    async::Future<void> openUrl(std::string url);
    // For links that a subscription's response headers supply: opened without asking, and only
    // when http or https with a host. Logs and opens nothing otherwise; never fails.
    async::Future<void> openUrlDirect(std::string url);

    // ---- the flags of the connection, import and lifecycle parts ----
    // Each is read here and changed only through its named operation.
    // True on a platform where the core runs as a service; never on the desktop.
    bool isService() const noexcept { return isService_; }
    // The moment the core's listeners started; none while stopped or during a transition.
    const std::optional<async::WallTime>& startTime() const noexcept { return startTime_; }
    // Marks the listeners as started at `time` (none: stopped); handleStart and handleStop keep
    // it themselves.
    void setStartTime(std::optional<async::WallTime> time) noexcept { startTime_ = time; }
    // True while the window is in the foreground (the lifecycle manager sets it).
    const ObservableFlag& isForeground() const noexcept { return isForeground_; }
    void setForeground(bool foreground) { isForeground_.set(foreground); }
    // True while a connect or disconnect is under way. Widgets watch it through
    // providers::isConnectingProvider.
    const ObservableFlag& isConnecting() const noexcept { return isConnecting_; }
    void setConnecting(bool connecting) { isConnecting_.set(connecting); }
    // True while a profile is being added (the core listener leaves the profile change alone).
    bool isAddingProfile() const noexcept { return isAddingProfile_; }
    void setAddingProfile(bool adding) noexcept { isAddingProfile_ = adding; }
    // The update loop's state (startUpdateTasks, stopUpdateTasks, pause and resume change it).
    bool updateTasksRunning() const noexcept { return updateTasksRunning_; }
    bool updateTasksPaused() const noexcept { return updateTasksPaused_; }
    // True while handleStart or handleStop runs.
    bool transitionInFlight() const noexcept { return transitionInFlight_; }
    // The application root's group refresh: it sets both handlers, or clears them with nulls.
    void setGroupTaskHandlers(std::function<void()> pause, std::function<void()> resume) {
        pauseGroupTask_ = std::move(pause);
        resumeGroupTask_ = std::move(resume);
    }
    bool hasGroupTaskHandlers() const noexcept { return pauseGroupTask_ || resumeGroupTask_; }
    // Pause and resume the group refresh; nothing while no root set the handlers.
    void pauseGroupTask() const {
        if (pauseGroupTask_) {
            pauseGroupTask_();
        }
    }
    void resumeGroupTask() const {
        if (resumeGroupTask_) {
            resumeGroupTask_();
        }
    }

  private:
    // ---- connection transitions: private ----
    // One cycle of `generation`; guarded by the state's lifeline, so a cycle whose task finishes
    // after the state went touches nothing.
    async::Future<void> runUpdateCycle(std::uint64_t generation);
    // After a cycle of `generation` ended: arms the timer for the next one when it may go on.
    void continueUpdateTasks(std::uint64_t generation);
    bool mayContinueUpdateTasks(std::uint64_t generation) const noexcept;
    async::Future<void> rollBackTunStart(std::string cause);
    void markConnectTrace(std::string_view label) const;
    CoreApi& requireCore() const;
    // ---- runtime configuration assembly: private ----
    // What the pure assembly needs for the current profile under `patch` (its configuration as
    // the core parses it, after the selected script, with the provider cache paths); nothing
    // without a current profile.
    async::Future<std::optional<AssemblyInputs>> assemblyInputs(
        ClashConfig patch, async::Future<ConfigDocument> profileConfig = {});
    // handleEvaluate for a shared document: the document itself without a selected script; with
    // one, the script gets a copy made on a worker and its answer is shared.
    async::Future<ConfigDocument> evaluateDocument(ConfigDocument config);

    std::vector<UpdateTask> updateTasks_;
    async::Timer updateTasksTimer_;
    std::uint64_t updateTasksGeneration_ = 0;
    ConnectTrace* connectTrace_ = nullptr;
    async::Lifeline lifeline_;

    // ---- assembly: private ----

    // ---- dialogs: private ----
    DialogHost& requireDialogHost() const;
    async::Future<void> copyLogs(std::optional<std::string> phase);
    async::Future<void> openWithHandler(std::string url);

    void requireAppState() const;
    void reportSafeRunError(std::exception_ptr error);

    bool isService_ = false;
    std::optional<async::WallTime> startTime_;
    ObservableFlag isForeground_{true};
    ObservableFlag isConnecting_{false};
    bool isAddingProfile_ = false;
    bool updateTasksRunning_ = false;
    bool updateTasksPaused_ = false;
    bool transitionInFlight_ = false;
    std::function<void()> pauseGroupTask_;
    std::function<void()> resumeGroupTask_;
    std::optional<SetupSnapshot> lastSetupParams_;
    std::optional<async::WallTime> lastSetupTime_;

    GlobalStateDeps deps_;
    ConfigRepository configRepository_;
    std::optional<AppState> appState_;
    std::string coreVersion_;
    std::optional<PackageInfo> packageInfo_;
    color::Argb accentColor_ = kFallbackAccentColor;
    std::optional<color::TonalPalette> corePalette_;
    std::optional<std::int64_t> persistedSocksPort_;
    AppController* appController_ = nullptr;
    bool appControllerReady_ = false;
};

}  // namespace vostrel

// The state's coroutines stop at their next suspension once the state is gone.
VOSTREL_LIFELINE_COROUTINES(vostrel::GlobalState&, vostrel::GlobalState);
VOSTREL_LIFELINE_COROUTINES(const vostrel::GlobalState&, vostrel::GlobalState);

namespace vostrel {

template <class T>
async::Future<std::optional<T>> GlobalState::safeRun(std::function<async::Future<T>()> task) {
    std::exception_ptr error;
    try {
        async::Future<T> pending = task();
        T value = co_await pending;
        co_return std::optional<T>(std::move(value));
    } catch (...) {
        error = std::current_exception();
    }
    reportSafeRunError(error);
    co_return std::nullopt;
}

}  // namespace vostrel
