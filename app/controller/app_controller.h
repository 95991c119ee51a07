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
#include "app/models/profile.h"
#include "app/models/result.h"
#include "platform/async/combinators.h"
#include "platform/async/future.h"

namespace vostrel {

class AppEnvironment;
class ConnectService;
class Geodata;
class GlobalState;
struct ClashConfig;
struct Group;
class HwidRecoveryService;
class ProfileService;
namespace ProfileExtension {
class Operations;
}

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

    // ---- applying a profile (app_controller_apply.cpp) ----
    // What applying asks of the other services. An empty member goes to the controller's own
    // service (connect service, profile service, geodata check, exit-address counter, the global
    // state's error dialog); a test or an embedding without those services sets its own before
    // the first apply.
    struct ApplyServices {
        // Downloads the profile first when its configuration file is missing.
        std::function<async::Future<void>(Profile)> checkAndUpdateProfile;
        // The TUN permission gate; an error result means the core is being restarted.
        std::function<async::Future<Result<bool>>(bool tun)> requestAdmin;
        std::function<void()> resetCoreRealignBudget;
        std::function<void()> initForegroundCache;
        std::function<async::Future<void>()> restartCore;
        std::function<async::Future<bool>()> currentProfileNeedsGeodata;
        std::function<async::Future<void>(bool needed)> ensureGeoFilesIfNeeded;
        std::function<void()> resetSubscriptionTheme;
        std::function<void(const Profile&)> applyAllHeaderSettings;
        std::function<async::Future<void>(bool forceUpdate)> updateGeoFilesAfterProfileUpdate;
        std::function<void()> addCheckIpNumDebounce;
        std::function<async::Future<void>(std::string text, std::string diagnosticPhase)>
            showErrorMessage;
    };
    ApplyServices applyServices;

    // Applies the current profile. Silent: directly, failures reach the caller. Otherwise inside
    // the home page's loading run (which shows a failure), and not at all while the home page is
    // not up. Then asks for an exit-address check.
    async::Future<void> applyProfile(bool silence = false);
    // applyProfile 600 ms after the last call (its `silence` wins); a failure is shown.
    void applyProfileDebounce(bool silence = false);
    // Runs `task` after every task queued before it; its own outcome only.
    template <class T>
    async::Future<T> withGeoFileLock(std::function<async::Future<T>()> task) {
        return geoFileLock_.run(std::move(task));
    }
    // Live update of the running core's listeners and TUN, inside the home page's loading run.
    async::Future<void> updateClashConfig();
    void updateClashConfigDebounce();
    // The groups from the core (three tries while empty); on failure the old groups stay.
    async::Future<void> updateGroups();
    void updateGroupsDebounce();
    async::Future<void> updateProviders();
    // Everything after a change of the current profile: header settings, a full apply, fresh
    // logs and connections, a forced geodata refresh.
    async::Future<void> handleChangeProfile();
    // The theme and header settings of the current profile at start-up; returns at once.
    void applyCurrentProfileThemeOnStartup();
    async::Future<void> restartCore();
    async::Future<void> _updateGeoFilesAfterProfileUpdate(bool forceUpdate = false);

    // ---- groups, proxies and delays (app_controller_proxies.cpp) ----
    void addCheckIpNumDebounce();

    // ---- adding, updating and deleting profiles (app_controller_profiles.cpp) ----
    ProfileExtension::Operations& profileOperations();

    // ---- exit and data reset (app_controller_exit.cpp) ----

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
    // requestGc, the setup and the group and provider refresh, on the geodata lock.
    async::Future<void> _applyProfile();
    async::Future<void> _applyProfileLocked();
    async::Future<void> _setupClashConfig();
    // The setup hash of `config` for the current profile; none without one.
    async::Future<std::optional<std::string>> _computeSetupHash(ClashConfig config);
    void _forgetStaleSelections(const List<Group>& groups);
    async::Future<void> _updateClashConfig();
    async::Future<void> _reconcileCountrySelection(Profile profile);
    async::Future<void> _runDebouncedApply(bool silence);
    async::Future<void> _refreshGeoFilesOnProfileChange();
    // Step 4 of a profile change; true when a current profile id is set.
    bool _applyProfileThemeAndHeaders();
    // True when the home page is up, so its loading run can run.
    bool _homeMounted();
    Geodata& _geodata();
    void _log(const std::string& line);
    async::SerialQueue geoFileLock_;
    std::shared_ptr<Geodata> geodata_;

    // ---- groups, proxies and delays: private ----

    // ---- adding, updating and deleting profiles: private ----

    // ---- exit and data reset: private ----

    AppControllerDeps deps_;
    std::unique_ptr<ProfileService> profileService_;
    std::unique_ptr<ConnectService> connectService_;
    std::unique_ptr<HwidRecoveryService> hwidRecovery_;
};

}  // namespace vostrel
