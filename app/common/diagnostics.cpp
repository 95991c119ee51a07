/*
 * Turns a snapshot of the client's state into a text report and writes it to disk with its
 * companion files. Data runs from the input through the redaction helpers into the report builder;
 * the writer then stores that text twice, beside separate dumps of the configuration and headers
 * made with the same redaction, and prunes old reports. The configuration is walked recursively,
 * and the top-level section is carried down to choose extra rules for servers and DNS addresses.
 * URL redaction comes from the log redaction helpers, and the rules here add to it.
 */
#include "app/common/diagnostics.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/common/app_path.h"
#include "app/common/log_redaction.h"
#include "app/common/string_ext.h"
#include "platform/services/store/atomic_file.h"

namespace vostrel {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kRedacted = "[REDACTED]";
constexpr std::size_t kKeptReports = 5;
// The heading in buildDiagnosticsText spells this number out as plain text, so the two must change
// together.
constexpr std::size_t kReportLogLines = 300;

// Compared lower-cased. "authorization", "cookie" and "x-api-key" carry credentials in the header
// maps of proxy providers and proxies ("header", "headers"); "protocol-param" holds a user and
// password, and "obfs" is a password for some protocols.
constexpr std::array<std::string_view, 22> kSecretConfigKeys{"uuid",
                                                             "password",
                                                             "private-key",
                                                             "pre-shared-key",
                                                             "auth",
                                                             "auth-str",
                                                             "auth_str",
                                                             "obfs-password",
                                                             "psk",
                                                             "token",
                                                             "short-id",
                                                             "public-key",
                                                             "username",
                                                             "secret",
                                                             "authentication",
                                                             "certificate",
                                                             "private-key-passphrase",
                                                             "authorization",
                                                             "cookie",
                                                             "x-api-key",
                                                             "protocol-param",
                                                             "obfs"};

// Whole names, compared with a lower-cased header name, so entries must be written in lower case.
constexpr std::array<std::string_view, 5> kSecretHeaders{"pumvale-sub-mirrors", "pumvale-sub-id",
                                                         "fallback-url", "pumvale-sub-beacon",
                                                         "pumvale-sub-beacon-key"};

// A header whose name holds one of these words carries a credential of the provider's own kind
// ("pumvale-custom-token", "x-session-id", "x-auth-user").
constexpr std::array<std::string_view, 6> kSecretHeaderWords{"token",    "secret", "key",
                                                             "password", "auth",   "session"};

// The caller must lower-case the name first. A word counts anywhere, even inside another word:
// "x-monkey" holds "key" and is redacted, which errs towards hiding too much.
bool isSecretHeaderName(const std::string& lowerName) {
    return std::find(kSecretHeaders.begin(), kSecretHeaders.end(), lowerName) !=
               kSecretHeaders.end() ||
           std::any_of(kSecretHeaderWords.begin(), kSecretHeaderWords.end(),
                       [&lowerName](std::string_view word) {
                           return lowerName.find(word) != std::string::npos;
                       });
}

// The whole key must match after lower-casing: "UUID" is secret, while "uuid-list" is not.
bool isSecretConfigKey(std::string_view key) {
    auto lower = asciiLower(key);
    return std::find(kSecretConfigKeys.begin(), kSecretConfigKeys.end(), lower) !=
           kSecretConfigKeys.end();
}

// Foreign texts (profile names, proxy names) may hold invalid UTF-8; the report keeps the rest.
std::string dumpJson(const Json& value) {
    // The default strict handler would throw on invalid UTF-8 and lose the whole text; this one
    // puts the Unicode replacement character in place of the bad bytes.
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Which top-level section a value lies in: servers are tokens under "proxies", DNS server
// addresses are redacted further under "dns".
enum class Section { Other, Proxies, Dns };

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A transport path ("ws-opts.path" and the like) may carry a token in its segments or query: it
// is redacted as the path of a URL.
std::string redactPathText(const std::string& path) {
    constexpr std::string_view kBase = "http://h";
    std::string url = std::string(kBase) + (path.starts_with('/') ? "" : "/") + path;
    std::string redacted = redactUrls(url);
    // If the redaction touched the borrowed base, the path can no longer be cut out by position,
    // so all of it is replaced.
    if (!redacted.starts_with(kBase)) {
        return std::string(kRedacted);
    }
    std::string rest = redacted.substr(kBase.size());
    return path.starts_with('/') ? rest : rest.substr(1);
}

// A DNS server address, already URL-redacted: a private resolver's id in the first label of a
// longer host name ("abc123.dns.example") or in any path segment but "dns-query" becomes the
// marker.
std::string redactDnsAddress(const std::string& address) {
    std::size_t hostStart = address.find("://");
    hostStart = hostStart == std::string::npos ? 0 : hostStart + 3;
    std::size_t hostEnd = std::min(address.find_first_of(":/?#", hostStart), address.size());
    std::string host = address.substr(hostStart, hostEnd - hostStart);
    std::string out = address.substr(0, hostStart);
    const std::size_t firstDot = host.find('.');
    // Two dots are needed: "dns9.example" keeps its first label, as that label is the provider's
    // own name.
    const bool longName =
        firstDot != std::string::npos && host.find('.', firstDot + 1) != std::string::npos;
    const bool numeric =
        std::all_of(host.begin(), host.end(), [](char c) { return isDigit(c) || c == '.'; });
    std::string_view first = std::string_view(host).substr(0, firstDot);
    if (longName && !numeric && std::any_of(first.begin(), first.end(), isDigit)) {
        out += std::string(kRedacted) + host.substr(firstDot);
    } else {
        out += host;
    }
    std::size_t pathStart = std::min(address.find('/', hostEnd), address.size());
    out += address.substr(hostEnd, pathStart - hostEnd);  // the port
    std::size_t pathEnd = std::min(address.find_first_of("?#", pathStart), address.size());
    std::string_view path = std::string_view(address).substr(pathStart, pathEnd - pathStart);
    // At the start of each pass `at` rests on a slash, because the path is either empty or begins
    // with one, and `next` is the following slash or the end. "/dns-query/ab12" becomes
    // "/dns-query/[REDACTED]".
    for (std::size_t at = 0; at < path.size();) {
        std::size_t next = std::min(path.find('/', at + 1), path.size());
        std::string_view segment = path.substr(at + 1, next - at - 1);
        out += '/';
        // Empty segments stay empty, so a doubled or trailing slash does not gain a marker.
        out += (segment.empty() || segment == "dns-query" || segment == kRedacted)
                   ? std::string(segment)
                   : std::string(kRedacted);
        at = next;
    }
    // The query and fragment are copied as they came, since the URL redaction has already run on
    // them.
    out += address.substr(pathEnd);
    return out;
}

// Declared ahead because redactEntry and redactValue call each other while walking the tree.
Json redactValue(const Json& value, Section section);

Json redactEntry(const std::string& key, const Json& value, Section section) {
    // This test comes first and ignores the value's type, so a whole list or object under a secret
    // key such as "authentication" is replaced at once and never walked into.
    if (isSecretConfigKey(key)) {
        return std::string(kRedacted);
    }
    // Applies at any depth below the top-level "proxies", because the section is passed down
    // unchanged. The token still shows which proxies share a server.
    if (section == Section::Proxies && key == "server" && value.is_string()) {
        return diagnosticsServerToken(value.get_ref<const std::string&>());
    }
    // Not tied to a section: a local file path under a "path" key goes through the same rule.
    if (asciiLower(key) == "path" && value.is_string()) {
        return redactPathText(value.get_ref<const std::string&>());
    }
    return redactValue(value, section);
}

// Builds a redacted copy and leaves the input as it is. Object members go through redactEntry for
// the rules of their key; array elements have no key and come straight back here with the same
// section. Numbers, booleans and null are returned unchanged.
Json redactValue(const Json& value, Section section) {
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, member] : value.items()) {
            out[key] = redactEntry(key, member, section);
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& element : value) {
            out.push_back(redactValue(element, section));
        }
        return out;
    }
    if (value.is_string()) {
        std::string text = redactUrls(value.get_ref<const std::string&>());
        return section == Section::Dns && text.find("://") != std::string::npos
                   ? redactDnsAddress(text)
                   : text;
    }
    return value;
}

