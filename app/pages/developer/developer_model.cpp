/*
 * Turns the application's current state into plain values for the developer page to show, copy or
 * write. diagnosticsInputOf does the bulk of it: it combines the caller's facts with what the
 * providers hold at the moment of the call and copies them into one input. The other functions
 * work from their arguments alone, and each has a defined answer for a missing profile, a missing
 * save path or a path without a slash.
 */
#include "app/pages/developer/developer_model.h"

#include <nlohmann/json.hpp>

#include "app/models/value_json.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "platform/common/enum_table.h"
#include "platform/reactive/reactive.h"

namespace vostrel::pages::developer_page {

std::string adbCommand(const std::string& packageName) {
    return "adb shell am broadcast -p " + packageName + " -a " + packageName +
           ".DEBUG --es cmd help";
}

DiagnosticsHeaders redactedHeadersOf(const std::optional<Profile>& profile) {
    if (!profile) {
        return {};
    }
    DiagnosticsHeaders headers;
    for (const auto& [name, value] : profile->providerHeaders.entries()) {
        headers.emplace_back(name, value);
    }
    return redactHeadersForDiagnostics(headers);
}

DiagnosticsInput diagnosticsInputOf(reactive::Container& ref, const DiagnosticsFacts& facts,
                                    const DateTime& now) {
    DiagnosticsInput input;
    const AppFacts& package = facts.app;
    // An empty version or build number is passed as nullopt, so diagnosticsAppVersion is told that
    // the part is missing. The status block below reuses the result, so this must come first.
    input.appVersion = diagnosticsAppVersion(
        package.version.empty() ? std::nullopt : std::optional<std::string>(package.version),
        package.buildNumber.empty() ? std::nullopt
                                    : std::optional<std::string>(package.buildNumber));
    // The configuration and its time are separate optionals, so the input can carry one without
    // the other.
    if (facts.lastSetup) {
        input.config =
            std::make_shared<const nlohmann::ordered_json>(writeValue(facts.lastSetup->config()));
    }
    if (facts.lastSetupTime) {
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                facts.lastSetupTime->time_since_epoch())
                                .count();
        input.lastSetupAt = DateTime::fromMicroseconds(micros, false);
    }
    for (const Group& group : ref.read(providers::groupsProvider)) {
        DiagnosticsGroup shown;
        shown.name = group.name;
        shown.type = std::string(enumName(group.type));
        shown.now = group.now;
        for (const Proxy& proxy : group.all) {
            shown.members.push_back(DiagnosticsMember{proxy.name, std::nullopt});
        }
        input.groups.push_back(std::move(shown));
    }
    const std::optional<Profile> profile = ref.read(providers::currentProfileProvider);
    if (profile) {
        // Headers and the profile URL are copied as stored: unlike redactedHeadersOf, this
        // function masks nothing itself.
        for (const auto& [name, value] : profile->providerHeaders.entries()) {
            input.headers.emplace_back(name, value);
        }
        input.profileUrl = profile->url;
    }
    const auto logs = ref.read(providers::logsProvider);
    // A null log list counts as empty, because the condition tests logs before it calls size().
    for (std::size_t i = 0; logs && i < logs->size(); ++i) {
        const Log& log = (*logs)[i];
        input.logs.push_back(
            diagnosticsFormatLog(log.dateTime, enumName(log.logLevel), log.payload));
    }
    input.now = now;
    const AppSettingProps settings = ref.read(providers::appSettingProvider);
    // Running means that a run time exists, whatever its value.
    input.status.running = ref.read(providers::runTimeProvider).has_value();
    input.status.developerMode = settings.developerMode;
    input.status.openLogs = settings.openLogs;
    input.status.logLevel =
        std::string(enumName(ref.read(providers::patchClashConfigProvider).logLevel));
    input.status.version = input.appVersion;
    for (const Group& group : ref.read(providers::groupsProvider)) {
        input.status.groups.emplace_back(group.name, group.now);
    }
    return input;
}

std::string suggestedFileName(const std::string& path) {
    // "/tmp/diag/a.txt" gives "a.txt", a path without a slash comes back whole, and one ending in
    // a slash gives an empty string.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string writtenPathForToast(const std::string& reportPath,
                                const std::optional<std::string>& savedPath) {
    return savedPath ? *savedPath : reportPath;
}

}  // namespace vostrel::pages::developer_page
