// Applying a profile to the core: the setup with its skip by setup hash, the live update, the
// group and provider refresh after a setup, and what follows a change of the current profile.

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/common/app_path.h"
#include "app/common/geodata.h"
#include "app/common/print.h"
#include "app/common/proxy_pin.h"
#include "app/common/setup_hash.h"
#include "app/common/work_mode_patch.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/models/json.h"
#include "app/ports/core_errors.h"
#include "app/ports/dialog_host.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/services/connect_service.h"
#include "app/services/profile_extension.h"
#include "app/services/profile_service.h"
#include "app/state/global_state.h"
#include "platform/common/memory.h"

namespace vostrel {

using async::Future;

namespace {

// The diagnostic phase of a failed apply: a core boot failure names its own.
std::string applyPhase(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CoreBootException& boot) {
        return boot.diagnosticPhase();
    } catch (...) {
        return "profile-apply";
    }
}

}  // namespace

void AppController::_log(const std::string& line) {
    environment().print().log(line);
}

bool AppController::_homeMounted() {
    DialogHost* host = environment().dialogsOrNull();
    if (host == nullptr) {
        return false;
    }
    const Future<void> ready = host->homeReady();
    return ready.isCompleted() && !ready.hasError();
}

Future<void> AppController::applyProfile(bool silence) {
    if (silence) {
        Future<void> applying = _applyProfile();
        co_await applying;
    } else {
        if (!_homeMounted()) {
            co_return;
        }
        Future<bool> running =
            environment().dialogs().loadingRun([this] { return _applyProfile(); }, std::nullopt);
        co_await running;
    }
    // The profile, its runtime configuration and the core's replies have been freed by now.
    releaseFreedMemory();
    if (applyServices.addCheckIpNumDebounce) {
        applyServices.addCheckIpNumDebounce();
    } else {
        addCheckIpNumDebounce();
    }
}

void AppController::applyProfileDebounce(bool silence) {
    environment().debouncer().call(FunctionTag::applyProfile, lifeline_.guard([this, silence] {
        async::spawn(_runDebouncedApply(silence));
    }));
}

