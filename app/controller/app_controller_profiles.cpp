// AppController: refreshing, re-pointing and deleting profiles, device-limit episodes, and the
// profile services the controller makes on first use. Adding a profile from a link is
// profile_import_flow.cpp; work modes and the full-tunnel switch are
// app_controller_work_mode.cpp.
//
// Dialogs, notices and the loading runs go through the environment's dialog host; sound and
// haptic cues through the desktop's cue port (none: silent).

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/common/announce_bounds.h"
#include "app/common/error_mapper.h"
#include "app/common/preferences.h"
#include "app/common/proxy_pin.h"
#include "app/common/request.h"
#include "app/common/string_ext.h"
#include "app/common/subscription_resilience.h"
#include "app/common/work_mode_patch.h"
#include "app/controller/app_controller.h"
#include "app/controller/controller_profile_ports.h"
#include "app/controller/controller_profile_rules.h"
#include "app/controller/profile_import_flow.h"
#include "app/controller/profile_support.h"
#include "app/environment.h"
#include "app/l10n/l10n.h"
#include "app/ports/dialog_host.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/services/connect_service.h"
#include "app/services/hwid_recovery.h"
#include "app/services/profile_extension.h"
#include "app/services/profile_service.h"
#include "app/services/subscription_notification_service.h"
#include "app/state/global_state.h"
#include "platform/async/combinators.h"
#include "platform/async/errors.h"
#include "platform/async/timer.h"
#include "platform/async/worker.h"
#include "platform/reactive/reactive.h"

