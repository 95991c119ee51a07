#pragma once
// Diagnostics reports: a plain-text snapshot of the client's state for support, with every
// secret removed. The report is built from values the caller reads from the application state
// (`DiagnosticsInput`); this file decides the text and the redaction, and writes the report with
// its companion files into home/"diag", keeping the five newest timestamped reports.
//
// Pure functions apart from writeDiagnostics; main thread only for writeDiagnostics.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/models/date_time.h"

namespace vostrel {

struct DiagnosticsMember {
    std::string name;
    // Milliseconds; absent or 0 is "not measured", a negative value a time-out.
    std::optional<std::int64_t> delay;
};

struct DiagnosticsGroup {
    std::string name;
    std::string type;
    std::optional<std::string> now;
    std::vector<DiagnosticsMember> members;
};

struct DiagnosticsWriteResult {
    std::string path;
    std::string report;
};

using DiagnosticsHeaders = std::vector<std::pair<std::string, std::string>>;

// What the status section shows, read from the current profile, the settings and the core.
struct DiagnosticsStatus {
    bool running = false;
    struct Profile {
        std::string workMode;
        std::optional<std::string> staticCountry;
        bool fullTunnel = false;
        std::string serviceName;
        std::optional<DateTime> lastUpdateDate;
    };
    std::optional<Profile> profile;
    std::optional<std::string> router;
    bool developerMode = false;
    bool openLogs = false;
    // The configuration patch's log level name ("debug", "info", ...).
    std::string logLevel;
    std::string version;
    // Group name to its selected proxy, in the order shown for the current mode.
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

// Everything one report shows.
struct DiagnosticsInput {
    std::string appVersion;
    // The last runtime configuration built for the core; null before the first set-up.
    std::shared_ptr<const nlohmann::ordered_json> config;
    std::vector<DiagnosticsGroup> groups;
    DiagnosticsHeaders headers;
    std::optional<DateTime> lastSetupAt;
    // Formatted in-app log lines (formatLog), oldest first.
    std::vector<std::string> logs;
    DateTime now;
    std::optional<std::string> profileUrl;
    DiagnosticsStatus status;
};

// The status section as an ordered JSON object with the keys in report order.
nlohmann::ordered_json diagnosticsStatusMap(const DiagnosticsStatus& status);

// Package version + "+" + build number; "unknown" when either is not known yet.
std::string diagnosticsAppVersion(const std::optional<std::string>& version,
                                  const std::optional<std::string>& buildNumber);

// "<time> [<LEVEL>] <payload>".
std::string diagnosticsFormatLog(std::string_view dateTime, std::string_view levelName,
                                 std::string_view payload);

std::string buildDiagnosticsText(const DiagnosticsInput& input);

// Secret keys (any letter case, any depth) become "[REDACTED]"; "server" under the top-level
// "proxies" becomes its server token; every other text passes the URL redaction.
nlohmann::ordered_json redactConfigForDiagnostics(const nlohmann::ordered_json& config);

// The subscription's secret headers, and every header whose name holds "token", "secret", "key",
// "password", "auth" or "session", become "[REDACTED]"; other values pass the URL redaction and
// lose every run of 32 or more hexadecimal digits.
DiagnosticsHeaders redactHeadersForDiagnostics(const DiagnosticsHeaders& headers);

// "srv-" + 6 hexadecimal digits of the SHA-1 of the trimmed, lower-cased address.
std::string diagnosticsServerToken(std::string_view server);

// The timestamped report names to delete so that the five newest remain.
std::vector<std::string> diagFilesToPrune(std::vector<std::string> names);

// Local time as yyyyMMdd-HHmmss.
std::string diagnosticsTimestamp(const DateTime& time);

// The redacted configuration indented by two blanks, or nothing before the first set-up.
std::optional<std::string> redactedConfigJson(const nlohmann::ordered_json* config);
// The redacted headers as "key: value" lines joined by line feeds.
std::string redactedHeadersText(const DiagnosticsHeaders& headers);

// Writes "diag-<timestamp>.txt", "diag-latest.txt", "config-latest.json" and "headers-latest.txt"
// into `diagDir` (created with its parents), each whole and flushed, then deletes the timestamped
// reports beyond the five newest. Throws std::system_error naming the path on any failure; files
// already written stay.
DiagnosticsWriteResult writeDiagnostics(const std::string& diagDir, const DiagnosticsInput& input);

}  // namespace vostrel
