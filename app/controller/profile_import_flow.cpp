// ProfileImportFlow: adding a profile from a link, top to bottom: the link read from the text,
// the home page awaited, the import transaction's steps (download, re-add rules, store, apply) and
// the failure report.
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
#include <tuple>
#include <utility>
#include <vector>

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
#include "app/controller/profile_apply_pipeline.h"
#include "app/controller/profile_import_flow.h"
#include "app/controller/profile_support.h"
#include "app/environment.h"
#include "app/l10n/l10n.h"
#include "app/ports/core_errors.h"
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
#include "app/utils/device_info.h"
#include "platform/async/combinators.h"
#include "platform/async/errors.h"
#include "platform/async/timer.h"
#include "platform/async/worker.h"
#include "platform/reactive/reactive.h"
#include "platform/services/store/key_value_store.h"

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

// How long an import waits for the home page, and how often it looks.
constexpr auto kScaffoldWait = 5s;
// With a 5 s limit and a look every 25 ms, the wait makes roughly 200 looks before it gives up.
constexpr auto kScaffoldPoll = 25ms;

}  // namespace

ProfileImportFlow::ProfileImportFlow(AppController& controller) : controller_(controller) {}

// Revoking the lifeline tells whoever holds a watch on it that the flow is gone. The import
// transaction gets such a watch as its owner, because its steps capture this flow by raw pointer.
ProfileImportFlow::~ProfileImportFlow() {
    lifeline_.revoke();
}

AppEnvironment& ProfileImportFlow::environment() const {
    return controller_.environment();
}

reactive::Container& ProfileImportFlow::ref() const {
    return controller_.ref();
}

// Turns the text into a link, brings the app to the dashboard and runs the import transaction to
// its end. Text without an acceptable link ends here: an error cue, a message if there is a dialog
// host, and no change to the page or the profile list.
Future<void> ProfileImportFlow::addProfileFormURL(std::string text) {
    AppEnvironment& env = environment();
    std::optional<UriReference> link = acceptedSubscriptionLink(text);
    if (!link) {
        playProfileCue(env, VostrelSoundCue::importError);
        if (DialogHost* host = env.dialogsOrNull()) {
            MessageRequest request;
            request.text = profileTexts().invalidProfileUrl();
            Future<std::optional<bool>> shown = host->showMessage(std::move(request));
            co_await shown;
        }
        co_return;
    }
    const std::string url = link->toString();
    // Read before the transaction runs, since its commit step adds a profile. Read afterwards, the
    // list would no longer look empty and the first-import notice would not appear.
    const bool listWasEmpty = ref().read(providers::profilesProvider).empty();
    if (DialogHost* host = env.dialogsOrNull()) {
        host->popToFirstRoute();
    }
    ref().read(providers::currentPageLabelProvider.notifier()).setState(PageLabel::dashboard);
    // The steps are given the link in its parsed and rebuilt form, not the text as typed, so the
    // download, the re-add search and the stored address work from the same string.
    ProfileImportTransaction<Profile> transaction(importSteps(url, listWasEmpty));
    Future<void> running = transaction.run();
    co_await running;
}