namespace vostrel {

namespace {

using async::Future;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using profile_support::performProfileHaptic;
using profile_support::playProfileCue;
using profile_support::profileHeader;
using profile_support::profileTexts;
using profile_support::sendDeviceHeaders;
using profile_support::showProfileNotice;

// Keeps stored profiles in step with their subscriptions and removes what they leave on disk. A
// refresh fetches the profile, merges the answer into the copy now in the profiles provider,
// handles the device-limit headers, rechecks the work mode and only then writes the provider; for
// the current profile it also schedules an apply. Re-pointing and the device-limit retry both end
// in that same refresh. Since a profile can be deleted while a step is suspended, these paths look
// it up again by id instead of relying on an earlier copy. Adding, deleting and automatic updates
// are passed on to the import flow or the profile service.
Future<void> deleteIfPresent(Future<std::string> pendingPath, bool directory) {
    std::string path = co_await pendingPath;
    // The file system work runs in the background because removing a whole directory can block for
    // long. The path is moved in, so the worker owns its copy.
    Future<void> deleting = async::runInBackground(
        [](std::string target, bool isDirectory) {
            std::error_code error;
            // A path that is already absent counts as deleted, so clearing a profile that never
            // had a providers directory succeeds.
            if (!std::filesystem::exists(target, error)) {
                return;
            }
            if (isDirectory) {
                std::filesystem::remove_all(target, error);
            } else {
                std::filesystem::remove(target, error);
            }
            // The calls above report through the error code; it is thrown here so that the failure
            // reaches whoever awaits the deletion.
            if (error) {
                throw std::system_error(error, "could not delete a profile file");
            }
        },
        std::move(path), directory);
    co_await deleting;
}

}  // namespace

Future<void> AppController::addProfileFormURL(std::string url) {
    return importFlow().addProfileFormURL(std::move(url));
}

Future<void> AppController::addProfile(Profile profile) {
    return profileService().addProfile(std::move(profile));
}

Future<DialogHost*> AppController::waitForImportScaffold() {
    return importFlow().waitForImportScaffold();
}

void AppController::profileLog(std::string_view line) const {
    environment().print().log(line);
}

// Reads the provider afresh on each call, so an empty answer after a co_await means that the
// profile is not stored at that moment.
std::optional<Profile> AppController::storedProfile(const std::string& id) const {
    return ProfilesExt::getProfile(ref().read(providers::profilesProvider), id);
}

// ---------------------------------------------------------------------------------------------
// Updating

namespace {

// An empty hook is allowed and does nothing. The hook's bool answer is dropped: it is awaited only
// for its completion or its exception.
Future<void> tellAccount(std::function<Future<bool>(std::string)> hook, std::string profileId) {
    if (!hook) {
        co_return;
    }
    Future<bool> told = hook(std::move(profileId));
    co_await told;
}

}  // namespace

// If the fetch fails, its exception leaves through the co_await and nothing after it runs, so the
// stored profile stays as it was. The apply, the geo files and the subscription check are only
// started here; the returned Future does not wait for them.
Future<void> AppController::updateProfile(Profile profile) {
    const std::string id = profile.id;
    Profile current = storedProfile(id).value_or(profile);
    Future<bool> flag = sendDeviceHeaders(environment().preferences());
    const bool send = co_await flag;
    // Both callbacks own copies of what they use, since they may run after a suspension; the
    // failure hook can even outlast this coroutine.
    Future<Profile> fetching = notifyAccountOnFetchFailure(
        [this, current, send] { return profileOperations().update(current, send); },
        [hook = onProfileUpdateFailed, id] { return tellAccount(hook, id); },
        environment().logSink());
    Profile fetched = co_await fetching;

    // The lookup is repeated because the profile may have been edited or deleted during the fetch.
    // The merge starts from this newer copy, not from the one the request was made with.
    std::optional<Profile> stored = storedProfile(id);
    if (!stored) {
        profileLog("[profile] " + id + " was deleted during the update; the result is discarded");
        co_return;
    }
    Profile merged = ProfileImportFlow::applyFetchedProfileFields(fetched, *stored);
    _handleHwidHeaders(merged);
    Future<Profile> revalidating = _revalidateWorkMode(merged);
    Profile revalidated = co_await revalidating;
    // The revalidation can suspend too, so a deletion during it must be caught before the result
    // is written back.
    if (!storedProfile(id)) {
        co_return;
    }
    ref().read(providers::profilesProvider.notifier()).setProfile(revalidated);
    // Header settings, the foreground cache and the apply concern the running configuration, so a
    // refresh of a profile that is not current stops at the provider write and the subscription
    // check.
    if (ref().read(providers::currentProfileIdProvider) == id) {
        if (!merged.providerHeaders.empty()) {
            _applyAllHeaderSettings(merged, false);
        }
        connectService().initForegroundCache();
        applyProfileDebounce(true);
        startLogged("Error updating geo files: ",
                    [this] { return _updateGeoFilesAfterProfileUpdate(false); });
    }
    // Shared ownership keeps the service alive inside the started task after this coroutine has
    // returned.
    auto notifications = std::make_shared<SubscriptionNotificationService>(environment().logSink());
    startLogged("Error checking subscription: ",
                [notifications, merged] { return notifications->checkAndNotify(merged); });
}

void AppController::updateProfileById(const std::string& id,
                                      const std::function<Profile(const Profile&)>& update) {
    ref().read(providers::profilesProvider.notifier()).updateProfile(id, update);
}

namespace {

// Guarded by the controller's lifeline (its first parameter): a hook that ends after the
// controller went logs nothing.
Future<void> runAccountHook(const AppController* /*owner*/, std::function<Future<void>()> onFailure,
                            std::function<void(std::string_view)> log) {
    std::exception_ptr failure;
    try {
        Future<void> running = onFailure();
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Only the error's type name is logged, not its message. The exception ends here, so a
        // failing hook never reaches the code that started it.
        log("[account] update-failed hook error: " + async::errorTypeName(failure));
    }
}

}  // namespace

// Returns the fetched profile, or rethrows the fetch's own exception after starting the hook. The
// hook is spawned and not awaited, so a slow or failing hook can neither delay nor replace the
// error the caller sees.
Future<Profile> AppController::notifyAccountOnFetchFailure(
    std::function<Future<Profile>()> fetch, std::function<Future<void>()> onFailure,
    std::function<void(std::string_view)> log) const {
    std::exception_ptr failure;
    try {
        Future<Profile> fetching = fetch();
        Profile fetched = co_await fetching;
        co_return fetched;
    } catch (...) {
        failure = std::current_exception();
    }
    async::spawn(runAccountHook(this, std::move(onFailure), std::move(log)));
    std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------------------------
// Device-limit episodes

void AppController::_handleHwidHeaders(const Profile& profile) {
    // A failure while handling these headers is logged and swallowed, so that it cannot stop the
    // refresh that called this.
    try {
        const std::optional<std::string> limit = profileHeader(profile, "x-hwid-limit");
        // Only the letter case is ignored: "True" is a limit, while "1" or a missing header goes
        // on to the recovery branch below.
        if (limit && asciiLower(*limit) == "true") {
            // The episode is reported even when there is no announcement. The dialog needs both a
            // newly started episode and a non-empty text, so further refreshes within one episode
            // do not open it again.
            const bool started = hwidRecovery().onHwidLimit(profile.id);
            const std::optional<std::string> announce = profileHeader(profile, "announce");
            if (started && announce && !announce->empty()) {
                async::spawn(_showHwidLimitNotice(*announce,
                                                  profileHeader(profile, "pumvale-device-remove"),
                                                  profileHeader(profile, "support-url")));
            }
            return;
        }
        // The answer tells whether there was an episode to end. Ordinary refreshes of a profile
        // without one pass here without a notice or haptic.
        if (hwidRecovery().onRecovered(profile.id)) {
            showProfileNotice(environment(), profileTexts().hwidRecovered());
            performProfileHaptic(environment(), VostrelHapticCue::confirm);
        }
    } catch (...) {
        profileLog("[import] hwid failed: " + async::errorMessage(std::current_exception()) + "\n");
    }
}

namespace {

// Opens a link a subscription's headers named, without asking; only http or https with a host.
Future<void> openHeaderLink(AppEnvironment* env, std::string url) {
    if (!isOpenableHeaderLink(url) || env->desktop().urls == nullptr) {
        env->print().log("[openUrl] malformed url from provider header");
        co_return;
    }
    std::exception_ptr failure;
    try {
        Future<void> opening = env->desktop().urls->openUrl(url);
        co_await opening;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        env->print().log("[openUrl] open failed: " + async::errorTypeName(failure));
    }
}

// Shows one message with at most one link behind its confirm button. The device removal link wins
// over the support link: with both given, the button offers to free a slot and the support link is
// not used. An empty string counts as no link. This overload takes a pointer and links, unlike the
// imported one of the same name.
Future<void> showProfileNotice(AppEnvironment* env, std::string text,
                               std::optional<std::string> deviceRemoveUrl,
                               std::optional<std::string> supportUrl) {
    // Without a dialog host the notice is dropped, not queued.
    DialogHost* host = env->dialogsOrNull();
    if (host == nullptr) {
        co_return;
    }
    MessageRequest request;
    request.text = std::move(text);
    request.title = profileTexts().tip();
    std::optional<std::string> link;
    if (deviceRemoveUrl && !deviceRemoveUrl->empty()) {
        request.confirmText = profileTexts().hwidFreeSlot();
        request.cancelable = false;
        link = deviceRemoveUrl;
    } else if (supportUrl && !supportUrl->empty()) {
        request.confirmText = profileTexts().support();
        request.cancelable = true;
        link = supportUrl;
    } else {
        request.confirmText = profileTexts().confirm();
        request.cancelable = false;
    }
    Future<std::optional<bool>> asking = host->showMessage(std::move(request));
    std::optional<bool> answer = co_await asking;
    // The answer is optional: both a dismissed dialog and a refusal leave the link unopened.
    if (answer == true && link) {
        Future<void> opening = openHeaderLink(env, *link);
        co_await opening;
    }
}

}  // namespace

Future<void> AppController::_showHwidLimitNotice(std::string announce,
                                                 std::optional<std::string> deviceRemoveUrl,
                                                 std::optional<std::string> supportUrl) {
    // Bounded as the dashboard bounds it: a provider's megabyte of text must not stall the dialog.
    std::string text = boundedAnnounceText(decodeMaybeBase64(announce));
    // An announcement that decodes or trims to nothing opens no dialog.
    if (text.empty()) {
        return Future<void>::ready();
    }
    return showProfileNotice(&environment(), std::move(text), std::move(deviceRemoveUrl),
                             std::move(supportUrl));
}

// Takes an id and not a profile, because the profile may have changed or gone by the time of the
// retry. If it is gone, the recovery service is told that the episode is over, and no notice is
// shown.
Future<void> AppController::_retryHwidProfile(std::string profileId) {
    std::optional<Profile> stored = storedProfile(profileId);
    if (!stored) {
        hwidRecovery().onRecovered(profileId);
        co_return;
    }
    Future<void> updating = updateProfile(std::move(*stored));
    co_await updating;
}

void AppController::resumeHwidRecovery() {
    hwidRecovery().onAppResumed();
}

// ---------------------------------------------------------------------------------------------
// Deleting, re-pointing, automatic updates

Future<void> AppController::deleteProfile(std::string id) {
    return profileService().deleteProfile(std::move(id));
}

// Starts both deletions and completes when the two are done. The configuration is a single file
// and the providers path a directory, hence the different flags.
Future<void> AppController::clearEffect(std::string profileId) {
    const AppPath& paths = environment().paths();
    return async::all(std::vector<Future<void>>{
        deleteIfPresent(paths.getProfilePath(profileId), false),
        deleteIfPresent(paths.getProvidersDirPath(profileId), true),
    });
}

// Both checks come before the first write, so an unknown profile or a rejected link changes
// nothing. The new link then goes to the preferences, next to the provider, and last into a
// refresh that uses it.
Future<void> AppController::repointProfileUrl(std::string profileId, std::string url) {
    if (!storedProfile(profileId)) {
        throw std::logic_error("repoint: profile not found");
    }
    if (!acceptedSubscriptionLink(url)) {
        throw std::invalid_argument("repoint: invalid subscription url");
    }
    const std::string link = normalizeProfileUrl(url);
    Preferences& preferences = environment().preferences();
    Future<bool> writing = preferences.setProfileUrl(profileId, link);
    // An unconfirmed write stops here, while the profile in the provider still has its old link.
    if (!(co_await writing)) {
        throw std::logic_error("repoint: secure url write not confirmed");
    }
    // The preferred link belonged to the former subscription address, so it must not outlive the
    // change.
    Future<bool> clearing = preferences.setProfilePreferredUrl(profileId, std::nullopt);
    co_await clearing;
    updateProfileById(profileId, [&link](const Profile& profile) {
        // Only the link changes; the other fields come from the profile as the provider holds it
        // now.
        Profile changed = profile;
        changed.url = link;
        return changed;
    });
    // Reads the profile again to refresh with the new link, and skips the refresh if it was
    // deleted during the writes.
    if (std::optional<Profile> stored = storedProfile(profileId)) {
        Future<void> updating = updateProfile(std::move(*stored));
        co_await updating;
    }
}

Future<void> AppController::autoUpdateProfiles() {
    return profileService().autoUpdateProfiles();
}

bool AppController::shouldAutoUpdateProfile(const DateTime& now, const Profile& profile,
                                            const std::optional<std::string>& storedUrl) {
    // The namespace qualifier is needed: a plain call would find this member, which hides the free
    // function of the same name.
    return vostrel::shouldAutoUpdateProfile(profile, storedUrl, now.microsecondsSinceEpoch);
}

Future<void> AppController::_updateCurrentProfileSubscription() {
    return profileService().updateCurrentProfileSubscription();
}

void AppController::_applyAllHeaderSettings(const Profile& profile, bool isImport) {
    profileService().applyAllHeaderSettings(profile, isImport);
}

}  // namespace vostrel
