// Applying a profile to the core: the setup with its skip by setup hash, the live update, the
// group and provider refresh after a setup, and what follows a change of the current profile.

#include "app/controller/profile_apply_pipeline.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/common/app_path.h"
#include "app/common/print.h"
#include "app/common/proxy_pin.h"
#include "app/common/setup_hash.h"
#include "app/common/work_mode_patch.h"
#include "app/environment.h"
#include "app/models/json.h"
#include "app/ports/core_errors.h"
#include "app/ports/dialog_host.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/state/global_state.h"
#include "platform/async/worker.h"
#include "platform/common/memory.h"

namespace vostrel {

using async::Future;

namespace {

// The diagnostic phase of a failed apply: a core boot failure names its own.
std::string applyPhase(const std::exception_ptr& error) {
    // Rethrowing is the way to learn the type behind an exception_ptr. A CoreBootException
    // supplies its own phase; whatever else was thrown, even something not derived from
    // std::exception, ends as "profile-apply". The pointer must not be null, which
    // std::rethrow_exception does not allow.
    try {
        std::rethrow_exception(error);
    } catch (const CoreBootException& boot) {
        return boot.diagnosticPhase();
    } catch (...) {
        return "profile-apply";
    }
}

}  // namespace

// Named (not anonymous): the coroutine frames below hold these.
namespace apply_worker {

// The primary router and the country target of a configuration.
struct CountryBinding {
    std::optional<std::string> router;
    std::optional<std::string> target;
};

// Ten thousand proxies take longer than a frame to walk: this runs on a worker, which reads the
// shared configuration.
CountryBinding countryBindingOf(ConfigDocument config, std::optional<std::string> country) {
    CountryBinding binding;
    binding.router = detectPrimaryRouter(*config);
    binding.target = countryTargetName(*config, country);
    return binding;
}

}  // namespace apply_worker

ProfileApplyPipeline::ProfileApplyPipeline(Deps deps, std::unique_ptr<Ports> ports)
    : deps_(deps), ports_(std::move(ports)) {}

// Revoking the lifeline turns off the debounced callbacks still waiting in the environment and the
// retry in updateGroups, which both outlive this object and would otherwise reach into it.
ProfileApplyPipeline::~ProfileApplyPipeline() {
    lifeline_.revoke();
}

// The former ports are destroyed by this assignment. Steps look ports_ up at each call, so an
// apply that is under way uses the new ones from its next step on.
void ProfileApplyPipeline::replacePorts(std::unique_ptr<Ports> ports) {
    ports_ = std::move(ports);
}

void ProfileApplyPipeline::log(const std::string& line) const {
    deps_.environment.print().log(line);
}

bool ProfileApplyPipeline::homeMounted() const {
    DialogHost* host = deps_.environment.dialogsOrNull();
    if (host == nullptr) {
        return false;
    }
    // The future is only inspected, never awaited: a home that is still being built, or whose
    // building failed, counts as not mounted.
    const Future<void> ready = host->homeReady();
    return ready.isCompleted() && !ready.hasError();
}

// ---- the apply ----

Future<void> ProfileApplyPipeline::applyProfile(bool silence) {
    // The silent path needs no window. The other one runs under the loading indicator, and without
    // a mounted home it returns before anything is applied, skipping the memory release and the IP
    // check below as well.
    if (silence) {
        Future<void> applying = _applyProfile();
        co_await applying;
    } else {
        if (!homeMounted()) {
            co_return;
        }
        Future<bool> running = deps_.environment.dialogs().loadingRun(
            [this] { return _applyProfile(); }, std::nullopt);
        co_await running;
    }
    // The profile, its runtime configuration and the core's replies have been let go by now.
    // Handing the freed pages back walks the heaps for tens of milliseconds: a worker does it
    // while the apply ends.
    mark("memory release");
    // The future is dropped on purpose, so the apply does not wait for the worker.
    static_cast<void>(async::runInBackground(releaseFreedMemory));
    ports_->addCheckIpNumDebounce();
    mark("done");
}

void ProfileApplyPipeline::applyProfileDebounce(bool silence) {
    // The guard ties the delayed call to the lifeline, as it captures this. The spawned coroutine
    // has no one awaiting it, which is why runDebouncedApply catches every failure itself.
    deps_.environment.debouncer().call(FunctionTag::applyProfile, lifeline_.guard([this, silence] {
        async::spawn(runDebouncedApply(silence));
    }));
}

Future<void> ProfileApplyPipeline::runDebouncedApply(bool silence) {
    // C++ forbids co_await inside a catch handler. The exception is therefore carried out of it in
    // this variable, and the dialog is awaited afterwards; the other coroutines here that handle a
    // failure follow the same pattern.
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
    log("[profile] debounced apply failed: " + error);
    const std::string text = deps_.state.errorSentence(error);
    std::exception_ptr dialogFailure;
    try {
        Future<void> showing = ports_->showErrorMessage(text, applyPhase(failure));
        co_await showing;
    } catch (...) {
        // A dialog that cannot be shown is only logged, since nothing further up would receive the
        // exception.
        dialogFailure = std::current_exception();
    }
    if (dialogFailure) {
        log("[profile] debounced apply error dialog failed: " + errorText(dialogFailure));
    }
}

// The file check, the setup and both refreshes run as one unit under the geo file lock.
Future<void> ProfileApplyPipeline::_applyProfile() {
    return withGeoFileLock<void>([this] { return applySteps(); });
}

Future<void> ProfileApplyPipeline::applySteps() {
    mark("1 file check");
    deps_.environment.core().requestGc();
    // A normal return does not mean that a setup was sent: it also ends early on a matching hash
    // or while the core restarts for TUN. Groups and providers are read back in those cases too;
    // an exception skips both.
    Future<void> setup = _setupClashConfig();
    co_await setup;
    mark("7 groups");
    Future<void> groups = updateGroups();
    co_await groups;
    mark("7 providers");
    Future<void> providers = updateProviders();
    co_await providers;
}

// Runs numbered steps whose order matters: the network settings and the TUN state have to be final
// before the hash is taken, and the geodata has to be in place before the core gets the
// configuration. The current profile is read again after waits, because it may have changed
// meanwhile.
Future<void> ProfileApplyPipeline::_setupClashConfig() {
    reactive::Container& ref = deps_.ref;
    // 1. The profile's file.
    if (auto profile = ref.read(providers::currentProfileProvider)) {
        Future<void> checking = ports_->checkAndUpdateProfile(*profile);
        co_await checking;
    }

    // The profile's configuration is asked of the core once for all the steps below that need
    // it (every read is the core parsing the whole file again, ten thousand proxies and all);
    // each step sees its outcome, a failure too. A change of the current profile meanwhile makes
    // it another profile's: then the step reads its own. The steps share the one document, read
    // only; none of them copies it on the main loop.
    Future<ConfigDocument> profileConfig;
    std::string profileConfigId;

    // 2. The network settings.
    mark("2 network settings");
    ClashConfig patch = ref.read(providers::patchClashConfigProvider);
    const AppSettingProps setting = ref.read(providers::appSettingProvider);
    // Without the override, the profile's own network settings replace the user's. The result goes
    // back into the provider, so the settings shown and the configuration hashed below agree.
    if (!setting.overrideNetworkSettings) {
        Future<ClashConfig> syncing = deps_.state.syncNetworkSettingsFromProvider(
            patch, sharedProfileConfig(profileConfig, profileConfigId,
                                       ref.read(providers::currentProfileProvider)));
        patch = co_await syncing;
        ref.read(providers::patchClashConfigProvider.notifier()).setState(patch);
    }

    // 3. The TUN permission.
    mark("3 TUN permission");
    Future<Result<bool>> admitting = ports_->requestAdmin(patch.tun.enable);
    const Result<bool> admitted = co_await admitting;
    if (admitted.type == ResultType::error) {
        // The core is restarting for the TUN device; its init applies the profile again.
        co_return;
    }

    // Read after the permission request, so it reflects its outcome. Only the copy sent to the
    // core takes this value: if the patch asks for TUN but the provider says false, the core gets
    // false while the stored patch keeps true.
    const bool realTun = ref.read(providers::realTunEnableProvider);
    const auto profile = ref.read(providers::currentProfileProvider);

    // The core is always given rule mode. A stored patch with another mode is corrected in the
    // provider too, and one already in rule mode causes no write.
    if (patch.mode != Mode::rule) {
        patch.mode = Mode::rule;
        ref.read(providers::patchClashConfigProvider.notifier()).setState(patch);
    }
    ClashConfig toSend = patch;
    toSend.tun.enable = realTun;
    toSend.mode = Mode::rule;

    // 4. The skip by setup hash.
    mark("4 setup hash");
    Future<std::optional<std::string>> hashing = _computeSetupHash(toSend);
    const std::optional<std::string> hash = co_await hashing;
    // Without a profile there is no hash and the setup always runs. The same holds after a failed
    // setup, which leaves lastSetup_.hash empty: a present value never equals an empty one.
    if (hash && hash == lastSetup_.hash) {
        log("[trace] setup skipped (hash match)");
        co_return;
    }

    // 5. The geodata and the country selection.
    mark("5 geodata");
    Future<bool> needing = ports_->currentProfileNeedsGeodata(
        sharedProfileConfig(profileConfig, profileConfigId, profile));
    const bool needsGeodata = co_await needing;
    Future<void> ensuring = ports_->ensureGeoFilesIfNeeded(needsGeodata);
    co_await ensuring;

    if (profile && profile->workMode == WorkMode::country) {
        mark("5 country reconcile");
        Future<void> reconciling = reconcileCountrySelection(
            *profile, sharedProfileConfig(profileConfig, profileConfigId, profile));
        co_await reconciling;
    }

    // 6. The setup itself. The last step to read the configuration: the pipeline lets go of it,
    // so the worker that assembles takes the document instead of copying it.
    mark("6 assembly");
    Future<ConfigDocument> lastRead = sharedProfileConfig(
        profileConfig, profileConfigId, ref.read(providers::currentProfileProvider));
    profileConfig = Future<ConfigDocument>();
    Future<SetupParams> assembling = deps_.state.getSetupParams(toSend, std::move(lastRead));
    std::optional<SetupParams> params = co_await std::move(assembling);
    // Forgotten before sending and stored again only after success. If hash H is sent and the core
    // answers with an error, the throw below leaves the field empty, so the next apply with H is
    // not skipped.
    lastSetup_.hash.reset();
    mark("6 core setup");
    Future<std::string> sending = deps_.environment.core().setupConfig(*params);
    // The core's encoder holds the runtime configuration now; letting go of it here leaves it to
    // be freed there, off the main loop.
    params.reset();
    const std::string answer = co_await sending;

    mark("6 profile stamp");
    // The file's time is recorded whether or not the core accepted the setup, as the answer is
    // examined only afterwards. With no current profile it stays empty.
    lastSetup_.profileModified.reset();
    if (const auto current = ref.read(providers::currentProfileProvider)) {
        Future<std::string> locating = deps_.environment.paths().getProfilePath(current->id);
        const std::string path = co_await locating;
        lastSetup_.profileModified = readProfileFileStamp(path).lastModifiedMicros;
    }
    // The core reports success as an empty string; other text is the error message and fails the
    // apply.
    if (!answer.empty()) {
        throw std::runtime_error(answer);
    }
    // This is the hash from step 4, not a fresh one. If the profile file changed while the setup
    // ran, the next apply computes a different hash and sends it again.
    lastSetup_.hash = hash;
}

// Caches one document per profile in the caller's variables. A first call for "a" asks the core, a
// second for "a" returns the same future, even a failed one, and a call for "b" replaces both
// variables. Without a profile the result is a Future that is not valid, which the receiver must
// expect.
Future<ConfigDocument> ProfileApplyPipeline::sharedProfileConfig(
    Future<ConfigDocument>& held, std::string& heldId, const std::optional<Profile>& profile) {
    if (!profile) {
        return Future<ConfigDocument>();
    }
    if (!held.valid() || heldId != profile->id) {
        heldId = profile->id;
        held = deps_.state.getProfileDocument(profile->id);
    }
    return held;
}

// Parameters are taken by value because the coroutine frame must own them across its waits, and
// the profile copy is edited here. No failure gets out: the selection stays as it was and the
// setup goes on.
Future<void> ProfileApplyPipeline::reconcileCountrySelection(Profile profile,
                                                             Future<ConfigDocument> parsing) {
    std::exception_ptr failure;
    try {
        ConfigDocument raw = co_await std::move(parsing);
        Future<apply_worker::CountryBinding> walking = async::runInBackground(
            apply_worker::countryBindingOf, std::move(raw), profile.staticCountry);
        const apply_worker::CountryBinding binding = co_await std::move(walking);
        SelectedMap reconciled =
            reconcileCountrySelectedMap(profile.selectedMap, binding.router, binding.target);
        // The profile is written only when the reconciled map differs, so an apply that changes
        // nothing leaves the profiles provider alone.
        if (!(reconciled == profile.selectedMap)) {
            profile.selectedMap = std::move(reconciled);
            deps_.ref.read(providers::profilesProvider.notifier()).setProfile(profile);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log("country-mode: reconcile skipped (" + errorText(failure) + ")");
    }
}

Future<std::optional<std::string>> ProfileApplyPipeline::_computeSetupHash(ClashConfig config) {
    const auto profile = deps_.ref.read(providers::currentProfileProvider);
    if (!profile) {
        co_return std::nullopt;
    }
    Future<std::string> locating = deps_.environment.paths().getProfilePath(profile->id);
    const std::string path = co_await locating;
    const ProfileFileStamp stamp = readProfileFileStamp(path);
    // Taken after the last wait in this function, so the reference is not held across a suspension
    // and all flags read from it describe the same moment.
    const Config& now = deps_.state.config();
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
    // The selected proxies are not among the inputs: a changed selection alone keeps the hash and
    // does not cause a new setup. Anything else that alters the setup has to be added to the
    // flags, or the skip would hide its change.
    co_return vostrel::computeSetupHash(profile->id, stamp, config, profile->overrideData, flags);
}

// ---- 7. reading back ----

Future<void> ProfileApplyPipeline::updateGroups() {
    // Without a current profile there is nothing to ask, and the groups already published stay.
    if (!deps_.ref.read(providers::currentProfileIdProvider)) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        // The retry runs on by itself: once the pipeline is gone (and with it, maybe, the core)
        // it asks nothing more.
        CoreApi* core = &deps_.environment.core();
        // An empty list counts as the core not being ready yet and is asked for again.
        Future<List<Group>> fetching = retry(
            [core, life = lifeline_.watch()] {
                return life.alive() ? core->getProxiesGroups()
                                    : Future<List<Group>>::failed(async::AsyncError(
                                          async::AsyncErrorKind::Abandoned, "apply pipeline gone"));
            },
            [](const List<Group>& groups) { return groups.empty(); });
        List<Group> groups = co_await fetching;
        // Runs before the groups are published, so whoever reacts to the new groups finds a
        // profile whose selections no longer name groups that have gone.
        _forgetStaleSelections(groups);
        deps_.ref.read(providers::groupsProvider.notifier()).setState(groups);
        auto& version = deps_.ref.read(providers::versionProvider.notifier());
        version.setState(version.state() + 1);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log("updateGroups error: " + errorText(failure) + ", keeping old groups");
    }
}

void ProfileApplyPipeline::updateGroupsDebounce() {
    deps_.environment.debouncer().call(FunctionTag::updateGroups,
                                       lifeline_.guard([this] { async::spawn(updateGroups()); }));
}

void ProfileApplyPipeline::_forgetStaleSelections(const List<Group>& groups) {
    auto profile = deps_.ref.read(providers::currentProfileProvider);
    if (!profile) {
        return;
    }
    const auto stale = staleSelectedGroupNames(groups, profile->selectedMap);
    if (stale.empty()) {
        return;
    }
    std::vector<std::pair<std::string, std::string>> kept;
    // Copies the entries that are not stale, in their order. With A to x and B to y selected and B
    // stale, only A to x is left.
    for (const auto& [group, proxy] : profile->selectedMap.entries()) {
        if (std::find(stale.begin(), stale.end(), group) == stale.end()) {
            kept.emplace_back(group, proxy);
        }
    }
    log(fmt::format("[profile] forgot stale selections: {}", fmt::join(stale, ", ")));
    profile->selectedMap = SelectedMap(std::move(kept));
    deps_.ref.read(providers::profilesProvider.notifier()).setProfile(*profile);
}

// Unlike updateGroups, this lets a failure through to the apply. The setup hash is stored by then,
// so a repeated apply with the same inputs skips the setup and only reads groups and providers
// again.
Future<void> ProfileApplyPipeline::updateProviders() {
    Future<List<ExternalProvider>> fetching = deps_.environment.core().getExternalProviders();
    List<ExternalProvider> providers = co_await fetching;
    deps_.ref.read(providers::providersProvider.notifier()).setState(std::move(providers));
}

// ---- the live update ----

Future<void> ProfileApplyPipeline::updateClashConfig() {
    // Happens even when the update is dropped below for want of a mounted home.
    ports_->resetCoreRealignBudget();
    if (!homeMounted()) {
        co_return;
    }
    Future<bool> running =
        deps_.environment.dialogs().loadingRun([this] { return sendUpdateConfig(); }, std::nullopt);
    co_await running;
}

void ProfileApplyPipeline::updateClashConfigDebounce() {
    deps_.environment.debouncer().call(FunctionTag::updateClashConfig, lifeline_.guard([this] {
        async::spawn(updateClashConfig());
    }));
}

Future<void> ProfileApplyPipeline::sendUpdateConfig() {
    // A snapshot from before the permission request; only the TUN flag is refreshed after it. An
    // error result ends the update without sending, as in the setup.
    UpdateParams params = deps_.ref.read(providers::updateParamsProvider);
    Future<Result<bool>> admitting = ports_->requestAdmin(params.tun.enable);
    const Result<bool> admitted = co_await admitting;
    if (admitted.type == ResultType::error) {
        co_return;
    }
    params.tun.enable = deps_.ref.read(providers::realTunEnableProvider);
    Future<std::string> updating = deps_.environment.core().updateConfig(params);
    const std::string answer = co_await updating;
    if (!answer.empty()) {
        throw std::runtime_error(answer);
    }
}

// ---- a change of the current profile ----

bool ProfileApplyPipeline::applyProfileThemeAndHeaders() {
    const auto id = deps_.ref.read(providers::currentProfileIdProvider);
    if (!id) {
        return false;
    }
    const List<Profile> profiles = deps_.ref.read(providers::profilesProvider);
    auto profile = ProfilesExt::getProfile(profiles, id);
    if (!profile && !profiles.empty()) {
        profile = profiles.vector().front();
    }
    if (!profile) {
        return true;
    }
    // The reset precedes the headers, so a profile without any does not keep the theme of the
    // previous one.
    if (deps_.ref.read(providers::appSettingProvider).applySubscriptionTheme) {
        ports_->resetSubscriptionTheme();
    }
    if (!profile->providerHeaders.empty()) {
        ports_->applyAllHeaderSettings(*profile);
    }
    return true;
}

Future<void> ProfileApplyPipeline::handleChangeProfile() {
    ports_->resetCoreRealignBudget();
    // Clearing the hash forces a full setup, even when the new inputs would match the last ones.
    lastSetup_.hash.reset();
    deps_.ref.read(providers::delayDataSourceProvider.notifier()).setState(providers::DelayMap{});
    const bool hadProfile = applyProfileThemeAndHeaders();
    ports_->initForegroundCache();
    Future<void> applying = applyProfile(false);
    co_await applying;
    // Logs and requests are swapped for new lists only after the apply, so entries gathered while
    // it ran go too. If the apply throws, the old lists stay and the geo files are not refreshed.
    deps_.ref.read(providers::logsProvider.notifier())
        .setState(std::make_shared<FixedList<Log>>(providers::kMaxLogsAfterProfileChange));
    deps_.ref.read(providers::requestsProvider.notifier())
        .setState(
            std::make_shared<FixedList<Connection>>(providers::kMaxRequestsAfterProfileChange));
    if (hadProfile) {
        // Spawned, not awaited: the change of profile is complete without it, and the coroutine
        // logs its own failure.
        async::spawn(refreshGeoFilesOnProfileChange());
    }
}

Future<void> ProfileApplyPipeline::refreshGeoFilesOnProfileChange() {
    std::exception_ptr failure;
    try {
        Future<void> refreshing = _updateGeoFilesAfterProfileUpdate(true);
        co_await refreshing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log("Error updating geo files on profile change: " + errorText(failure));
    }
}

void ProfileApplyPipeline::applyCurrentProfileThemeOnStartup() {
    // Both checks are needed: the shared helper falls back to the first profile for an unknown id,
    // but has nothing to apply from an empty list.
    if (!deps_.ref.read(providers::currentProfileIdProvider) ||
        deps_.ref.read(providers::profilesProvider).empty()) {
        return;
    }
    applyProfileThemeAndHeaders();
}

Future<void> ProfileApplyPipeline::restartCore() {
    return ports_->restartCore();
}

Future<void> ProfileApplyPipeline::_updateGeoFilesAfterProfileUpdate(bool forceUpdate) {
    return ports_->updateGeoFilesAfterProfileUpdate(forceUpdate);
}

}  // namespace vostrel
