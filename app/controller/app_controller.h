#pragma once
// AppController: the application controller. One object, held by the global state, that every
// screen, manager, the tray, deep links and the automation runner call for operations on
// profiles, groups, proxies, delays, the connection, the window, clearing data and exiting.
//
// The class is large, so its operations live in files by concern, each section below naming its
// file:
// - app_controller.cpp             construction, start-up (init and its steps), small forwards
// - app_controller_apply.cpp       applying a profile: forwards to the apply pipeline
//                                  (profile_apply_pipeline.h), which holds the steps
// - app_controller_proxies.cpp     proxy selection, delays, exit-address counters
// - app_controller_profiles.cpp    adding, updating and deleting profiles, work modes; the import
//                                  of a link forwards to the import flow
//                                  (profile_import_flow.h), which holds its steps
// - app_controller_exit.cpp        exit, back-or-exit, clearing data
// - controller_services.cpp        the services it drives, built once by the root
// The adapters through which the core and the services call back are beside it:
// controller_core_host (CoreHost), controller_connect_host (ConnectHost),
// controller_profile_ports (the profile service's ports) and controller_apply_ports (the apply
// pipeline's ports).
//
// Every provider read and write goes through `ref`; everything outside the process goes through
// the environment's ports. No GTK here: dialogs and the home page's loading run go through the
// environment's dialog host.
//
// Lifetime: made by the application root (makeAppController, app/control_root.h), which then
// hands it its services, and kept until the process ends (exit ends the process). Work it starts
// may still be pending when it goes (a test, or a root torn down while the process goes on): every
// coroutine of the controller (its members, and the import flow's helpers that take it first) is
// guarded by its lifeline and is dropped instead of resumed once the controller is gone, and every
// callback it hands to timers or debouncers it does not own runs only while it lives. The
// environment, the global state and the provider container outlive it. Threading: main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/common/debounce_throttle.h"
#include "app/enum/enum.h"
#include "app/models/app_state.h"
#include "app/models/core_reports.h"
#include "app/models/date_time.h"
#include "app/models/profile.h"
#include "app/models/result.h"
#include "platform/async/combinators.h"
#include "platform/async/future.h"
#include "platform/async/lifeline.h"
#include "platform/async/timer.h"

namespace vostrel {

class AppEnvironment;
class ConnectService;
class CoreHost;
struct ControllerServices;
struct Delay;
struct ProxyCardState;
class DialogHost;
class GlobalState;
class HwidRecoveryService;
class ProfileApplyPipeline;
class ProfileImportFlow;
class ProfileService;
class SystemProxyOwner;
namespace ProfileExtension {
class Operations;
}
struct Log;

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
    // The user turned a TUN switch on (after storing the setting): when the administrator
    // question was refused earlier in this run, it may be asked again, and a live update asks it.
    void tunSwitchedOn();
    // Toggles the connection.
    void updateStart();
    // Connects (true) or disconnects (false) through the connect service.
    async::Future<void> updateStatus(bool isStart);
    // Stamps a connect tap on the connect service's trace (logs "[trace] connect tap"); the
    // start button calls it before it asks to connect.
    void startConnectTrace();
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
    // Forwards to the apply pipeline, where each operation is described
    // (profile_apply_pipeline.h); the pipeline also holds the record of the last setup and the
    // geodata lock.
    async::Future<void> applyProfile(bool silence = false);
    void applyProfileDebounce(bool silence = false);
    async::Future<void> updateClashConfig();
    void updateClashConfigDebounce();
    async::Future<void> updateGroups();
    void updateGroupsDebounce();
    async::Future<void> updateProviders();
    async::Future<void> handleChangeProfile();
    void applyCurrentProfileThemeOnStartup();
    async::Future<void> restartCore();

