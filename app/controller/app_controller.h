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
#include <string_view>

#include "app/common/debounce_throttle.h"
#include "app/enum/enum.h"
#include "app/models/app_state.h"
#include "app/models/core_reports.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"

namespace vostrel {

class AppEnvironment;
class ConnectService;
class ControllerConnectHost;
struct Delay;
struct ProxyCardState;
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
    // Waits for a ready core, sends it the core state and applies the current profile.
    async::Future<void> _initCore();
    // Connects (true) or disconnects (false) through the connect service.
    async::Future<void> updateStatus(bool isStart);

    // ---- applying a profile (app_controller_apply.cpp) ----
    void applyProfileDebounce(bool silence = false);
    async::Future<void> updateGroups();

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
    void _updateForegroundServerName(const std::string& proxyName);
    std::optional<std::string> getSelectedProxyName(const std::string& groupName);
    void setDelay(const Delay& delay);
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

    // The key under which proxy changes of `groupName` are debounced.
    static std::string changeProxyKey(std::string_view groupName);
    static constexpr std::chrono::milliseconds kChangeProxyDebounce{600};
    static constexpr std::chrono::milliseconds kLocalIpSettle{300};

    // ---- adding, updating and deleting profiles (app_controller_profiles.cpp) ----
    // Imports the subscription at `url`; completes when the import has ended, either way.
    async::Future<void> addProfileFormURL(std::string url);
    // Completes once the home page can take an import; fails with UiNotReadyException.
    async::Future<void> waitForImportScaffold();

    // ---- exit and data reset (app_controller_exit.cpp) ----
    // Ends the process with status 0, once.
    async::Future<void> handleExit();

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
    static async::Future<void> runProxyChange(AppController* self, std::string groupName,
                                              std::string proxyName);
    static async::Future<void> refreshLocalIp(AppController* self);
    // What the connect service calls back (made with it; destroyed after it).
    std::shared_ptr<ControllerConnectHost> connectHost_;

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
