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
#include "app/models/date_time.h"
#include "app/models/profile.h"
#include "app/services/profile_extension.h"
#include "app/services/profile_import_transaction.h"
#include "platform/async/future.h"

namespace vostrel {

class AppEnvironment;
class ConnectService;
class ControllerProfileOps;
class ControllerProfileState;
class CoreProfileOps;
class DialogHost;
class GlobalState;
class HwidRecoveryService;
class ProfileService;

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
    async::Future<void> updateStatus(bool isStart);
    void savePreferencesDebounce();

    // ---- applying a profile (app_controller_apply.cpp) ----
    async::Future<void> applyProfile(bool silence = false);
    void applyProfileDebounce(bool silence = false);
    async::Future<std::string> withGeoFileLock(std::function<async::Future<std::string>()> task);
    async::Future<void> restartCore();
    async::Future<void> _updateGeoFilesAfterProfileUpdate(bool forceUpdate = false);
    async::Future<void> _applyProfile();

    // ---- groups, proxies and delays (app_controller_proxies.cpp) ----
    void addCheckIpNumDebounce();

    // ---- adding, updating and deleting profiles (app_controller_profiles.cpp) ----

    // Imports the subscription at `url` (typed, pasted, a deep link or the automation runner):
    // checks the link, brings the dashboard forward and runs one import transaction. Failures end
    // in the dialogs and sounds of the import and never reach the caller.
    async::Future<void> addProfileFormURL(std::string url);
    // The import's steps for `url` (the parsed link written out); `listWasEmpty` decides the
    // first-import toast. addProfileFormURL runs them.
    ProfileImportTransaction<Profile>::Steps importSteps(std::string url, bool listWasEmpty);
    // Stores the profile and makes it current, with the import flag held meanwhile.
    async::Future<void> addProfile(Profile profile);
    // The home page's dialog host once it is up; fails with UiNotReadyException after 5 seconds.
    async::Future<DialogHost*> waitForImportScaffold();
    // The profile an import commits: the download itself, or the download adopted under the id
    // of the known profile it replaces (same link, mirror or fallback link, or subscription id).
    async::Future<Profile> resolveReAddedProfile(std::optional<std::string> currentProfileId,
                                                 Profile downloaded, std::string url,
                                                 List<Profile> profiles);
    async::Future<std::optional<Profile>> findReAddTarget(
        std::optional<std::string> currentProfileId, std::optional<std::string> subId,
        std::string url, List<Profile> profiles);
    // The download merged over `existing` under its id; moves the file and the secrets there.
    async::Future<Profile> adoptDownloadedProfile(Profile downloaded, Profile existing,
                                                  std::string url);
    // `base` with the subscription's figures, dates, headers and links taken from `fetched`; the
    // user's choices (name, selections, work mode, switches) stay. No side effects.
    static Profile applyFetchedProfileFields(const Profile& fetched, const Profile& base);
    void _importProfileSideEffects();
    void _importSuccessCleanup();
    void _resetSubscriptionTheme();

    // Downloads the profile with that id again and stores the merge; a failed download reaches
    // the caller after the account was told.
    async::Future<void> updateProfile(Profile profile);
    void updateProfileById(const std::string& id,
                           const std::function<Profile(const Profile&)>& update);
    // The fetch's result; on a failure `onFailure` is started and the same failure passed on.
    static async::Future<Profile> notifyAccountOnFetchFailure(
        std::function<async::Future<Profile>()> fetch,
        std::function<async::Future<void>()> onFailure, std::function<void(std::string_view)> log);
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
    void _applyAllHeaderSettings(const Profile& profile, bool isImport);
    // Starts or ends a device-limit episode from the profile's headers; never fails.
    void _handleHwidHeaders(const Profile& profile);
    async::Future<void> _showHwidLimitNotice(std::string announce,
                                             std::optional<std::string> deviceRemoveUrl,
                                             std::optional<std::string> supportUrl);
    async::Future<void> _retryHwidProfile(std::string profileId);
    // The lifecycle manager's call when the application comes to the foreground.
    void resumeHwidRecovery();
    // The profile, reset to the standard mode when its smart or country mode no longer fits the
    // refreshed configuration.
    async::Future<Profile> _revalidateWorkMode(Profile profile);
    // The profile downloads (ProfileExtension), made on first use.
    ProfileExtension::Operations& profileOperations();
    // Set by the application root: the account's hook after a failed download of a profile
    // (Account::onProfileUpdateFailed). Empty: nobody is told.
    std::function<async::Future<bool>(std::string profileId)> onProfileUpdateFailed;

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

    // ---- groups, proxies and delays: private ----

    // ---- adding, updating and deleting profiles: private ----
    static async::Future<void> runAddProfileFormURL(AppController* self, std::string text);
    static async::Future<void> runUpdateProfile(AppController* self, Profile profile);
    static async::Future<Profile> runRevalidateWorkMode(AppController* self, Profile profile);
    static async::Future<void> runApplyWorkMode(AppController* self, WorkMode mode,
                                                std::string node,
                                                std::optional<std::optional<std::string>> country);
    static async::Future<void> runSetFullTunnel(AppController* self, bool value);
    static async::Future<void> runRepoint(AppController* self, std::string profileId,
                                          std::string url);
    static async::Future<void> runRetryHwid(AppController* self, std::string profileId);
    static async::Future<std::optional<Profile>> runFindReAddTarget(
        AppController* self, std::optional<std::string> currentProfileId,
        std::optional<std::string> subId, std::string url, List<Profile> profiles);
    static async::Future<Profile> runAdopt(AppController* self, Profile downloaded,
                                           Profile existing, std::string url);
    static async::Future<Profile> runResolveReAdded(AppController* self,
                                                    std::optional<std::string> currentProfileId,
                                                    Profile downloaded, std::string url,
                                                    List<Profile> profiles);
    // Stores `changed`, clears the setup hash and applies; on a failure logs `what` and puts
    // `before` back.
    static async::Future<void> storeAndApplyOrRollBack(AppController* self, Profile before,
                                                       Profile changed, std::string what);
    void profileLog(std::string_view line) const;
    std::optional<Profile> storedProfile(const std::string& id) const;
    // Shared pointers: their types stay incomplete here.
    std::shared_ptr<ControllerProfileState> profileState_;
    std::shared_ptr<ControllerProfileOps> profileControllerOps_;
    std::shared_ptr<CoreProfileOps> profileCore_;
    std::shared_ptr<ProfileExtension::Operations> profileOperations_;

    // ---- exit and data reset: private ----

    AppControllerDeps deps_;
    std::unique_ptr<ProfileService> profileService_;
    std::unique_ptr<ConnectService> connectService_;
    std::unique_ptr<HwidRecoveryService> hwidRecovery_;
};

}  // namespace vostrel