namespace {

// Leaves the host in the shared slot that the core and download steps read later. When the home
// page does not come up in time, the wait throws and the slot keeps its null.
Future<void> prepareImport(ProfileImportFlow* self, std::shared_ptr<DialogHost*> scaffold) {
    Future<DialogHost*> waiting = self->waitForImportScaffold();
    DialogHost* host = co_await waiting;
    *scaffold = host;
}

Future<void> ensureCoreTask(ProfileImportFlow* self) {
    CoreApi& core = self->environment().core();
    // After a failed boot the core is restarted first, and only then awaited. If the restart
    // fails, its exception leaves this task and readiness is not asked for.
    if (core.lastBootFailure()) {
        Future<void> restarting = self->controller().restartCore();
        co_await restarting;
    }
    Future<void> ready = core.ensureCoreReady();
    co_await ready;
}

// Downloads into a fresh profile, then decides whether it stands for a profile already in the
// list. The result goes out through a shared slot, because the loading run that wraps this task
// reports only success or failure.
Future<void> downloadForImport(ProfileImportFlow* self, std::string url,
                               std::shared_ptr<std::optional<Profile>> out) {
    Future<bool> flag = sendDeviceHeaders(self->environment().preferences());
    const bool send = co_await flag;
    std::optional<UriReference> link = UriReference::parse(url);
    // The link's host serves as the first label; a link that does not parse gives none.
    Profile fresh =
        Profile::normal(link ? std::optional<std::string>(link->host) : std::nullopt, url);
    Future<Profile> downloading =
        self->controller().profileOperations().update(std::move(fresh), send);
    Profile downloaded = co_await downloading;
    // The current profile and the list are read after the download has finished, so a change made
    // while it ran is taken into account when looking for a re-added profile.
    Future<Profile> resolving = self->resolveReAddedProfile(
        self->ref().read(providers::currentProfileIdProvider), std::move(downloaded), url,
        self->ref().read(providers::profilesProvider));
    Profile resolved = co_await resolving;
    *out = std::move(resolved);
}

// Runs the download inside the host's loading run. A run that reports false gives an empty result
// instead of an exception; otherwise the slot filled by the download is returned.
Future<std::optional<Profile>> validateImport(ProfileImportFlow* self, DialogHost* host,
                                              std::string url) {
    auto result = std::make_shared<std::optional<Profile>>();
    Future<bool> ran =
        host->loadingRun([self, url, result] { return downloadForImport(self, url, result); },
                         profileTexts().addProfile());
    const bool ok = co_await ran;
    if (!ok) {
        co_return std::nullopt;
    }
    co_return *result;
}

// Uses the apply without a loading run of its own, so a failure reaches the transaction as an
// exception. That entry point does not ask for the exit-address check, so it is requested here,
// and only once the apply has succeeded.
Future<void> applyImported(ProfileImportFlow* self) {
    Future<void> applying = self->controller().applyPipeline()._applyProfile();
    co_await applying;
    self->controller().addCheckIpNumDebounce();
}

// The log gets the error's own message, while the dialog shows the mapped text, or a generic one
// when no mapping exists. Without a dialog host the report ends after the cue and the log line.
Future<void> reportImportFailure(ProfileImportFlow* self, std::exception_ptr error) {
    AppEnvironment& env = self->environment();
    playProfileCue(env, VostrelSoundCue::importError);
    const std::string message = async::errorMessage(error);
    env.print().log("Add Profile Failed: " + message + "\n");
    DialogHost* host = env.dialogsOrNull();
    if (host == nullptr) {
        co_return;
    }
    std::optional<std::string> mapped = ErrorMapper::mapError(message);
    // The import ends with its failure now; the dialog stays for whoever reads it. Waiting for
    // it held an automation run's step, where nobody closes dialogs, until its time-out.
    async::spawn(host->showErrorMessage(mapped ? *mapped : profileTexts().genericErrorMessage(),
                                        std::nullopt, std::string("import")));
}

}  // namespace

