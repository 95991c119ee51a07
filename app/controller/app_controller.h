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

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/common/debounce_throttle.h"
#include "platform/async/future.h"

namespace vostrel {

class AppEnvironment;
class ConnectService;
class GlobalState;
class HwidRecoveryService;
class ProfileService;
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
    async::Future<void> init();
    void initLink();
    void addLog(Log log);

    // ---- applying a profile (app_controller_apply.cpp) ----
    void updateGroupsDebounce();

    // ---- groups, proxies and delays (app_controller_proxies.cpp) ----

    // ---- adding, updating and deleting profiles (app_controller_profiles.cpp) ----
    async::Future<void> autoUpdateProfiles();

    // ---- exit and data reset (app_controller_exit.cpp) ----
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

    // ---- applying a profile: private ----

    // ---- groups, proxies and delays: private ----

    // ---- adding, updating and deleting profiles: private ----

    // ---- exit and data reset: private ----

    AppControllerDeps deps_;
    std::unique_ptr<ProfileService> profileService_;
    std::unique_ptr<ConnectService> connectService_;
    std::unique_ptr<HwidRecoveryService> hwidRecovery_;
};

}  // namespace vostrel
