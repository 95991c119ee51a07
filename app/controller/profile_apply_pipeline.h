#pragma once
// ProfileApplyPipeline: applying the current profile to the core, read top to bottom in
// profile_apply_pipeline.cpp. One apply at a time runs on the geodata lock:
//   1. the profile's configuration file is checked (downloaded again when missing);
//   2. the network settings are taken from the system unless the user overrides them;
//   3. the TUN permission is asked (a refusal restarts the core, whose start applies again);
//   4. the setup is skipped when its hash equals the last one the core accepted;
//   5. the geodata the profile needs is ensured, a country selection reconciled;
//   6. the runtime configuration is assembled and sent; the hash is kept when the core accepts;
//   7. the groups (three tries while empty) and the providers are read back.
// Beside it: the live update of the core's listeners and TUN, and what follows a change of the
// current profile (header settings, a full apply, fresh logs and connections, a geodata refresh).
//
// What it asks of the services goes through one Ports interface, which the application root
// implements over the controller's services; the core, the global state and the providers it
// reaches directly. It alone holds the record of the last setup (its hash and the profile file's
// time), which the controller and the connect service read and clear through it.
//
// Lifetime: made by the root with the controller's services and destroyed with them. Its
// coroutines stop at their next suspension once it is gone (its lifeline), and the callbacks it
// hands to the debouncer run only while it lives. Threading: main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/profile.h"
#include "app/models/result.h"
#include "app/state/config_document.h"
#include "platform/async/combinators.h"
#include "platform/async/future.h"
#include "platform/async/lifeline.h"

namespace vostrel {

class AppEnvironment;
class GlobalState;
struct ClashConfig;
struct Group;

namespace reactive {
class Container;
}

class ProfileApplyPipeline {
  public:
    // What applying asks of the other services: one interface, implemented for the product by
    // ControllerApplyPorts (controller_apply_ports.h) over the controller's services, and by a
    // fake in tests.
    class Ports {
      public:
        virtual ~Ports() = default;
        // Downloads the profile first when its configuration file is missing.
        virtual async::Future<void> checkAndUpdateProfile(Profile profile) = 0;
        // The TUN permission gate; an error result means the core is being restarted.
        virtual async::Future<Result<bool>> requestAdmin(bool tun) = 0;
        virtual void resetCoreRealignBudget() = 0;
        virtual void initForegroundCache() = 0;
        virtual async::Future<void> restartCore() = 0;
        // Whether the current profile needs geodata; `profileConfig` is the apply's read of its
        // configuration (getProfileDocument's future), empty without a current profile.
        virtual async::Future<bool> currentProfileNeedsGeodata(
            async::Future<ConfigDocument> profileConfig) = 0;
        virtual async::Future<void> ensureGeoFilesIfNeeded(bool needed) = 0;
        virtual void resetSubscriptionTheme() = 0;
        virtual void applyAllHeaderSettings(const Profile& profile) = 0;
        virtual async::Future<void> updateGeoFilesAfterProfileUpdate(bool forceUpdate) = 0;
        virtual void addCheckIpNumDebounce() = 0;
        virtual async::Future<void> showErrorMessage(std::string text,
                                                     std::string diagnosticPhase) = 0;
    };

    // The record of the last setup, which the connect service also reads and clears.
    struct LastSetup {
        // The setup hash of the last setup the core accepted.
        std::optional<std::string> hash;
        // The modification time of the current profile's file, read after each setup.
        std::optional<std::int64_t> profileModified;
    };

    struct Deps {
        AppEnvironment& environment;
        GlobalState& state;
        // The provider container of the application root.
        reactive::Container& ref;
    };

    ProfileApplyPipeline(Deps deps, std::unique_ptr<Ports> ports);
    ~ProfileApplyPipeline();
    ProfileApplyPipeline(const ProfileApplyPipeline&) = delete;
    ProfileApplyPipeline& operator=(const ProfileApplyPipeline&) = delete;