    // ---- groups, proxies and delays (app_controller_proxies.cpp) ----
    // Returns at once. kChangeProxyDebounce after the last call for the same group, tells the
    // core the last proxy given, refreshes the groups and the foreground server name; a failure
    // goes to the uncaught-error handler. Groups do not wait for each other.
    void changeProxyDebounce(std::string groupName, std::string proxyName);
    // Tells the core to select the proxy in the group (its answer is not examined), closes the
    // core's connections when the app setting asks for it, and asks for an exit-address check.
    async::Future<void> changeProxy(std::string groupName, std::string proxyName);
    // Stores the choice in the current profile's selected map; nothing without a current profile
    // or when it is stored already.
    void updateCurrentSelectedMap(const std::string& groupName, const std::string& proxyName);
    std::optional<std::string> getSelectedProxyName(const std::string& groupName);
    void setDelay(const Delay& delay);
    // Stores a burst of results with one update.
    void setDelays(const std::vector<Delay>& delays);
    // Forgets the delays of every test address.
    void invalidateDelayData();
    // `testUrl` when not empty, else the app setting's test address.
    std::string getRealTestUrl(const std::optional<std::string>& testUrl);
    ProxyCardState getProxyCardState(const std::string& proxyName);
    // Makes the proxy lists sort again.
    void addSortNum();
    // Returns at once; asks for one exit-address check after the 600 ms debounce.
    void addCheckIpNumDebounce();
    // The local address reads as none for kLocalIpSettle, then as the machine's.
    async::Future<void> updateLocalIp();

    static constexpr std::chrono::milliseconds kChangeProxyDebounce{600};
    static constexpr std::chrono::milliseconds kLocalIpSettle{300};

    // ---- adding, updating and deleting profiles (app_controller_profiles.cpp) ----

    // Imports the subscription at `url` (typed, pasted, a deep link or the automation runner);
    // forwards to the import flow (ProfileImportFlow::addProfileFormURL).
    async::Future<void> addProfileFormURL(std::string url);
    // Stores the profile and makes it current, with the import flag held meanwhile.
    async::Future<void> addProfile(Profile profile);
    // The home page's dialog host once it is up; fails with UiNotReadyException after 5 seconds.
    async::Future<DialogHost*> waitForImportScaffold();

    // Downloads the profile with that id again and stores the merge; a failed download reaches
    // the caller after the account was told.
    async::Future<void> updateProfile(Profile profile);
    void updateProfileById(const std::string& id,
                           const std::function<Profile(const Profile&)>& update);
    // Awaits `running` and logs its failure after `prefix`; ends quietly once the controller went.
    async::Future<void> logFailure(async::Future<void> running, std::string prefix) const;
    // Changes the current profile's work mode (and its country when `staticCountry` is given) and
    // applies it; a failure to store or apply puts the profile back.
    async::Future<void> applyWorkMode(
        WorkMode mode, std::string node,
        std::optional<std::optional<std::string>> staticCountry = std::nullopt);
    async::Future<void> setFullTunnel(bool value);
    async::Future<void> deleteProfile(std::string id);
    // Removes the profile's configuration file and its providers directory.
    async::Future<void> clearEffect(std::string profileId);
    // Points the profile at `url` and downloads it. Fails with std::logic_error ("repoint: profile
    // not found", "repoint: secure url write not confirmed") or std::invalid_argument ("repoint:
    // invalid subscription url").
    async::Future<void> repointProfileUrl(std::string profileId, std::string url);
    async::Future<void> autoUpdateProfiles();
    static bool shouldAutoUpdateProfile(const DateTime& now, const Profile& profile,
                                        const std::optional<std::string>& storedUrl);
    async::Future<void> _updateCurrentProfileSubscription();
    // Starts or ends a device-limit episode from the profile's headers; never fails.
    void _handleHwidHeaders(const Profile& profile);
    async::Future<void> _showHwidLimitNotice(std::string announce,
                                             std::optional<std::string> deviceRemoveUrl,
                                             std::optional<std::string> supportUrl);
    async::Future<void> _retryHwidProfile(std::string profileId);
    // The lifecycle manager's call when the application comes to the foreground.
    void resumeHwidRecovery();
    // The profile downloads (ProfileExtension), built by the root with the other services.
    ProfileExtension::Operations& profileOperations();
    // Set by the application root: the account's hook after a failed download of a profile
    // (Account::onProfileUpdateFailed). Empty: nobody is told.
    std::function<async::Future<bool>(std::string profileId)> onProfileUpdateFailed;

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
    // Set by the first handleExit.
    bool isExiting = false;

