#pragma once
// AppController: the application controller. One object, held by the global state, that every
// screen, manager, the tray, deep links and the automation runner call for operations on
// profiles, groups, proxies, delays, the connection, the window, clearing data and exiting.
//
// The class is large, so its operations live in files by concern, each section below naming its
// file:
// - app_controller.cpp             construction, start-up (init and its steps), small forwards
// - app_controller_apply.cpp       applying a profile to the core, groups and providers
// - app_controller_proxies.cpp     proxy selection, delays, exit-address counters
// - app_controller_profiles.cpp    adding, updating and deleting profiles, work modes
// - app_controller_exit.cpp        exit, back-or-exit, clearing data
// The adapters through which the services call back (ConnectHost, CoreHost and the profile
// service's ports) are in controller_hosts.{h,cpp}.
//
// Every provider read and write goes through `ref`; everything outside the process goes through
// the environment's ports. No GTK here: dialogs and the home page's loading run go through the
// environment's dialog host.
//
// Lifetime: made by the application root and kept until the process ends (exit ends the
// process). Threading: main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/common/debounce_throttle.h"
#include "app/enum/enum.h"
#include "app/models/app_state.h"
#include "app/models/core_reports.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"

namespace vostrel {

class AppEnvironment;
class ConnectService;
class CoreHost;
class GlobalState;
class HwidRecoveryService;
class ProfileService;
class SystemProxyOwner;

namespace reactive {
class Container;
}

struct AppControllerDeps {
    AppEnvironment& environment;
    GlobalState& state;
    // The provider container of the application root.
    reactive::Container& ref;
};

class AppController {
  public:
    explicit AppController(AppControllerDeps deps);
    ~AppController();
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // ---- start-up and small forwards (app_controller.cpp) ----
    // What the start-up and the exit reach beyond the environment, owned by the application
    // root. An empty function or a null pointer stands for a service this run does not have.
    struct LifecycleServices {
        // The app-update notifier's automatic check.
        std::function<async::Future<bool>()> appUpdateAutoCheck = {};
        // The account notifier's restore of a stored sign-in.
        std::function<async::Future<void>()> accountRestore = {};
        // Runs the callback after the next frame; empty: on the next turn of the loop.
        std::function<void(std::function<void()>)> afterNextFrame = {};
        // The one owner of the desktop's system proxy, cleared at exit.
        SystemProxyOwner* systemProxy = nullptr;
        // Whether the desktop has autostart entries.
        bool autoLaunchAvailable = true;
    };
    void setLifecycleServices(LifecycleServices services);

    // How long the start waits for the initial connect or disconnect.
    static constexpr std::chrono::seconds kInitStatusLimit{25};
    // The current profile's subscription is refreshed this long after the start.
    static constexpr std::chrono::seconds kSubscriptionRefreshDelay{1};

    // The start sequence, once after the first frame. Never fails: a step that fails is logged
    // (a core that does not boot also shows the error dialog) and the start goes on.
    async::Future<void> init();
    // Listens for deep links: each asks before its profile is added.
    void initLink();
    // The disclaimer; true when the user agreed (read-only: closed or dismissed).
    async::Future<bool> showDisclaimer(bool readOnly = false);
    // Rebuilds the tray menu from the tray state.
    async::Future<void> updateTray();
    // Toggles the autostart setting.
    void updateAutoLaunch();
    // Toggles the connection.
    void updateStart();
    // Connects (true) or disconnects (false) through the connect service.
    async::Future<void> updateStatus(bool isStart);
    void backBlock();
    void unBackBlock();
    // After the current frame.
    void updateViewSize(ViewSize size);
    void updateBrightness(std::optional<Brightness> brightness);
    void toPage(PageLabel label);
    // Appends to the in-app log.
    void addLog(Log log);
    // Logs "save preferences" and writes the current configuration.
    async::Future<void> savePreferences();
    // savePreferences 600 ms after the last call.
    void savePreferencesDebounce();
    // The automatic app-update check, once the start has finished.
    void checkAppUpdateOnResume();
    // Nothing to synchronise on the desktop; forwarded for the connect service.
    void syncRunStateFromNative();
    void _handleUnexpectedCoreDeath(std::string reason);
    // Waits for a ready core (90 s), sends it the core state and applies the current profile
    // silently; a boot failure arrives as CoreBootException.
    async::Future<void> _initCore();

