// AppController: adding profiles from a link, refreshing, re-pointing and deleting them, work
// modes and the full-tunnel switch, device-limit episodes, and the profile services the
// controller makes on first use.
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
#include "app/environment.h"
#include "app/l10n/l10n.h"
#include "app/ports/dialog_host.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/services/connect_service.h"
#include "app/services/hwid_recovery.h"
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

// How long an import waits for the home page, and how often it looks.
constexpr auto kScaffoldWait = 5s;
constexpr auto kScaffoldPoll = 25ms;
constexpr const char* kSendDeviceHeadersKey = "sendDeviceHeaders";

const AppLocalizations& profileTexts() {
    return AppLocalizations::current();
}

std::string failureText(const std::exception_ptr& error) {
    return async::errorMessage(error);
}

std::optional<std::string> profileHeader(const Profile& profile, const std::string& name) {
    if (const std::string* value = profile.providerHeaders.find(name)) {
        return *value;
    }
    return std::nullopt;
}

Future<void> deleteIfPresent(Future<std::string> pendingPath, bool directory) {
    std::string path = co_await pendingPath;
    Future<void> deleting = async::runInBackground(
        [](std::string target, bool isDirectory) {
            std::error_code error;
            if (!std::filesystem::exists(target, error)) {
                return;
            }
            if (isDirectory) {
                std::filesystem::remove_all(target, error);
            } else {
                std::filesystem::remove(target, error);
            }
            if (error) {
                throw std::system_error(error, "could not delete a profile file");
            }
        },
        std::move(path), directory);
    co_await deleting;
}