    // Revoked first thing in the destructor.
    const async::Lifeline& lifeline() const noexcept { return lifeline_; }

    AppEnvironment& environment() const noexcept { return deps_.environment; }
    GlobalState& state() const noexcept { return deps_.state; }
    reactive::Container& ref() const noexcept { return deps_.ref; }

    // ---- the services (controller_services.cpp) ----
    // Called once by the root right after construction, before any other call.
    void attachServices(ControllerServices services);
    ProfileService& profileService();
    // Fails with std::logic_error in an environment without a core.
    ConnectService& connectService();
    HwidRecoveryService& hwidRecovery();
    ProfileApplyPipeline& applyPipeline();
    ProfileImportFlow& importFlow();

  private:
    // ---- start-up and small forwards: private ----
    async::Future<void> _initStatus();
    async::Future<void> _handlePreference();
    async::Future<void> _handlerDisclaimer();
    async::Future<void> addFromLink(std::string url);
    async::Future<void> showWindow();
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
    async::Future<void> _updateGeoFilesAfterProfileUpdate(bool forceUpdate = false);

    // ---- groups, proxies and delays: private ----
    // The key under which proxy changes of `groupName` are debounced.
    static std::string changeProxyKey(std::string_view groupName);
    void _updateForegroundServerName(const std::string& proxyName);
    // The debounced proxy change: the change, the groups read again, the server name.
    async::Future<void> changeProxyAndRefresh(std::string groupName, std::string proxyName);
    async::Future<void> refreshLocalIp();

    // ---- adding, updating and deleting profiles: private ----
    // The fetch's result; on a failure `onFailure` is started and the same failure passed on.
    // A failure that arrives after the controller went starts nothing.
    async::Future<Profile> notifyAccountOnFetchFailure(
        std::function<async::Future<Profile>()> fetch,
        std::function<async::Future<void>()> onFailure,
        std::function<void(std::string_view)> log) const;
    void _applyAllHeaderSettings(const Profile& profile, bool isImport);
    // The profile, reset to the standard mode when its smart or country mode no longer fits the
    // refreshed configuration.
    async::Future<Profile> _revalidateWorkMode(Profile profile);
    // _revalidateWorkMode for a country or smart profile: checks it against its configuration.
    async::Future<Profile> revalidateWorkModeAgainstConfig(Profile profile);
    // Stores `changed`, clears the setup hash and applies; on a failure logs `what` and puts
    // `before` back.
    async::Future<void> storeAndApplyOrRollBack(Profile before, Profile changed, std::string what);
    void profileLog(std::string_view line) const;
    std::optional<Profile> storedProfile(const std::string& id) const;

    // ---- exit and data reset: private ----
    // Awaits the step and ignores its failure.
    static async::Future<void> guarded(std::function<async::Future<void>()> step);
    // Ends the process (the window's close: status 0).
    void exitProcess();

    async::Timer exitWatchdog_;
    // The links whose add-profile question is open now.
    std::set<std::string> linksAsking_;

    AppControllerDeps deps_;
    async::Lifeline lifeline_;
    // Destroyed first of the members (the apply pipeline, then the connect service).
    std::unique_ptr<ControllerServices> services_;
};

}  // namespace vostrel

// The controller's coroutines stop at their next suspension once the controller is gone.
VOSTREL_LIFELINE_COROUTINES(vostrel::AppController&, vostrel::AppController);
VOSTREL_LIFELINE_COROUTINES(const vostrel::AppController&, vostrel::AppController);
VOSTREL_LIFELINE_COROUTINES(vostrel::AppController*, vostrel::AppController);
VOSTREL_LIFELINE_COROUTINES(const vostrel::AppController*, vostrel::AppController);