Future<void> AppController::_runDebouncedApply(bool silence) {
    std::exception_ptr failure;
    try {
        Future<void> applying = applyProfile(silence);
        co_await applying;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    const std::string error = errorText(failure);
    _log("[profile] debounced apply failed: " + error);
    const std::string text = state().errorSentence(error);
    std::exception_ptr dialogFailure;
    try {
        Future<void> showing =
            applyServices.showErrorMessage
                ? applyServices.showErrorMessage(text, applyPhase(failure))
                : state().showErrorMessage(text, std::nullopt, applyPhase(failure));
        co_await showing;
    } catch (...) {
        dialogFailure = std::current_exception();
    }
    if (dialogFailure) {
        _log("[profile] debounced apply error dialog failed: " + errorText(dialogFailure));
    }
}

Future<void> AppController::_applyProfile() {
    return withGeoFileLock<void>([this] { return _applyProfileLocked(); });
}

Future<void> AppController::_applyProfileLocked() {
    environment().core().requestGc();
    Future<void> setup = _setupClashConfig();
    co_await setup;
    Future<void> groups = updateGroups();
    co_await groups;
    Future<void> providers = updateProviders();
    co_await providers;
}

Future<void> AppController::_setupClashConfig() {
    if (auto profile = ref().read(providers::currentProfileProvider)) {
        if (applyServices.checkAndUpdateProfile) {
            Future<void> checking = applyServices.checkAndUpdateProfile(*profile);
            co_await checking;
        } else {
            Future<std::optional<Profile>> checking = profileOperations().checkAndUpdate(*profile);
            co_await checking;
        }
    }

    ClashConfig patch = ref().read(providers::patchClashConfigProvider);
    const AppSettingProps setting = ref().read(providers::appSettingProvider);
    if (!setting.overrideNetworkSettings) {
        Future<ClashConfig> syncing = state().syncNetworkSettingsFromProvider(patch);
        patch = co_await syncing;
        ref().read(providers::patchClashConfigProvider.notifier()).setState(patch);
    }

    Future<Result<bool>> admitting = applyServices.requestAdmin
                                         ? applyServices.requestAdmin(patch.tun.enable)
                                         : connectService().requestAdmin(patch.tun.enable);
    const Result<bool> admitted = co_await admitting;
    if (admitted.type == ResultType::error) {
        // The core is restarting for the TUN device; its init applies the profile again.
        co_return;
    }

    const bool realTun = ref().read(providers::realTunEnableProvider);
    const auto profile = ref().read(providers::currentProfileProvider);

    if (patch.mode != Mode::rule) {
        patch.mode = Mode::rule;
        ref().read(providers::patchClashConfigProvider.notifier()).setState(patch);
    }
    ClashConfig toSend = patch;
    toSend.tun.enable = realTun;
    toSend.mode = Mode::rule;

    Future<std::optional<std::string>> hashing = _computeSetupHash(toSend);
    const std::optional<std::string> hash = co_await hashing;
    if (hash && hash == lastSetupHash) {
        _log("[trace] setup skipped (hash match)");
        co_return;
    }

    Future<bool> needing = applyServices.currentProfileNeedsGeodata
                               ? applyServices.currentProfileNeedsGeodata()
                               : _geodata().currentProfileNeedsGeodata();
    const bool needsGeodata = co_await needing;
    Future<void> ensuring = applyServices.ensureGeoFilesIfNeeded
                                ? applyServices.ensureGeoFilesIfNeeded(needsGeodata)
                                : _geodata().ensureGeoFilesIfNeeded(needsGeodata);
    co_await ensuring;

    if (profile && profile->workMode == WorkMode::country) {
        Future<void> reconciling = _reconcileCountrySelection(*profile);
        co_await reconciling;
    }

    Future<SetupParams> assembling = state().getSetupParams(toSend);
    const SetupParams params = co_await assembling;
    lastSetupHash.reset();
    Future<std::string> sending = environment().core().setupConfig(params);
    const std::string answer = co_await sending;

    lastSetupProfileModified.reset();
    if (const auto current = ref().read(providers::currentProfileProvider)) {
        Future<std::string> locating = environment().paths().getProfilePath(current->id);
        const std::string path = co_await locating;
        lastSetupProfileModified = readProfileFileStamp(path).lastModifiedMicros;
    }
    if (!answer.empty()) {
        throw std::runtime_error(answer);
    }
    lastSetupHash = hash;
}

Future<void> AppController::_reconcileCountrySelection(Profile profile) {
    std::exception_ptr failure;
    try {
        Future<Json> parsing = state().getProfileConfig(profile.id);
        const Json raw = co_await parsing;
        const auto router = detectPrimaryRouter(raw);
        const auto target = countryTargetName(raw, profile.staticCountry);
        SelectedMap reconciled = reconcileCountrySelectedMap(profile.selectedMap, router, target);
        if (!(reconciled == profile.selectedMap)) {
            profile.selectedMap = std::move(reconciled);
            ref().read(providers::profilesProvider.notifier()).setProfile(profile);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _log("country-mode: reconcile skipped (" + errorText(failure) + ")");
    }
}

Future<std::optional<std::string>> AppController::_computeSetupHash(ClashConfig config) {
    const auto profile = ref().read(providers::currentProfileProvider);
    if (!profile) {
        co_return std::nullopt;
    }
    Future<std::string> locating = environment().paths().getProfilePath(profile->id);
    const std::string path = co_await locating;
    const ProfileFileStamp stamp = readProfileFileStamp(path);
    const Config& now = state().config();
    const auto script = ScriptPropsExt::currentScript(now.scriptProps);
    SetupAppFlags flags;
    flags.overrideNetworkSettings = now.appSetting.overrideNetworkSettings;
    flags.routeMode = now.networkProps.routeMode;
    flags.overrideDns = now.overrideDns;
    flags.openLogs = now.appSetting.openLogs;
    if (script) {
        flags.scriptId = script->id;
        flags.scriptContent = script->content;
    }
    flags.workMode = profile->workMode;
    flags.staticCountry = profile->staticCountry;
    flags.fullTunnel = profile->fullTunnel;
    co_return computeSetupHash(profile->id, stamp, config, profile->overrideData, flags);
}

Future<void> AppController::updateGroups() {
    if (!ref().read(providers::currentProfileIdProvider)) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        // The retry runs on by itself: once the controller is gone (and with it, maybe, the
        // core) it asks nothing more.
        CoreApi* core = &environment().core();
        Future<List<Group>> fetching = retry(
            [core, life = lifeline_.watch()] {
                return life.alive() ? core->getProxiesGroups()
                                    : Future<List<Group>>::failed(async::AsyncError(
                                          async::AsyncErrorKind::Abandoned, "controller gone"));
            },
            [](const List<Group>& groups) { return groups.empty(); });
        List<Group> groups = co_await fetching;
        _forgetStaleSelections(groups);
        ref().read(providers::groupsProvider.notifier()).setState(groups);
        auto& version = ref().read(providers::versionProvider.notifier());
        version.setState(version.state() + 1);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _log("updateGroups error: " + errorText(failure) + ", keeping old groups");
    }
}

void AppController::updateGroupsDebounce() {
    environment().debouncer().call(FunctionTag::updateGroups,
                                   lifeline_.guard([this] { async::spawn(updateGroups()); }));
}

void AppController::_forgetStaleSelections(const List<Group>& groups) {
    auto profile = ref().read(providers::currentProfileProvider);
    if (!profile) {
        return;
    }
    const auto stale = staleSelectedGroupNames(groups, profile->selectedMap);
    if (stale.empty()) {
        return;
    }
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& [group, proxy] : profile->selectedMap.entries()) {
        if (std::find(stale.begin(), stale.end(), group) == stale.end()) {
            kept.emplace_back(group, proxy);
        }
    }
    _log(fmt::format("[profile] forgot stale selections: {}", fmt::join(stale, ", ")));
    profile->selectedMap = SelectedMap(std::move(kept));
    ref().read(providers::profilesProvider.notifier()).setProfile(*profile);
}