Future<void> ignoreWriteResult(Future<bool> answering) {
    co_await answering;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The services and their ports

ProfileService& AppController::profileService() {
    if (!profileService_) {
        AppEnvironment& env = environment();
        if (!profileState_) {
            profileState_ = std::make_shared<ControllerProfileState>(ref(), state());
            profileControllerOps_ =
                std::make_shared<ControllerProfileOps>(*this, lifeline_.watch());
        }
        if (!profileCore_) {
            profileCore_ =
                std::make_shared<CoreProfileOps>([&env]() -> CoreApi& { return env.core(); });
        }
        ProfileService::Deps deps;
        deps.state = profileState_.get();
        deps.controller = profileControllerOps_.get();
        deps.preferences = &env.preferences();
        deps.core = profileCore_.get();
        deps.httpClient = env.http()->createHttpClient();
        deps.store = [&env] { return env.preferences().keyValueStore(); };
        deps.log = env.logSink();
        // The service's runs may outlast the controller; they keep the ports they point into.
        deps.keepAlive = std::make_shared<
            std::tuple<std::shared_ptr<ControllerProfileState>,
                       std::shared_ptr<ControllerProfileOps>, std::shared_ptr<CoreProfileOps>>>(
            profileState_, profileControllerOps_, profileCore_);
        profileService_ = std::make_unique<ProfileService>(std::move(deps));
    }
    return *profileService_;
}

ProfileExtension::Operations& AppController::profileOperations() {
    if (!profileOperations_) {
        AppEnvironment& env = environment();
        if (!profileCore_) {
            profileCore_ =
                std::make_shared<CoreProfileOps>([&env]() -> CoreApi& { return env.core(); });
        }
        ProfileExtension::Operations::Deps deps;
        deps.getFileResponseForUrl = [&env](std::string url,
                                            std::optional<http::HttpHeaders> headers,
                                            std::size_t maxBytes) {
            return env.request().getFileResponseForUrl(std::move(url), std::move(headers),
                                                       maxBytes);
        };
        deps.preferences = &env.preferences();
        deps.core = profileCore_.get();
        deps.profilePath = [&env](std::string id) { return env.paths().getProfilePath(id); };
        deps.deviceDetails = [&env] {
            // The store opened long before the first download; a store still opening counts as
            // none, and the identifier is then derived again.
            Future<Preferences::StorePtr> opening = env.preferences().keyValueStore();
            Preferences::StorePtr store =
                opening.isCompleted() && !opening.hasError() ? opening.value() : nullptr;
            DeviceIdStore ids{[store](const std::string& key) -> std::optional<std::string> {
                                  return store ? store->getString(key) : std::nullopt;
                              },
                              [store](const std::string& key, const std::string& value) {
                                  if (store) {
                                      async::spawn(ignoreWriteResult(store->setString(key, value)));
                                  }
                              }};
            DeviceInfoService service(std::move(ids),
                                      [&env](const std::string& line) { env.print().log(line); });
            return service.getDeviceDetails();
        };
        deps.log = env.logSink();
        profileOperations_ = std::make_shared<ProfileExtension::Operations>(std::move(deps));
    }
    return *profileOperations_;
}

HwidRecoveryService& AppController::hwidRecovery() {
    if (!hwidRecovery_) {
        HwidRecoveryService::Deps deps;
        deps.retry = [this](std::string profileId) {
            return _retryHwidProfile(std::move(profileId));
        };
        deps.isForeground = [this] {
            LifecyclePort* lifecycle = environment().desktop().lifecycle;
            return lifecycle == nullptr || lifecycle->state() == AppLifecycleState::resumed;
        };
        deps.isActiveProfile = [this](const std::string& profileId) {
            return ref().read(providers::currentProfileIdProvider) == profileId;
        };
        deps.log = environment().logSink();
        deps.pollInterval = 30s;
        deps.episodeCap = 600s;
        hwidRecovery_ = std::make_unique<HwidRecoveryService>(std::move(deps));
    }
    return *hwidRecovery_;
}

void AppController::profileLog(std::string_view line) const {
    environment().print().log(line);
}

std::optional<Profile> AppController::storedProfile(const std::string& id) const {
    return ProfilesExt::getProfile(ref().read(providers::profilesProvider), id);
}

namespace {

void playProfileCue(AppEnvironment& environment, VostrelSoundCue cue) {
    if (UiCuePort* cues = environment.desktop().cues) {
        cues->playUiSound(cue);
    }
}

void performProfileHaptic(AppEnvironment& environment, VostrelHapticCue cue) {
    if (UiCuePort* cues = environment.desktop().cues) {
        cues->performHapticFeedback(cue);
    }
}

void showProfileNotice(AppEnvironment& environment, std::string text) {
    if (DialogHost* host = environment.dialogsOrNull()) {
        host->showNotifier(std::move(text));
    }
}

// "sendDeviceHeaders"; absent (or no store) means true.
Future<bool> sendDeviceHeaders(Preferences& preferences) {
    Future<Preferences::StorePtr> opening = preferences.keyValueStore();
    Preferences::StorePtr store = co_await opening;
    co_return store ? store->getBool(kSendDeviceHeadersKey).value_or(true) : true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Adding

Future<void> AppController::addProfileFormURL(std::string url) {
    return runAddProfileFormURL(this, std::move(url));
}

Future<void> AppController::runAddProfileFormURL(AppController* self, std::string text) {
    AppEnvironment& env = self->environment();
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
    const bool listWasEmpty = self->ref().read(providers::profilesProvider).empty();
    if (DialogHost* host = env.dialogsOrNull()) {
        host->popToFirstRoute();
    }
    self->ref().read(providers::currentPageLabelProvider.notifier()).setState(PageLabel::dashboard);
    ProfileImportTransaction<Profile> transaction(self->importSteps(url, listWasEmpty));
    Future<void> running = transaction.run();
    co_await running;
}

namespace {

Future<void> prepareImport(AppController* self, std::shared_ptr<DialogHost*> scaffold) {
    Future<DialogHost*> waiting = self->waitForImportScaffold();
    DialogHost* host = co_await waiting;
    *scaffold = host;
}

Future<void> ensureCoreTask(AppController* self) {
    CoreApi& core = self->environment().core();
    if (core.lastBootFailure()) {
        Future<void> restarting = self->restartCore();
        co_await restarting;
    }
    Future<void> ready = core.ensureCoreReady();
    co_await ready;
}

Future<void> downloadForImport(AppController* self, std::string url,
                               std::shared_ptr<std::optional<Profile>> out) {
    Future<bool> flag = sendDeviceHeaders(self->environment().preferences());
    const bool send = co_await flag;
    std::optional<UriReference> link = UriReference::parse(url);
    Profile fresh =
        Profile::normal(link ? std::optional<std::string>(link->host) : std::nullopt, url);
    Future<Profile> downloading = self->profileOperations().update(std::move(fresh), send);
    Profile downloaded = co_await downloading;
    Future<Profile> resolving = self->resolveReAddedProfile(
        self->ref().read(providers::currentProfileIdProvider), std::move(downloaded), url,
        self->ref().read(providers::profilesProvider));
    Profile resolved = co_await resolving;
    *out = std::move(resolved);
}

Future<std::optional<Profile>> validateImport(AppController* self, DialogHost* host,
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

Future<void> applyImported(AppController* self) {
    Future<void> applying = self->_applyProfile();
    co_await applying;
    self->addCheckIpNumDebounce();
}

Future<void> reportImportFailure(AppController* self, std::exception_ptr error) {
    AppEnvironment& env = self->environment();
    playProfileCue(env, VostrelSoundCue::importError);
    const std::string message = failureText(error);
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

ProfileImportTransaction<Profile>::Steps AppController::importSteps(std::string url,
                                                                    bool listWasEmpty) {
    auto scaffold = std::make_shared<DialogHost*>(nullptr);
    ProfileImportTransaction<Profile>::Steps steps;
    steps.prepare = [this, scaffold] { return prepareImport(this, scaffold); };
    steps.ensureCore = [this, scaffold] {
        return (*scaffold)->loadingRun([this] { return ensureCoreTask(this); },
                                       profileTexts().startingVpnCore());
    };
    steps.validate = [this, scaffold, url] { return validateImport(this, *scaffold, url); };
    steps.commit = [this](Profile profile) { return addProfile(std::move(profile)); };
    steps.headerSettings = [this](Profile profile) {
        _importProfileSideEffects();
        _applyAllHeaderSettings(profile, true);
        return Future<void>::ready();
    };
    steps.hwid = [this](Profile profile) {
        _handleHwidHeaders(profile);
        return Future<void>::ready();
    };
    steps.apply = [this](Profile) { return applyImported(this); };
    steps.onSuccess = [this, listWasEmpty](Profile) {
        _importSuccessCleanup();
        playProfileCue(environment(), VostrelSoundCue::importSuccess);
        if (listWasEmpty) {
            performProfileHaptic(environment(), VostrelHapticCue::gestureStart);
            showProfileNotice(environment(), profileTexts().onboardingImported());
        }
        return Future<void>::ready();
    };
    steps.onError = [this](std::exception_ptr error) {
        return reportImportFailure(this, std::move(error));
    };
    steps.log = [this](const std::string& line) { profileLog(line); };
    return steps;
}

Future<void> AppController::addProfile(Profile profile) {
    return profileService().addProfile(std::move(profile));
}

namespace {

Future<DialogHost*> pollForScaffold(AppController* self) {
    const async::Clock& clock = self->environment().clock();
    const auto start = clock.monotonicNow();
    while (clock.monotonicNow() - start < kScaffoldWait) {
        if (DialogHost* host = self->environment().dialogsOrNull()) {
            Future<void> ready = host->homeReady();
            if (ready.isCompleted() && !ready.hasError()) {
                co_return host;
            }
        }
        Future<void> waited = async::delay(kScaffoldPoll);
        co_await waited;
    }
    if (DialogHost* host = self->environment().dialogsOrNull()) {
        Future<void> ready = host->homeReady();
        if (ready.isCompleted() && !ready.hasError()) {
            co_return host;
        }
    }
    throw UiNotReadyException();
}

}  // namespace

Future<DialogHost*> AppController::waitForImportScaffold() {
    return pollForScaffold(this);
}

Future<Profile> AppController::resolveReAddedProfile(std::optional<std::string> currentProfileId,
                                                     Profile downloaded, std::string url,
                                                     List<Profile> profiles) {
    return runResolveReAdded(this, std::move(currentProfileId), std::move(downloaded),
                             std::move(url), std::move(profiles));
}

Future<Profile> AppController::runResolveReAdded(AppController* self,
                                                 std::optional<std::string> currentProfileId,
                                                 Profile downloaded, std::string url,
                                                 List<Profile> profiles) {
    Future<std::optional<Profile>> finding =
        self->findReAddTarget(std::move(currentProfileId), downloaded.subId, url, profiles);
    std::optional<Profile> target = co_await finding;
    if (!target) {
        co_return downloaded;
    }
    Future<Profile> adopting =
        self->adoptDownloadedProfile(std::move(downloaded), std::move(*target), std::move(url));
    Profile adopted = co_await adopting;
    co_return adopted;
}

Future<std::optional<Profile>> AppController::findReAddTarget(
    std::optional<std::string> currentProfileId, std::optional<std::string> subId, std::string url,
    List<Profile> profiles) {
    return runFindReAddTarget(this, std::move(currentProfileId), std::move(subId), std::move(url),
                              std::move(profiles));
}

Future<std::optional<Profile>> AppController::runFindReAddTarget(
    AppController* self, std::optional<std::string> currentProfileId,
    std::optional<std::string> subId, std::string url, List<Profile> profiles) {
    Preferences& preferences = self->environment().preferences();
    const std::string key = normalizeProfileUrl(url);
    const bool subIdCounts = subId && !subId->empty();
    std::vector<Profile> candidates;
    for (const Profile& profile : profiles) {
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

Future<Profile> AppController::adoptDownloadedProfile(Profile downloaded, Profile existing,
                                                      std::string url) {
    return runAdopt(this, std::move(downloaded), std::move(existing), std::move(url));
}

namespace {

// Renames `from` over `to`; when that fails, deletes `to` and renames once more.
void moveProfileFile(const std::string& from, const std::string& to) {
    std::error_code error;
    if (!std::filesystem::exists(from, error)) {
        return;
    }
    std::filesystem::rename(from, to, error);
    if (!error) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(to, ignored);
    std::filesystem::rename(from, to, error);
    if (error) {
        throw std::system_error(error, "could not move the downloaded profile file");
    }
}

}  // namespace

Future<Profile> AppController::runAdopt(AppController* self, Profile downloaded, Profile existing,
                                        std::string url) {
    AppEnvironment& env = self->environment();
    Profile base = existing;
    if (base.label && base.label->empty()) {
        base.label.reset();
    }
    base.url = url;
    Profile merged = applyFetchedProfileFields(downloaded, base);

    Future<std::string> fromPath = env.paths().getProfilePath(downloaded.id);
    const std::string from = co_await fromPath;
    Future<std::string> toPath = env.paths().getProfilePath(existing.id);
    const std::string to = co_await toPath;
    Future<void> moving = async::runInBackground(moveProfileFile, from, to);
    co_await moving;

    Preferences& preferences = env.preferences();
    Future<bool> writing = preferences.setProfileUrl(existing.id, url);
    if (!(co_await writing)) {
        env.print().log("[profile] re-add: secure url write not confirmed");
    }
    Future<bool> clearing = preferences.setProfilePreferredUrl(existing.id, std::nullopt);
    co_await clearing;
    writing = preferences.saveProfileSecrets(merged);
    if (!(co_await writing)) {
        env.print().log("[profile] re-add: secure secrets write not confirmed");
    }
    std::exception_ptr cleanupFailure;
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

Profile AppController::applyFetchedProfileFields(const Profile& fetched, const Profile& base) {
    Profile merged = base;
    if (!merged.label) {
        merged.label = fetched.label;
    }
    merged.lastUpdateDate = fetched.lastUpdateDate;
    merged.subscriptionInfo = fetched.subscriptionInfo;
    merged.providerHeaders = fetched.providerHeaders;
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

void AppController::_importProfileSideEffects() {
    connectService().resetCoreRealignBudget();
    if (ref().read(providers::appSettingProvider).applySubscriptionTheme) {
        _resetSubscriptionTheme();
    }
    lastSetupHash.reset();
    ref().read(providers::delayDataSourceProvider.notifier()).setState(providers::DelayMap{});
    connectService().initForegroundCache();
}

void AppController::_importSuccessCleanup() {
    providers::renewRequestsAndLogs(ref());
    startLogged("Error updating geo files after profile import: ",
                [this] { return _updateGeoFilesAfterProfileUpdate(true); });
}

void AppController::_resetSubscriptionTheme() {
    profileService().resetSubscriptionTheme();
}

// ---------------------------------------------------------------------------------------------
// Updating

Future<void> AppController::updateProfile(Profile profile) {
    return runUpdateProfile(this, std::move(profile));
}

namespace {

Future<void> tellAccount(std::function<Future<bool>(std::string)> hook, std::string profileId) {
    if (!hook) {
        co_return;
    }
    Future<bool> told = hook(std::move(profileId));
    co_await told;
}

}  // namespace

Future<void> AppController::runUpdateProfile(AppController* self, Profile profile) {
    const std::string id = profile.id;
    Profile current = self->storedProfile(id).value_or(profile);
    Future<bool> flag = sendDeviceHeaders(self->environment().preferences());
    const bool send = co_await flag;
    Future<Profile> fetching = notifyAccountOnFetchFailure(
        [self, current, send] { return self->profileOperations().update(current, send); },
        [hook = self->onProfileUpdateFailed, id] { return tellAccount(hook, id); },
        self->environment().logSink());
    Profile fetched = co_await fetching;

    std::optional<Profile> stored = self->storedProfile(id);
    if (!stored) {
        self->profileLog("[profile] " + id +
                         " was deleted during the update; the result is discarded");
        co_return;
    }
    Profile merged = applyFetchedProfileFields(fetched, *stored);
    self->_handleHwidHeaders(merged);
    Future<Profile> revalidating = self->_revalidateWorkMode(merged);
    Profile revalidated = co_await revalidating;
    if (!self->storedProfile(id)) {
        co_return;
    }
    self->ref().read(providers::profilesProvider.notifier()).setProfile(revalidated);
    if (self->ref().read(providers::currentProfileIdProvider) == id) {
        if (!merged.providerHeaders.empty()) {
            self->_applyAllHeaderSettings(merged, false);
        }
        self->connectService().initForegroundCache();
        self->applyProfileDebounce(true);
        self->startLogged("Error updating geo files: ",
                          [self] { return self->_updateGeoFilesAfterProfileUpdate(false); });
    }
    auto notifications =
        std::make_shared<SubscriptionNotificationService>(self->environment().logSink());
    self->startLogged("Error checking subscription: ",
                      [notifications, merged] { return notifications->checkAndNotify(merged); });
}

void AppController::updateProfileById(const std::string& id,
                                      const std::function<Profile(const Profile&)>& update) {
    ref().read(providers::profilesProvider.notifier()).updateProfile(id, update);
}

namespace {

Future<void> runAccountHook(std::function<Future<void>()> onFailure,
                            std::function<void(std::string_view)> log) {
    std::exception_ptr failure;
    try {
        Future<void> running = onFailure();
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log("[account] update-failed hook error: " + async::errorTypeName(failure));
    }
}

}  // namespace

Future<Profile> AppController::notifyAccountOnFetchFailure(
    std::function<Future<Profile>()> fetch, std::function<Future<void>()> onFailure,
    std::function<void(std::string_view)> log) {
    std::exception_ptr failure;
    try {
        Future<Profile> fetching = fetch();
        Profile fetched = co_await fetching;
        co_return fetched;
    } catch (...) {
        failure = std::current_exception();
    }
    async::spawn(runAccountHook(std::move(onFailure), std::move(log)));
    std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------------------------
// Device-limit episodes

void AppController::_handleHwidHeaders(const Profile& profile) {
    try {
        const std::optional<std::string> limit = profileHeader(profile, "x-hwid-limit");
        if (limit && asciiLower(*limit) == "true") {
            const bool started = hwidRecovery().onHwidLimit(profile.id);
            const std::optional<std::string> announce = profileHeader(profile, "announce");
            if (started && announce && !announce->empty()) {
                async::spawn(_showHwidLimitNotice(*announce,
                                                  profileHeader(profile, "pumvale-device-remove"),
                                                  profileHeader(profile, "support-url")));
            }
            return;
        }
        if (hwidRecovery().onRecovered(profile.id)) {
            showProfileNotice(environment(), profileTexts().hwidRecovered());
            performProfileHaptic(environment(), VostrelHapticCue::confirm);
        }
    } catch (...) {
        profileLog("[import] hwid failed: " + failureText(std::current_exception()) + "\n");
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

Future<void> showProfileNotice(AppEnvironment* env, std::string text,
                               std::optional<std::string> deviceRemoveUrl,
                               std::optional<std::string> supportUrl) {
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
    if (answer == true && link) {
        Future<void> opening = openHeaderLink(env, *link);
        co_await opening;
    }
}

}  // namespace

Future<void> AppController::_showHwidLimitNotice(std::string announce,
                                                 std::optional<std::string> deviceRemoveUrl,
                                                 std::optional<std::string> supportUrl) {
    std::string text = decodeMaybeBase64(announce);
    if (text.empty()) {
        return Future<void>::ready();
    }
    return showProfileNotice(&environment(), std::move(text), std::move(deviceRemoveUrl),
                             std::move(supportUrl));
}

Future<void> AppController::_retryHwidProfile(std::string profileId) {
    return runRetryHwid(this, std::move(profileId));
}

Future<void> AppController::runRetryHwid(AppController* self, std::string profileId) {
    std::optional<Profile> stored = self->storedProfile(profileId);
    if (!stored) {
        self->hwidRecovery().onRecovered(profileId);
        co_return;
    }
    Future<void> updating = self->updateProfile(std::move(*stored));
    co_await updating;
}

void AppController::resumeHwidRecovery() {
    hwidRecovery().onAppResumed();
}

// ---------------------------------------------------------------------------------------------
// Work modes and the full-tunnel switch

Future<Profile> AppController::_revalidateWorkMode(Profile profile) {
    if (profile.workMode != WorkMode::country && profile.workMode != WorkMode::smart) {
        return Future<Profile>::ready(std::move(profile));
    }
    return runRevalidateWorkMode(this, std::move(profile));
}

Future<Profile> AppController::runRevalidateWorkMode(AppController* self, Profile profile) {
    std::optional<WorkModeCheck> check;
    std::exception_ptr failure;
    try {
        Future<Json> reading = self->state().getProfileConfig(profile.id);
        Json config = co_await reading;
        check = revalidateWorkMode(profile, config);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        self->profileLog("work-mode revalidation skipped: " + failureText(failure));
        co_return profile;
    }
    if (check->logLine) {
        self->profileLog(*check->logLine);
    }
    if (check->reset) {
        showProfileNotice(self->environment(), profileTexts().workModeResetNotice());
    }
    co_return check->profile;
}

Future<void> AppController::applyWorkMode(WorkMode mode, std::string node,
                                          std::optional<std::optional<std::string>> staticCountry) {
    return runApplyWorkMode(this, mode, std::move(node), std::move(staticCountry));
}

Future<void> AppController::runApplyWorkMode(AppController* self, WorkMode mode, std::string node,
                                             std::optional<std::optional<std::string>> country) {
    std::optional<Profile> profile = self->ref().read(providers::currentProfileProvider);
    if (!profile) {
        co_return;
    }
    const std::optional<std::string> nextCountry = country ? *country : profile->staticCountry;
    std::optional<std::string> router;
    std::vector<std::string> routers;
    bool smartPossible = false;
    std::optional<std::string> countryTarget;
    std::exception_ptr failure;
    try {
        Future<Json> reading = self->state().getProfileConfig(profile->id);
        Json config = co_await reading;
        router = detectPrimaryRouter(config);
        if (router) {
            routers.push_back(*router);
        }
        smartPossible = smartGroupWillInject(config);
        countryTarget = countryTargetName(config, nextCountry);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        self->profileLog("applyWorkMode: failed to read profile config: " + failureText(failure));
    }
    Profile changed = *profile;
    changed.workMode = mode;
    changed.staticCountry = nextCountry;
    changed.selectedMap = resolveWorkModeSelectedMap(countryTarget, profile->selectedMap, mode,
                                                     router, node, smartPossible, routers);
    Future<void> applying = storeAndApplyOrRollBack(
        self, *profile, std::move(changed), "applyWorkMode failed, rolling back work mode: ");
    co_await applying;
}

Future<void> AppController::setFullTunnel(bool value) {
    return runSetFullTunnel(this, value);
}

Future<void> AppController::runSetFullTunnel(AppController* self, bool value) {
    std::optional<Profile> profile = self->ref().read(providers::currentProfileProvider);
    if (!profile || profile->fullTunnel == value) {
        co_return;
    }
    Profile changed = *profile;
    changed.fullTunnel = value;
    Future<void> applying = storeAndApplyOrRollBack(self, *profile, std::move(changed),
                                                    "setFullTunnel failed, rolling back: ");
    co_await applying;
}

Future<void> AppController::storeAndApplyOrRollBack(AppController* self, Profile before,
                                                    Profile changed, std::string what) {
    return changeProfileWithRollBack(
        std::move(before), std::move(changed),
        [self](const Profile& profile) {
            self->ref().read(providers::profilesProvider.notifier()).setProfile(profile);
        },
        [self] { self->lastSetupHash.reset(); }, [self] { return self->applyProfile(false); },
        self->environment().logSink(), std::move(what));
}

// ---------------------------------------------------------------------------------------------
// Deleting, re-pointing, automatic updates

Future<void> AppController::deleteProfile(std::string id) {
    return profileService().deleteProfile(std::move(id));
}

Future<void> AppController::clearEffect(std::string profileId) {
    const AppPath& paths = environment().paths();
    return async::all(std::vector<Future<void>>{
        deleteIfPresent(paths.getProfilePath(profileId), false),
        deleteIfPresent(paths.getProvidersDirPath(profileId), true),
    });
}

Future<void> AppController::repointProfileUrl(std::string profileId, std::string url) {
    return runRepoint(this, std::move(profileId), std::move(url));
}

Future<void> AppController::runRepoint(AppController* self, std::string profileId,
                                       std::string url) {
    if (!self->storedProfile(profileId)) {
        throw std::logic_error("repoint: profile not found");
    }
    if (!acceptedSubscriptionLink(url)) {
        throw std::invalid_argument("repoint: invalid subscription url");
    }
    const std::string link = normalizeProfileUrl(url);
    Preferences& preferences = self->environment().preferences();
    Future<bool> writing = preferences.setProfileUrl(profileId, link);
    if (!(co_await writing)) {
        throw std::logic_error("repoint: secure url write not confirmed");
    }
    Future<bool> clearing = preferences.setProfilePreferredUrl(profileId, std::nullopt);
    co_await clearing;
    self->updateProfileById(profileId, [&link](const Profile& profile) {
        Profile changed = profile;
        changed.url = link;
        return changed;
    });
    if (std::optional<Profile> stored = self->storedProfile(profileId)) {
        Future<void> updating = self->updateProfile(std::move(*stored));
        co_await updating;
    }
}

Future<void> AppController::autoUpdateProfiles() {
    return profileService().autoUpdateProfiles();
}

bool AppController::shouldAutoUpdateProfile(const DateTime& now, const Profile& profile,
                                            const std::optional<std::string>& storedUrl) {
    return vostrel::shouldAutoUpdateProfile(profile, storedUrl, now.microsecondsSinceEpoch);
}

Future<void> AppController::_updateCurrentProfileSubscription() {
    return profileService().updateCurrentProfileSubscription();
}

void AppController::_applyAllHeaderSettings(const Profile& profile, bool isImport) {
    profileService().applyAllHeaderSettings(profile, isImport);
}

}  // namespace vostrel