    // Applies the current profile. Silent: directly, failures reach the caller. Otherwise inside
    // the home page's loading run (which shows a failure), and not at all while the home page is
    // not up. Then asks for an exit-address check.
    async::Future<void> applyProfile(bool silence);
    // applyProfile 600 ms after the last call (its `silence` wins); a failure is shown.
    void applyProfileDebounce(bool silence);
    // Steps 1–7 on the geodata lock, without a loading run.
    async::Future<void> _applyProfile();
    // Runs `task` after every task queued before it; its own outcome only. A task whose turn
    // comes after the pipeline went is not run (its future is abandoned).
    template <class T>
    async::Future<T> withGeoFileLock(std::function<async::Future<T>()> task) {
        return geoFileLock_.run([life = lifeline_.watch(), task = std::move(task)]() {
            return life.alive() ? task()
                                : async::Future<T>::failed(async::AsyncError(
                                      async::AsyncErrorKind::Abandoned, "apply pipeline gone"));
        });
    }

    // Live update of the running core's listeners and TUN, inside the home page's loading run.
    async::Future<void> updateClashConfig();
    void updateClashConfigDebounce();
    // The groups from the core (three tries while empty); on failure the old groups stay.
    async::Future<void> updateGroups();
    void updateGroupsDebounce();
    async::Future<void> updateProviders();

    // Everything after a change of the current profile.
    async::Future<void> handleChangeProfile();
    // The theme and header settings of the current profile at start-up; returns at once.
    void applyCurrentProfileThemeOnStartup();
    async::Future<void> restartCore();
    async::Future<void> _updateGeoFilesAfterProfileUpdate(bool forceUpdate);

    // The root's ports give way to a test's or a benchmark's own, before the first apply.
    void replacePorts(std::unique_ptr<Ports> ports);

    const LastSetup& lastSetup() const noexcept { return lastSetup_; }
    // Forgets the setup hash: the next apply sets the core up whatever its hash.
    void forgetSetupHash() noexcept { lastSetup_.hash.reset(); }
    // Puts a known record in place (a test's starting point); applying records its own.
    void setLastSetup(LastSetup record) { lastSetup_ = std::move(record); }

    const async::Lifeline& lifeline() const noexcept { return lifeline_; }

    // Told the name of each step of an apply as it starts, and "done" when the apply ends (a
    // benchmark's probe of where an apply's time goes); none by default. Main thread.
    using StepProbe = std::function<void(std::string_view step)>;
    void setStepProbe(StepProbe probe) { stepProbe_ = std::move(probe); }

  private:
    async::Future<void> runDebouncedApply(bool silence);
    // Steps 1–7: the setup, then the groups and providers read back.
    async::Future<void> applySteps();
    async::Future<void> _setupClashConfig();
    // The setup hash of `config` for the current profile; none without one.
    async::Future<std::optional<std::string>> _computeSetupHash(ClashConfig config);
    // getProfileDocument's future for `profile` (an empty one without a profile), asked of the
    // core once per apply: `held` keeps it, for `heldId`, for the next step; another profile's is
    // replaced.
    async::Future<ConfigDocument> sharedProfileConfig(async::Future<ConfigDocument>& held,
                                                      std::string& heldId,
                                                      const std::optional<Profile>& profile);
    // Against the profile's configuration `parsing` (getProfileDocument's future for it).
    async::Future<void> reconcileCountrySelection(Profile profile,
                                                  async::Future<ConfigDocument> parsing);
    void _forgetStaleSelections(const List<Group>& groups);
    async::Future<void> sendUpdateConfig();
    // The subscription theme and header settings of the current profile; true when a current
    // profile id is set.
    bool applyProfileThemeAndHeaders();
    async::Future<void> refreshGeoFilesOnProfileChange();
    // True when the home page is up, so its loading run can run.
    bool homeMounted() const;
    void log(const std::string& line) const;
    void mark(std::string_view step) const {
        if (stepProbe_) {
            stepProbe_(step);
        }
    }

    Deps deps_;
    std::unique_ptr<Ports> ports_;
    LastSetup lastSetup_;
    async::SerialQueue geoFileLock_;
    StepProbe stepProbe_;
    async::Lifeline lifeline_;
};

}  // namespace vostrel

// The pipeline's coroutines stop at their next suspension once it is gone.
VOSTREL_LIFELINE_COROUTINES(vostrel::ProfileApplyPipeline&, vostrel::ProfileApplyPipeline);
