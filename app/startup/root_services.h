#pragma once
// RootServices: what the application root keeps beside the controller, built over the
// environment, the global state and the root's provider container:
// - the account and the app-update notifier, and the hooks through which the application
//   controller reaches them: the restore of a stored sign-in and the automatic update check at
//   the end of its start (and on resume), and the account's hook after a failed profile
//   download. While it lives, a change of the profile list makes the account look up its
//   profile again;
// - the exit-address detection (the one DetectionState), whose checks the lifecycle manager asks
//   for (startIpCheck) and whose state it mirrors into providers::exitAddressProvider for the
//   dashboard's tile.
//
// Lifetime: made by the application root before the controller and kept as long as the root; the
// notifiers it defines live in the container, which outlives the root, so what they call back
// (the controller's repointing) is guarded by the controller's lifeline. The hooks it hands out
// (to the controller and the lifecycle manager) capture the container and are guarded by this
// object's lifeline: called after it went, they do nothing (their futures fail as abandoned).
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/controller/app_controller.h"
#include "app/providers/account.h"
#include "app/providers/app_update.h"
#include "app/services/network_detection.h"
#include "platform/async/lifeline.h"
#include "platform/reactive/reactive.h"

namespace vostrel {

class AppEnvironment;
class GlobalState;

class RootServices {
  public:
    struct Deps {
        AppEnvironment& environment;
        GlobalState& state;
        reactive::Container& ref;
        // The system's locale name ("en_US"), for the account's language when none is set.
        std::function<std::string()> systemLocale;
        // The freshest valid manifest of `urls`; empty: the environment's requests.
        std::function<async::Future<AppUpdatePorts::Manifest>(std::vector<std::string> urls,
                                                              bool viaProxy)>
            fetchManifest = {};
        // The account's HTTP client; null: the account's own client over the environment's
        // HTTP hook.
        std::shared_ptr<http::HttpClient> accountHttpClient = nullptr;
    };

    explicit RootServices(Deps deps);
    ~RootServices();
    RootServices(const RootServices&) = delete;
    RootServices& operator=(const RootServices&) = delete;

    // Gives the controller its hooks (into `services`, which the caller then hands to the
    // controller, and the controller's account hook) and starts following the profile list.
    void bind(AppController& controller, AppController::LifecycleServices& services);

    AccountProviders& account() noexcept { return *account_; }
    AppUpdateProviders& appUpdate() noexcept { return *appUpdate_; }
    DetectionState& detection() noexcept { return *detection_; }
    // The lifecycle manager's request for an exit-address check (debounced by the detection).
    std::function<void()> startIpCheck();

  private:
    // The controller the notifiers call back, set by bind; shared with their ports, which may
    // outlive this object and the controller.
    struct ControllerLink {
        AppController* controller = nullptr;
        async::LifeWatch life;
        AppController* get() const { return life.alive() ? controller : nullptr; }
    };

    Deps deps_;
    // Revoked first thing in the destructor.
    async::Lifeline lifeline_;
    std::shared_ptr<ControllerLink> link_ = std::make_shared<ControllerLink>();
    std::unique_ptr<AccountProviders> account_;
    std::unique_ptr<AppUpdateProviders> appUpdate_;
    reactive::Subscription profilesWatch_;
    std::unique_ptr<DetectionState> detection_;
};

}  // namespace vostrel