bool isWordChar(char c) {
    // The cast matters: where char is signed, bytes above 127 are negative, and isalnum is
    // undefined for such values.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Every maximal run of 32 or more hexadecimal digits with a word boundary on both sides (what
// "\b[0-9a-fA-F]{32,}\b" matches) becomes the marker.
std::string redactBareHexKeys(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool boundaryBefore = i == 0 || !isWordChar(text[i - 1]);
        std::size_t end = i;
        // Takes all hexadecimal digits from i on. Both branches for a non-empty run then move i to
        // its end, so no pass starts in the middle of a run and the scan stays linear.
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])) != 0) {
            ++end;
        }
        bool boundaryAfter = end == text.size() || !isWordChar(text[end]);
        // 32 digits between blanks are replaced and 31 are kept. 32 digits followed by "z" are
        // kept too, as they are part of a longer word.
        if (end > i && boundaryBefore && boundaryAfter && end - i >= 32) {
            out += kRedacted;
            i = end;
        } else if (end > i) {
            out.append(text.substr(i, end - i));
            i = end;
        } else {
            out += text[i++];
        }
    }
    return out;
}

bool isTimestampedReport(std::string_view name) {
    // ^diag-\d{8}-\d{6}\.txt$
    constexpr std::string_view shape = "diag-########-######.txt";
    // Besides rejecting other names early, equal lengths make name[i] valid for every position of
    // the shape. "diag-latest.txt" fails here and so is never listed for deletion.
    if (name.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        bool ok = shape[i] == '#' ? std::isdigit(static_cast<unsigned char>(name[i])) != 0
                                  : name[i] == shape[i];
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string delayText(const std::optional<std::int64_t>& delay) {
    if (!delay || *delay == 0) {
        return "-";
    }
    if (*delay < 0) {
        return "timeout";
    }
    return fmt::format("{} ms", *delay);
}

// Absence is written as JSON null, so the key still shows in the report.
Json optionalText(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

}  // namespace

Json diagnosticsStatusMap(const DiagnosticsStatus& status) {
    const auto& profile = status.profile;
    Json groups = Json::object();
    for (const auto& [name, now] : status.groups) {
        // A repeated group name keeps its first position and takes the last value.
        groups[name] = optionalText(now);
    }
    // With logs closed the level is "error" whatever the setting. With logs open only "debug"
    // passes through, so a setting of "warning" gives "info".
    std::string coreLogLevel = !status.openLogs             ? "error"
                               : status.logLevel == "debug" ? "debug"
                                                            : "info";
    Json map = Json::object();
    map["running"] = status.running;
    map["workMode"] = profile ? Json(profile->workMode) : Json(nullptr);
    map["staticCountry"] = profile ? optionalText(profile->staticCountry) : Json(nullptr);
    map["fullTunnel"] = profile ? Json(profile->fullTunnel) : Json(nullptr);
    // The profile name is foreign text that may hold a link, so it is redacted in the map itself,
    // for any caller that uses the map directly.
    map["profile"] = profile ? Json(redactUrls(profile->serviceName)) : Json(nullptr);
    map["lastUpdateDate"] = profile && profile->lastUpdateDate
                                ? Json(profile->lastUpdateDate->toLocal().toIso8601String())
                                : Json(nullptr);
    map["router"] = optionalText(status.router);
    map["developerMode"] = status.developerMode;
    map["openLogs"] = status.openLogs;
    map["logLevel"] = status.logLevel;
    map["coreLogLevel"] = coreLogLevel;
    map["version"] = status.version;
    map["isPlayBuild"] = false;
    map["isDebug"] = false;
    map["groups"] = std::move(groups);
    return map;
}

std::string diagnosticsAppVersion(const std::optional<std::string>& version,
                                  const std::optional<std::string>& buildNumber) {
    if (!version || !buildNumber) {
        return "unknown";
    }
    return *version + "+" + *buildNumber;
}

std::string diagnosticsFormatLog(std::string_view dateTime, std::string_view levelName,
                                 std::string_view payload) {
    std::string level(levelName);
    std::transform(level.begin(), level.end(), level.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return fmt::format("{} [{}] {}", dateTime, level, payload);
}

std::string buildDiagnosticsText(const DiagnosticsInput& input) {
    std::string out;
    // Adds text as it stands, so it is meant for fixed words, times, the version and values that
    // are already redacted. Anything else goes through redactedLine.
    auto line = [&out](std::string_view text) {
        out.append(text);
        out += '\n';
    };
    auto redactedLine = [&line](std::string_view text) { line(redactUrls(text)); };

    line("=== vostrel diagnostics ===");
    line("time: " + input.now.toLocal().toIso8601String());
    line("app: " + input.appVersion);
    line("isPlayBuild: false");
    line("isDebug: false");
    line("");
    line("--- status ---");
    // Group names, selected proxies and the router enter the map unredacted, so the finished JSON
    // text is redacted as a whole.
    redactedLine(dumpJson(diagnosticsStatusMap(input.status)));
    line("");
    line("--- groups ---");
    if (input.groups.empty()) {
        line("(none)");
    }
    for (const auto& group : input.groups) {
        redactedLine(fmt::format("{} [{}] now={} members={}", group.name, group.type,
                                 group.now.value_or("-"), group.members.size()));
        for (const auto& member : group.members) {
            redactedLine(fmt::format("  {}: {}", member.name, delayText(member.delay)));
        }
    }
    line("");
    line("--- subscription headers (redacted) ---");
    auto headers = redactHeadersForDiagnostics(input.headers);
    if (headers.empty()) {
        line("(none)");
    }
    for (const auto& [key, value] : headers) {
        line(key + ": " + value);
    }
    line("");
    line("profileUrl: " + (input.profileUrl ? redactUrls(*input.profileUrl) : "-"));
    line("lastSetupAt: " +
         (input.lastSetupAt ? input.lastSetupAt->toLocal().toIso8601String() : "-"));
    line("");
    line("--- effective config (redacted) ---");
    // A null configuration yields nothing from redactedConfigJson, and the placeholder takes its
    // place.
    line(redactedConfigJson(input.config.get()).value_or("(no core setup yet)"));
    line("");
    line("--- last 300 logs ---");
    // The comparison keeps the unsigned subtraction from wrapping round. 120 lines start at 0; 450
    // lines start at 150, which leaves the newest 300.
    std::size_t first =
        input.logs.size() > kReportLogLines ? input.logs.size() - kReportLogLines : 0;
    for (std::size_t i = first; i < input.logs.size(); ++i) {
        redactedLine(input.logs[i]);
    }
    return out;
}

Json redactConfigForDiagnostics(const Json& config) {
    if (!config.is_object()) {
        return redactValue(config, Section::Other);
    }
    Json out = Json::object();
    for (const auto& [key, value] : config.items()) {
        // Sections are set at the top level only and are compared with letter case. A "dns" key
        // deeper inside another section keeps that section's rules.
        Section section = key == "proxies" ? Section::Proxies
                          : key == "dns"   ? Section::Dns
                                           : Section::Other;
        out[key] = redactEntry(key, value, section);
    }
    return out;
}

// Order, repeated headers and the original spelling of the names are kept; lower-casing serves the
// comparison alone.
DiagnosticsHeaders redactHeadersForDiagnostics(const DiagnosticsHeaders& headers) {
    DiagnosticsHeaders out;
    out.reserve(headers.size());
    for (const auto& [key, value] : headers) {
        // Header names are compared without letter case, as HTTP does.
        const std::string name = asciiLower(key);
        // Both lists are needed: "cookie", for instance, stands only among the configuration keys
        // and holds none of the secret words.
        const bool secret = isSecretHeaderName(name) || isSecretConfigKey(name);
        out.emplace_back(key,
                         secret ? std::string(kRedacted) : redactBareHexKeys(redactUrls(value)));
    }
    return out;
}

// Trimming and lower-casing first give " Example.COM" and "example.com" the same token. Six digits
// allow about 16.7 million values, so two servers can share one, though rarely.
std::string diagnosticsServerToken(std::string_view server) {
    return "srv-" + sha1Hex(asciiLower(trimAscii(server))).substr(0, 6);
}

std::vector<std::string> diagFilesToPrune(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& name) { return !isTimestampedReport(name); });
    // The names have a fixed width and run from year to second, so text order is time order and
    // the newest stand last.
    std::sort(names.begin(), names.end());
    if (names.size() <= kKeptReports) {
        return {};
    }
    // Cutting the tail drops the names to keep from the list: of 8 reports, 8 - 5 = 3 remain, the
    // three oldest.
    names.resize(names.size() - kKeptReports);
    return names;
}

std::string diagnosticsTimestamp(const DateTime& time) {
    // Integer division rounds towards zero, so one second is taken off for times before 1970 with
    // a millisecond part: -1500 gives -1 - 1 = -2, the second in which that moment lies.
    std::time_t seconds = static_cast<std::time_t>(time.millisecondsSinceEpoch() / 1000 -
                                                   (time.millisecondsSinceEpoch() % 1000 < 0));
    std::tm fields{};
    localtime_r(&seconds, &fields);
    // tm_year counts from 1900 and tm_mon from 0. The zero padding gives the fixed width that
    // isTimestampedReport and the sorting in diagFilesToPrune rely on.
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", fields.tm_year + 1900, fields.tm_mon + 1,
                       fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
}

std::optional<std::string> redactedConfigJson(const Json* config) {
    if (config == nullptr) {
        return std::nullopt;
    }
    return dumpJson(redactConfigForDiagnostics(*config));
}

std::string redactedHeadersText(const DiagnosticsHeaders& headers) {
    std::string out;
    for (const auto& [key, value] : redactHeadersForDiagnostics(headers)) {
        // The line feed goes before every line but the first, so the text has none at its end and
        // no headers give an empty text.
        if (!out.empty()) {
            out += '\n';
        }
        out += key + ": " + value;
    }
    return out;
}

DiagnosticsWriteResult writeDiagnostics(const std::string& diagDir, const DiagnosticsInput& input) {
    namespace fs = std::filesystem;
    fs::create_directories(diagDir);
    // Built once, so the timestamped file, the latest copy and the returned text are the same.
    std::string report = buildDiagnosticsText(input);
    // The name is exact to the second, so two calls within one second share it.
    std::string name = "diag-" + diagnosticsTimestamp(input.now) + ".txt";
    std::string path = joinPath(diagDir, name);
    services::writeFileAtomically(path, report);
    services::writeFileAtomically(joinPath(diagDir, "diag-latest.txt"), report);
    // Written even before the first set-up, as an empty object: the file stays valid JSON and no
    // older configuration is left beside the new report.
    services::writeFileAtomically(joinPath(diagDir, "config-latest.json"),
                                  redactedConfigJson(input.config.get()).value_or("{}"));
    services::writeFileAtomically(joinPath(diagDir, "headers-latest.txt"),
                                  redactedHeadersText(input.headers));

    // Listed after the writes, so the new report counts among those kept. Names are gathered
    // before anything is removed, because a directory iterator may or may not notice changes made
    // while it runs.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(diagDir)) {
        if (entry.is_regular_file()) {
            names.push_back(entry.path().filename().string());
        }
    }
    for (const auto& stale : diagFilesToPrune(std::move(names))) {
        fs::remove(fs::path(diagDir) / stale);
    }
    return {std::move(path), std::move(report)};
}

}  // namespace vostrel