// Builds the callbacks the transaction runs. Nothing is executed here; the callbacks share one
// host slot, which starts as null and is filled by the prepare step.
ProfileImportTransaction<Profile>::Steps ProfileImportFlow::importSteps(std::string url,
                                                                        bool listWasEmpty) {
    auto scaffold = std::make_shared<DialogHost*>(nullptr);
    ProfileImportTransaction<Profile>::Steps steps;
    steps.prepare = [this, scaffold] { return prepareImport(this, scaffold); };
    // The slot is dereferenced when the step runs, not when it is built, so prepare must have
    // completed before this step and the validate step. Copying the pointer out here would capture
    // the initial null.
    steps.ensureCore = [this, scaffold] {
        return (*scaffold)->loadingRun([this] { return ensureCoreTask(this); },
                                       profileTexts().startingVpnCore());
    };
    steps.validate = [this, scaffold, url] { return validateImport(this, *scaffold, url); };
    steps.commit = [this](Profile profile) { return controller_.addProfile(std::move(profile)); };
    // The leftovers of the previous setup are cleared before the new profile's header settings are
    // applied, so the theme reset cannot undo what those settings bring in.
    steps.headerSettings = [this](Profile profile) {
        importProfileSideEffects();
        controller_.profileService().applyAllHeaderSettings(profile, true);
        return Future<void>::ready();
    };
    steps.hwid = [this](Profile profile) {
        controller_._handleHwidHeaders(profile);
        return Future<void>::ready();
    };
    steps.apply = [this](Profile) { return applyImported(this); };
    steps.onSuccess = [this, listWasEmpty](Profile) {
        importSuccessCleanup();
        playProfileCue(environment(), VostrelSoundCue::importSuccess);
        // The haptic and the onboarding notice belong to the first profile only; an import into a
        // list that already had entries gets just the success cue.
        if (listWasEmpty) {
            performProfileHaptic(environment(), VostrelHapticCue::gestureStart);
            showProfileNotice(environment(), profileTexts().onboardingImported());
        }
        return Future<void>::ready();
    };
    steps.onError = [this](std::exception_ptr error) {
        return reportImportFailure(this, std::move(error));
    };
    steps.log = [this](const std::string& line) { environment().print().log(line); };
    steps.owner = lifeline_.watch();
    return steps;
}

namespace {

// Polls until a dialog host exists and its home page is ready. The monotonic clock keeps the limit
// independent of changes to the system time.
Future<DialogHost*> pollForScaffold(ProfileImportFlow* self) {
    const async::Clock& clock = self->environment().clock();
    const auto start = clock.monotonicNow();
    while (clock.monotonicNow() - start < kScaffoldWait) {
        if (DialogHost* host = self->environment().dialogsOrNull()) {
            // The readiness future is only inspected, not awaited: awaiting it could hold the
            // import past the 5 s limit. A future that completed with an error counts as not
            // ready.
            Future<void> ready = host->homeReady();
            if (ready.isCompleted() && !ready.hasError()) {
                co_return host;
            }
        }
        Future<void> waited = async::delay(kScaffoldPoll);
        co_await waited;
    }
    // One last look after the loop, for a host that became ready during the final pause. For
    // example, a look at 4.99 s is followed by a pause to about 5.015 s, where the loop condition
    // already fails.
    if (DialogHost* host = self->environment().dialogsOrNull()) {
        Future<void> ready = host->homeReady();
        if (ready.isCompleted() && !ready.hasError()) {
            co_return host;
        }
    }
    throw UiNotReadyException();
}

}  // namespace

Future<DialogHost*> ProfileImportFlow::waitForImportScaffold() {
    return pollForScaffold(this);
}

// Without a match the download is returned unchanged and keeps its own id. With a match it is
// folded into the existing profile, whose id is kept, so adding the same link again refreshes that
// entry.
Future<Profile> ProfileImportFlow::resolveReAddedProfile(
    std::optional<std::string> currentProfileId, Profile downloaded, std::string url,
    List<Profile> profiles) {
    Future<std::optional<Profile>> finding =
        findReAddTarget(std::move(currentProfileId), downloaded.subId, url, profiles);
    std::optional<Profile> target = co_await finding;
    if (!target) {
        co_return downloaded;
    }
    Future<Profile> adopting =
        adoptDownloadedProfile(std::move(downloaded), std::move(*target), std::move(url));
    Profile adopted = co_await adopting;
    co_return adopted;
}