    // ---- applying a profile (app_controller_apply.cpp) ----
    async::Future<void> applyProfile(bool silence = false);
    void applyCurrentProfileThemeOnStartup();

    // ---- groups, proxies and delays (app_controller_proxies.cpp) ----
    void addCheckIpNumDebounce();

    // ---- adding, updating and deleting profiles (app_controller_profiles.cpp) ----
    async::Future<void> addProfileFormURL(std::string url);
    async::Future<void> autoUpdateProfiles();
    async::Future<void> _updateCurrentProfileSubscription();

    // ---- exit and data reset (app_controller_exit.cpp) ----
    // The exit ends the process this long after it began, whatever still runs.
    static constexpr std::chrono::seconds kExitWatchdog{5};
    // The pause between the core's shutdown and the wipe of the data.
    static constexpr std::chrono::milliseconds kClearPause{500};

    // Ends the process with status 0, once: hide, save, clear the system proxy, shut the core
    // down, remove its socket; each step's failure is ignored. A second call returns at once.
    async::Future<void> handleExit();
    // The window header's close: nothing while back is blocked; hides the window when the user
    // chose to minimise on exit, else exits.
    async::Future<void> handleBackOrExit();
    // Stops, shuts the core down, wipes the stored data (not the secure storage, the logs or the
    // geodata) and puts the default configuration in memory. Fails, after logging, when the stop,
    // the shutdown or the preference wipe fails.
    async::Future<void> handleClear();

    // ---- shared fields ----
    // Per-key 600 ms debounce (proxy changes per group).
    KeyedDebouncer<std::string> keyedDebouncer;
    // The modification time of the current profile's file, read after each setup of the core.
    std::optional<std::int64_t> lastSetupProfileModified;
    // The setup hash of the last setup the core accepted.
    std::optional<std::string> lastSetupHash;
    // Set by the first handleExit.
    bool isExiting = false;

    AppEnvironment& environment() const noexcept { return deps_.environment; }
    GlobalState& state() const noexcept { return deps_.state; }
    reactive::Container& ref() const noexcept { return deps_.ref; }

    // The services, each made on first use.
    ProfileService& profileService();
    ConnectService& connectService();
    HwidRecoveryService& hwidRecovery();

  private:
    // ---- start-up and small forwards: private ----
    async::Future<void> _initStatus();
    async::Future<void> _handlePreference();
    async::Future<void> _handlerDisclaimer();
    static async::Future<void> addFromLink(AppController* self, std::string url);
    static async::Future<void> showWindow(AppController* self);
    // Starts `step` without waiting; a failure, also one thrown at once, is logged after
    // `failurePrefix`.
    void startLogged(const std::string& failurePrefix,
                     const std::function<async::Future<void>()>& step);
    void log(const std::string& line) const;

    LifecycleServices lifecycle_;
    std::shared_ptr<CoreHost> coreHost_;
    async::Timer subscriptionRefresh_;
    // Stands in for the next frame where the root gives no frame hook.
    async::Timer afterFrame_;

    // ---- applying a profile: private ----

    // ---- groups, proxies and delays: private ----

    // ---- adding, updating and deleting profiles: private ----

    // ---- exit and data reset: private ----
    // Awaits the step and ignores its failure.
    static async::Future<void> guarded(std::function<async::Future<void>()> step);
    // Ends the process (the window's close: status 0).
    void exitProcess();

    async::Timer exitWatchdog_;

    AppControllerDeps deps_;
    std::unique_ptr<ProfileService> profileService_;
    std::unique_ptr<ConnectService> connectService_;
    std::unique_ptr<HwidRecoveryService> hwidRecovery_;
};

}  // namespace vostrel
