// The global state's runtime configuration assembly: gathers what the pure assembly
// (runtime_config.h) needs from the core, the user's script and the application paths.

#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/common/app_path.h"
#include "app/common/print.h"
#include "app/models/json.h"
#include "app/ports/core_api.h"
#include "app/ports/core_errors.h"
#include "app/ports/script_evaluator.h"
#include "app/state/global_state.h"
#include "app/state/runtime_config.h"
#include "platform/async/worker.h"

namespace vostrel {

using async::Future;

// Named (not anonymous): the coroutine frames below hold these.
namespace assembly_worker {

// The assembly's result with the log lines it wrote, handed back from its worker.
struct AssemblyOutcome {
    Json config;
    std::vector<std::string> lines;
    std::exception_ptr failure;
};

AssemblyOutcome assembleLogged(RuntimeConfigInputs inputs) {
    AssemblyOutcome outcome;
    inputs.log = [&outcome](const std::string& line) { outcome.lines.push_back(line); };
    try {
        outcome.config = assembleRuntimeConfig(std::move(inputs));
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    return outcome;
}

// The configuration as the core is sent it, and its snapshot, made on the worker that assembled
// it: the document never has to cross to the main thread to be encoded.
struct SetupOutcome {
    Map<std::string, AnyValue> config;
    std::optional<SetupSnapshot> snapshot;
    std::vector<std::string> lines;
    std::exception_ptr failure;
};

SetupOutcome setupFromMap(Json map) {
    SetupOutcome outcome;
    std::vector<std::pair<std::string, AnyValue>> entries;
    entries.reserve(map.size());
    for (auto& [key, value] : map.items()) {
        entries.emplace_back(key, AnyValue(std::move(value)));
    }
    outcome.config = Map<std::string, AnyValue>(std::move(entries));
    outcome.snapshot.emplace(outcome.config);
    return outcome;
}

SetupOutcome assembleSetup(std::optional<RuntimeConfigInputs> inputs) {
    if (!inputs) {
        return setupFromMap(Json::object());
    }
    AssemblyOutcome assembled = assembleLogged(std::move(*inputs));
    if (assembled.failure) {
        SetupOutcome failed;
        failed.lines = std::move(assembled.lines);
        failed.failure = assembled.failure;
        return failed;
    }
    SetupOutcome outcome = setupFromMap(std::move(assembled.config));
    outcome.lines = std::move(assembled.lines);
    return outcome;
}

}  // namespace assembly_worker

Future<Json> GlobalState::getProfileConfig(std::string profileId) {
    if (deps_.core == nullptr) {
        throw std::logic_error("no core to read the profile's configuration");
    }
    Future<Json> parsing = deps_.core->getConfig(std::move(profileId));
    Json config = co_await std::move(parsing);
    if (!config.is_object()) {
        throw RuntimeConfigError("the profile's configuration is " +
                                 std::string(jsonKindName(config)) + ", not a map");
    }
    // The core reports the rule list under "rule"; above the core it is "rules".
    if (auto rule = config.find("rule"); rule != config.end()) {
        Json rules = std::move(*rule);
        config.erase("rule");
        if (!rules.is_null()) {
            config["rules"] = std::move(rules);
        }
    }
    co_return config;
}

Future<Json> GlobalState::handleEvaluate(Json config) {
    const auto script = ScriptPropsExt::currentScript(this->config().scriptProps);
    if (!script) {
        co_return config;
    }
    if (deps_.scripts == nullptr) {
        throw ScriptEvaluationError("no script evaluator to run the selected script");
    }
    if (config.is_object()) {
        auto providers = config.find("proxy-providers");
        if (providers == config.end() || providers->is_null()) {
            config["proxy-providers"] = Json::object();
        }
    }
    Future<Json> evaluating = deps_.scripts->evaluate(script->content, std::move(config));
    Json result = co_await std::move(evaluating);
    if (!result.is_object()) {
        throw RuntimeConfigError("the script's main returned " + std::string(jsonKindName(result)) +
                                 ", not a configuration map");
    }
    co_return result;
}

Future<std::optional<RuntimeConfigInputs>> GlobalState::assemblyInputs(ClashConfig patch,
                                                                       Future<Json> profileConfig) {
    const auto profile = ConfigExt::currentProfile(config());
    if (!profile) {
        co_return std::nullopt;
    }
    // Taken rather than copied when nobody else shares the configuration's future.
    Future<Json> parsing =
        profileConfig.valid() ? std::move(profileConfig) : getProfileConfig(profile->id);
    Json parsed = co_await std::move(parsing);
    Future<Json> evaluating = handleEvaluate(std::move(parsed));
    Json raw = co_await std::move(evaluating);

    std::map<ProviderFile, std::string> providerPaths;
    for (const auto& file : providerFilesOf(raw)) {
        if (deps_.paths == nullptr) {
            throw std::logic_error("no application paths for the provider cache files");
        }
        Future<std::string> locating =
            deps_.paths->getProvidersFilePath(profile->id, file.kind, file.url);
        std::string path = co_await locating;
        providerPaths.emplace(file, std::move(path));
    }

    const Config& now = config();
    RuntimeConfigInputs inputs;
    inputs.profileConfig = std::move(raw);
    inputs.patch = std::move(patch);
    inputs.routeMode = now.networkProps.routeMode;
    inputs.openLogs = now.appSetting.openLogs;
    inputs.overrideNetworkSettings = now.appSetting.overrideNetworkSettings;
    inputs.overrideDns = now.overrideDns;
    inputs.scriptSelected = ScriptPropsExt::currentScript(now.scriptProps).has_value();
    inputs.secret = apiSecret();
    inputs.profile = *profile;
    inputs.providerPaths = std::move(providerPaths);
    co_return std::optional<RuntimeConfigInputs>(std::move(inputs));
}

Future<Json> GlobalState::patchRawConfig(ClashConfig patch) {
    Future<std::optional<RuntimeConfigInputs>> gathering = assemblyInputs(std::move(patch));
    std::optional<RuntimeConfigInputs> inputs = co_await std::move(gathering);
    if (!inputs) {
        co_return Json::object();
    }
    // Ten thousand proxies take longer than a frame: the assembly runs on a worker, and its log
    // lines come back with its result (those before a failure too).
    Future<assembly_worker::AssemblyOutcome> assembling =
        async::runInBackground(assembly_worker::assembleLogged, std::move(*inputs));
    assembly_worker::AssemblyOutcome outcome = co_await std::move(assembling);
    for (const std::string& line : outcome.lines) {
        deps_.print.log(line);
    }
    if (outcome.failure) {
        std::rethrow_exception(outcome.failure);
    }
    co_return std::move(outcome.config);
}

Future<SetupParams> GlobalState::getSetupParams(ClashConfig patch, Future<Json> profileConfig) {
    Future<std::optional<RuntimeConfigInputs>> gathering =
        assemblyInputs(std::move(patch), std::move(profileConfig));
    // Taken, not copied: the inputs hold the whole profile, and a copy of ten thousand proxies
    // holds the loop for tens of milliseconds.
    std::optional<RuntimeConfigInputs> inputs = co_await std::move(gathering);
    // The worker that assembles the configuration also encodes the snapshot remembered for
    // diagnostics, so the apply waits for one worker and the document stays off the main thread.
    Future<assembly_worker::SetupOutcome> assembling =
        async::runInBackground(assembly_worker::assembleSetup, std::move(inputs));
    assembly_worker::SetupOutcome outcome = co_await std::move(assembling);
    for (const std::string& line : outcome.lines) {
        deps_.print.log(line);
    }
    if (outcome.failure) {
        std::rethrow_exception(outcome.failure);
    }
    SetupParams params;
    params.config = std::move(outcome.config);
    rememberSetupParams(std::move(*outcome.snapshot));
    if (const auto profile = ConfigExt::currentProfile(config())) {
        params.selectedMap = profile->selectedMap;
    }
    params.testUrl = config().appSetting.testUrl;
    co_return params;
}

void GlobalState::rememberSetupParams(SetupSnapshot params) {
    lastSetupParams_ = std::move(params);
    lastSetupTime_ = deps_.clock.now();
}

Future<ClashConfig> GlobalState::syncNetworkSettingsFromProvider(ClashConfig patch,
                                                                 Future<Json> profileConfig) {
    const auto profile = ConfigExt::currentProfile(config());
    if (config().appSetting.overrideNetworkSettings || !profile) {
        co_return patch;
    }
    std::exception_ptr failure;
    try {
        Future<Json> parsing =
            profileConfig.valid() ? profileConfig : getProfileConfig(profile->id);
        Json parsed = co_await parsing;
        Future<Json> evaluating = handleEvaluate(std::move(parsed));
        Json raw = co_await std::move(evaluating);
        co_return networkSettingsFromProfile(raw, patch);
    } catch (...) {
        failure = std::current_exception();
    }
    deps_.print.log("Error syncing network settings from provider: " + errorText(failure));
    co_return patch;
}

std::string GlobalState::errorSentence(const std::string& errorText) const {
    std::optional<std::string> sentence;
    if (deps_.mapError) {
        sentence = deps_.mapError(errorText);
    }
    if (!sentence && deps_.genericErrorMessage) {
        sentence = deps_.genericErrorMessage();
    }
    return sentence.value_or(errorText);
}

CoreState GlobalState::getCoreState() const {
    const Config& now = config();
    CoreState state;
    state.vpnProps = now.vpnProps;
    state.onlyStatisticsProxy = now.appSetting.onlyStatisticsProxy;
    if (const auto profile = ConfigExt::currentProfile(now)) {
        state.currentProfileName = profile->label.value_or(profile->id);
    }
    state.bypassDomain = now.networkProps.bypassDomain;
    return state;
}

}  // namespace vostrel