// Collects every listed profile that matches the link or the subscription id, then prefers the
// current one. If the current profile is not among the matches, the first in list order wins: with
// matches B and C and current A, the result is B.
Future<std::optional<Profile>> ProfileImportFlow::findReAddTarget(
    std::optional<std::string> currentProfileId, std::optional<std::string> subId, std::string url,
    List<Profile> profiles) {
    Preferences& preferences = environment().preferences();
    const std::string key = normalizeProfileUrl(url);
    // An absent or empty subscription id must not take part in the match; otherwise an empty
    // stored id would equal it and tie unrelated profiles together.
    const bool subIdCounts = subId && !subId->empty();
    std::vector<Profile> candidates;
    for (const Profile& profile : profiles) {
        // A profile is recognised by any address stored for it: main, preferred, mirrors or
        // fallback. Both sides are normalised before comparing, and missing or empty addresses are
        // passed over.
        std::vector<std::optional<std::string>> links;
        Future<Preferences::Text> reading = preferences.getProfileUrl(profile);
        links.push_back(co_await reading);
        reading = preferences.getProfilePreferredUrl(profile);
        links.push_back(co_await reading);
        Future<std::vector<std::string>> mirrorsReading = preferences.getProfileMirrors(profile);
        std::vector<std::string> mirrors = co_await mirrorsReading;
        for (std::string& mirror : mirrors) {
            links.emplace_back(std::move(mirror));
        }
        reading = preferences.getProfileFallbackUrl(profile);
        links.push_back(co_await reading);
        bool candidate = std::any_of(links.begin(), links.end(), [&key](const auto& link) {
            return link && !link->empty() && normalizeProfileUrl(*link) == key;
        });
        // The stored subscription id is read only when no address matched, which spares a read and
        // still finds a profile whose link has changed.
        if (!candidate && subIdCounts) {
            reading = preferences.getProfileSubId(profile);
            Preferences::Text stored = co_await reading;
            candidate = stored == subId;
        }
        if (candidate) {
            candidates.push_back(profile);
        }
    }
    if (candidates.empty()) {
        co_return std::nullopt;
    }
    for (const Profile& candidate : candidates) {
        if (currentProfileId && candidate.id == *currentProfileId) {
            co_return candidate;
        }
    }
    co_return candidates.front();
}

namespace {

// Renames `from` over `to`; when that fails, deletes `to` and renames once more.
void moveProfileFile(const std::string& from, const std::string& to) {
    std::error_code error;
    // With no source file there is nothing to move, and the destination stays as it is.
    if (!std::filesystem::exists(from, error)) {
        return;
    }
    std::filesystem::rename(from, to, error);
    if (!error) {
        return;
    }
    // The outcome of the removal is kept apart and dropped, because the second rename decides: it
    // sets the error anew, and only its failure is thrown.
    std::error_code ignored;
    std::filesystem::remove(to, ignored);
    std::filesystem::rename(from, to, error);
    if (error) {
        throw std::system_error(error, "could not move the downloaded profile file");
    }
}

}  // namespace

// Folds the download into the existing profile: merges the fields, moves the configuration file to
// the existing id, rewrites the stored links and secrets, then removes the temporary ones. The
// order matters, since the temporary secrets go only after the merged profile's have been written.
Future<Profile> ProfileImportFlow::adoptDownloadedProfile(Profile downloaded, Profile existing,
                                                          std::string url) {
    AppEnvironment& env = environment();
    Profile base = existing;
    // An empty label is turned into a missing one, because the merge takes the fetched label only
    // when the base has none. A label such as "Work" therefore survives, while "" gives way to the
    // fetched one.
    if (base.label && base.label->empty()) {
        base.label.reset();
    }
    base.url = url;
    Profile merged = applyFetchedProfileFields(downloaded, base);

    Future<std::string> fromPath = env.paths().getProfilePath(downloaded.id);
    const std::string from = co_await fromPath;
    Future<std::string> toPath = env.paths().getProfilePath(existing.id);
    const std::string to = co_await toPath;
    // The file work runs in the background and is awaited before any stored value changes. If the
    // move throws, the existing profile's links and secrets have not been touched.
    Future<void> moving = async::runInBackground(moveProfileFile, from, to);
    co_await moving;

    Preferences& preferences = env.preferences();
    // An unconfirmed write of the link, or of the secrets below, is logged and does not stop the
    // adoption.
    Future<bool> writing = preferences.setProfileUrl(existing.id, url);
    if (!(co_await writing)) {
        env.print().log("[profile] re-add: secure url write not confirmed");
    }
    // Clears the preferred address kept from before the re-add, so that it does not stand beside
    // the link just written.
    Future<bool> clearing = preferences.setProfilePreferredUrl(existing.id, std::nullopt);
    co_await clearing;
    writing = preferences.saveProfileSecrets(merged);
    if (!(co_await writing)) {
        env.print().log("[profile] re-add: secure secrets write not confirmed");
    }
    std::exception_ptr cleanupFailure;
    // By now the adoption is complete, so a failure to delete the temporary secrets must not fail
    // the import. Only the error's type name is logged, not its message.
    try {
        Future<void> removing = preferences.removeProfileSecrets(downloaded.id);
        co_await removing;
    } catch (...) {
        cleanupFailure = std::current_exception();
    }
    if (cleanupFailure) {
        env.print().log("[profile] re-add: temp secrets cleanup failed: " +
                        async::errorTypeName(cleanupFailure));
    }
    co_return merged;
}