Future<void> AppController::updateProviders() {
    Future<List<ExternalProvider>> fetching = environment().core().getExternalProviders();
    List<ExternalProvider> providers = co_await fetching;
    ref().read(providers::providersProvider.notifier()).setState(std::move(providers));
}

Future<void> AppController::updateClashConfig() {
    if (applyServices.resetCoreRealignBudget) {
        applyServices.resetCoreRealignBudget();
    } else {
        connectService().resetCoreRealignBudget();
    }
    if (!_homeMounted()) {
        co_return;
    }
    Future<bool> running =
        environment().dialogs().loadingRun([this] { return _updateClashConfig(); }, std::nullopt);
    co_await running;
}

void AppController::updateClashConfigDebounce() {
    environment().debouncer().call(FunctionTag::updateClashConfig,
                                   lifeline_.guard([this] { async::spawn(updateClashConfig()); }));
}

Future<void> AppController::_updateClashConfig() {
    UpdateParams params = ref().read(providers::updateParamsProvider);
    Future<Result<bool>> admitting = applyServices.requestAdmin
                                         ? applyServices.requestAdmin(params.tun.enable)
                                         : connectService().requestAdmin(params.tun.enable);
    const Result<bool> admitted = co_await admitting;
    if (admitted.type == ResultType::error) {
        co_return;
    }
    params.tun.enable = ref().read(providers::realTunEnableProvider);
    Future<std::string> updating = environment().core().updateConfig(params);
    const std::string answer = co_await updating;
    if (!answer.empty()) {
        throw std::runtime_error(answer);
    }
}

bool AppController::_applyProfileThemeAndHeaders() {
    const auto id = ref().read(providers::currentProfileIdProvider);
    if (!id) {
        return false;
    }
    const List<Profile> profiles = ref().read(providers::profilesProvider);
    auto profile = ProfilesExt::getProfile(profiles, id);
    if (!profile && !profiles.empty()) {
        profile = profiles.vector().front();
    }
    if (!profile) {
        return true;
    }
    if (ref().read(providers::appSettingProvider).applySubscriptionTheme) {
        if (applyServices.resetSubscriptionTheme) {
            applyServices.resetSubscriptionTheme();
        } else {
            profileService().resetSubscriptionTheme();
        }
    }
    if (!profile->providerHeaders.empty()) {
        if (applyServices.applyAllHeaderSettings) {
            applyServices.applyAllHeaderSettings(*profile);
        } else {
            profileService().applyAllHeaderSettings(*profile, false);
        }
    }
    return true;
}

Future<void> AppController::handleChangeProfile() {
    if (applyServices.resetCoreRealignBudget) {
        applyServices.resetCoreRealignBudget();
    } else {
        connectService().resetCoreRealignBudget();
    }
    lastSetupHash.reset();
    ref().read(providers::delayDataSourceProvider.notifier()).setState(providers::DelayMap{});
    const bool hadProfile = _applyProfileThemeAndHeaders();
    if (applyServices.initForegroundCache) {
        applyServices.initForegroundCache();
    } else {
        connectService().initForegroundCache();
    }
    Future<void> applying = applyProfile(false);
    co_await applying;
    ref()
        .read(providers::logsProvider.notifier())
        .setState(std::make_shared<FixedList<Log>>(providers::kMaxLogsAfterProfileChange));
    ref()
        .read(providers::requestsProvider.notifier())
        .setState(
            std::make_shared<FixedList<Connection>>(providers::kMaxRequestsAfterProfileChange));
    if (hadProfile) {
        async::spawn(_refreshGeoFilesOnProfileChange());
    }
}

Future<void> AppController::_refreshGeoFilesOnProfileChange() {
    std::exception_ptr failure;
    try {
        Future<void> refreshing = _updateGeoFilesAfterProfileUpdate(true);
        co_await refreshing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _log("Error updating geo files on profile change: " + errorText(failure));
    }
}

void AppController::applyCurrentProfileThemeOnStartup() {
    if (!ref().read(providers::currentProfileIdProvider) ||
        ref().read(providers::profilesProvider).empty()) {
        return;
    }
    _applyProfileThemeAndHeaders();
}

Future<void> AppController::restartCore() {
    if (applyServices.restartCore) {
        return applyServices.restartCore();
    }
    return connectService().restartCore();
}

Future<void> AppController::_updateGeoFilesAfterProfileUpdate(bool forceUpdate) {
    if (applyServices.updateGeoFilesAfterProfileUpdate) {
        return applyServices.updateGeoFilesAfterProfileUpdate(forceUpdate);
    }
    return profileService().updateGeoFilesAfterProfileUpdate(forceUpdate);
}

}  // namespace vostrel