// Starts from the base, so its id, address and everything not assigned below are kept. Update
// date, subscription info and provider headers are replaced outright, even by empty values.
Profile ProfileImportFlow::applyFetchedProfileFields(const Profile& fetched, const Profile& base) {
    Profile merged = base;
    if (!merged.label) {
        merged.label = fetched.label;
    }
    merged.lastUpdateDate = fetched.lastUpdateDate;
    merged.subscriptionInfo = fetched.subscriptionInfo;
    merged.providerHeaders = fetched.providerHeaders;
    // The remaining fields change only when the download supplies something: without a usable
    // interval header, or with an empty fallback or mirror list, the base's values stay.
    if (std::optional<Duration> interval =
            subscriptionUpdateInterval(profileHeader(fetched, "profile-update-interval"))) {
        merged.autoUpdateDuration = *interval;
    }
    if (fetched.fallbackUrl && !fetched.fallbackUrl->empty()) {
        merged.fallbackUrl = fetched.fallbackUrl;
    }
    if (!fetched.mirrorUrls.empty()) {
        merged.mirrorUrls = fetched.mirrorUrls;
    }
    if (fetched.subId) {
        merged.subId = fetched.subId;
    }
    merged.isUpdating = false;
    return merged;
}

// Clears what belongs to the setup before this import. It must run before the apply step, which
// would otherwise compare against the old setup hash.
void ProfileImportFlow::importProfileSideEffects() {
    controller_.connectService().resetCoreRealignBudget();
    if (ref().read(providers::appSettingProvider).applySubscriptionTheme) {
        controller_.profileService().resetSubscriptionTheme();
    }
    // Re-adding the current profile may produce the same hash as the last accepted setup, and the
    // apply would then skip setting up the core.
    controller_.applyPipeline().forgetSetupHash();
    ref().read(providers::delayDataSourceProvider.notifier()).setState(providers::DelayMap{});
    controller_.connectService().initForegroundCache();
}

// Renews the requests and logs, then starts a forced geodata refresh without waiting for it, so
// the import can finish while the refresh is still running.
void ProfileImportFlow::importSuccessCleanup() {
    providers::renewRequestsAndLogs(ref());
    const std::string prefix = "Error updating geo files after profile import: ";
    Future<void> updating = Future<void>::ready();
    // Covers an exception thrown by the call itself, before a future exists. A failure that
    // arrives later through the future is logged by the spawned wrapper, with the same prefix.
    try {
        updating = controller_.applyPipeline()._updateGeoFilesAfterProfileUpdate(true);
    } catch (...) {
        environment().print().log(prefix + errorText(std::current_exception()));
        return;
    }
    async::spawn(controller_.logFailure(std::move(updating), prefix));
}

}  // namespace vostrel
