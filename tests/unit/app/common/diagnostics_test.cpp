// Diagnostics reports: redaction of configuration and headers, the report text, file names and
// retention in a temporary diag directory.

#include "app/common/diagnostics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using test_support::readFile;
using test_support::TempDir;

// Checks what a diagnostics report discloses and which files it leaves behind. The redaction tests
// plant secrets in configurations and header lists, then compare the replaced values or search the
// output for what was planted. sampleInput() feeds both the text tests and the write tests, with a
// fixed time from localAt() so that names and lines are constant. The write tests let
// writeDiagnostics() work in a temporary directory, where reportName() provides older reports for
// it to prune.
DateTime localAt(int year, int month, int day, int hour, int minute, int second) {
    return DateTime::fromComponents(false, year, month, day, hour, minute, second);
}

// The day is padded to two digits so that the names have one length and sort by date as plain
// strings: 3 gives "diag-20240103-120000.txt".
std::string reportName(int day) {
    return "diag-202401" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "-120000.txt";
}

TEST(DiagnosticsRedaction, SecretKeysAtAnyDepthAndCaseAreReplaced) {
    Json config = Json::parse(R"({
      "secret": "controller-secret",
      "mixed-port": 7890,
      "proxies": [{"name": "a", "Password": "p1", "UUID": {"nested": 1},
                   "ws-opts": {"headers": {"Private-Key": ["k"]}}, "server": "  Example.COM "}],
      "dns": {"server": "8.8.8.8", "nameserver": ["https://dns.example/dns-query?token=abc"]},
      "proxy-providers": {"p": {"header": {"authorization": ["Bearer x"], "cookie": ["c=1"]}}}
    })");
    Json redacted = redactConfigForDiagnostics(config);
    EXPECT_EQ(redacted["secret"], "[REDACTED]");
    EXPECT_EQ(redacted["mixed-port"], 7890);
    const auto& proxy = redacted["proxies"][0];
    EXPECT_EQ(proxy["Password"], "[REDACTED]");
    // The key decides, not the type of its value: the whole object under "UUID" gives way to one
    // string, and so does the array under "Private-Key".
    EXPECT_EQ(proxy["UUID"], "[REDACTED]");
    EXPECT_EQ(proxy["ws-opts"]["headers"]["Private-Key"], "[REDACTED]");
    // The saved value is "  Example.COM ", so it is trimmed and lowered before it is hashed; the
    // same server gets the same token however it is written.
    EXPECT_EQ(proxy["server"], diagnosticsServerToken("example.com"));
    // Outside "proxies" a server keeps its value.
    EXPECT_EQ(redacted["dns"]["server"], "8.8.8.8");
    std::string nameserver = redacted["dns"]["nameserver"][0];
    EXPECT_EQ(nameserver.find("token=abc"), std::string::npos) << nameserver;
    // Key order is kept.
    std::vector<std::string> keys;
    for (const auto& item : redacted.items()) {
        keys.push_back(item.key());
    }
    // This comparison relies on Json being nlohmann's ordered_json; the default json type would
    // sort the keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"secret", "mixed-port", "proxies", "dns",
                                              "proxy-providers"}));
    // Searching the whole dump also covers values that have no check of their own above, such as
    // the authorization and cookie arrays of the provider.
    std::string dumped = redacted.dump();
    for (const char* secret : {"controller-secret", "p1", "Bearer x", "c=1"}) {
        EXPECT_EQ(dumped.find(secret), std::string::npos) << secret;
    }
}

TEST(DiagnosticsRedaction, TransportPathsDnsIdsAndFurtherSecretKeysAreRedacted) {
    // A token in a web-socket path, API keys, protocol parameters, obfuscation passwords and the
    // id of a private DNS resolver reached the report.
    struct Case {
        const char* name;
        Json config;
        Json::json_pointer where;
        Json expected;
    };
    // Wraps the fields as the only proxy, so each row can point at "/proxies/0".
    auto proxy = [](Json fields) { return Json{{"proxies", Json::array({fields})}}; };
    auto dns = [](Json value) { return Json{{"dns", {{"nameserver", Json::array({value})}}}}; };
    const Json::json_pointer server("/dns/nameserver/0");
    // Rows come in pairs of what must go and what must stay. A query is replaced as a whole; a
    // long token in one segment takes the short "/x" after it along, while "/ws" survives. For a
    // private resolver only the identifying part goes, either the first host label or the path,
    // and scheme, provider domain and port stay readable. Public resolvers, addresses and address
    // ranges are left as they are.
    const std::vector<Case> cases = {
        {"token in a path query", proxy({{"ws-opts", {{"path", "/ws?token=SECRET"}}}}),
         Json::json_pointer("/proxies/0/ws-opts/path"), "/ws?[REDACTED]"},
        {"token as a path segment",
         proxy({{"grpc-opts", {{"path", "/0123456789abcdef0123SECRET/x"}}}}),
         Json::json_pointer("/proxies/0/grpc-opts/path"), "/[REDACTED]/[REDACTED]"},
        {"plain path kept", proxy({{"ws-opts", {{"path", "/ws"}}}}),
         Json::json_pointer("/proxies/0/ws-opts/path"), "/ws"},
        {"api key header",
         Json{{"proxy-providers", {{"p", {{"header", {{"X-Api-Key", Json::array({"SECRET"})}}}}}}}},
         Json::json_pointer("/proxy-providers/p/header/X-Api-Key"), "[REDACTED]"},
        {"protocol parameter", proxy({{"protocol-param", "1:SECRET"}}),
         Json::json_pointer("/proxies/0/protocol-param"), "[REDACTED]"},
        {"obfuscation password", proxy({{"obfs", "SECRET"}}), Json::json_pointer("/proxies/0/obfs"),
         "[REDACTED]"},
        {"resolver id in the host", dns("https://abc123.dns.nextdns.io/dns-query"), server,
         "https://[REDACTED].dns.nextdns.io/dns-query"},
        {"resolver id in a TLS host with a port", dns("tls://a1b2c3.dns.nextdns.io:853"), server,
         "tls://[REDACTED].dns.nextdns.io:853"},
        {"resolver id in the path", dns("https://dns.nextdns.io/abc123"), server,
         "https://dns.nextdns.io/[REDACTED]"},
        {"public resolver kept", dns("https://dns.google/dns-query"), server,
         "https://dns.google/dns-query"},
        {"address kept", dns("8.8.8.8"), server, "8.8.8.8"},
        {"resolver in a policy",
         Json{{"dns", {{"nameserver-policy", {{"+.lan", "quic://x9y8z7.d.adguard-dns.com"}}}}}},
         Json::json_pointer("/dns/nameserver-policy/+.lan"), "quic://[REDACTED].d.adguard-dns.com"},
        {"address range kept", Json{{"dns", {{"fake-ip-range", "198.18.0.1/16"}}}},
         Json::json_pointer("/dns/fake-ip-range"), "198.18.0.1/16"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Json redacted = redactConfigForDiagnostics(row.config);
        // at() throws when the pointer leads nowhere, so dropping the key instead of replacing its
        // value would fail as well.
        EXPECT_EQ(redacted.at(row.where), row.expected);
        const std::string dumped = redacted.dump();
        EXPECT_EQ(dumped.find("SECRET"), std::string::npos) << dumped;
        // The second planted marker, used as a resolver id in two rows. The other ids are covered
        // only by the comparison with the expected value.
        EXPECT_EQ(dumped.find("abc123"), std::string::npos) << dumped;
    }
}

TEST(DiagnosticsRedaction, SecretHeaderNamesAreComparedWithoutCase) {
    // "Pumvale-Sub-Id" kept its value because only the lower-case name was looked for.
    DiagnosticsHeaders headers{{"Pumvale-Sub-Id", "SECRET"},
                               {"PUMVALE-SUB-BEACON-KEY", "SECRET"},
                               {"X-Api-Key", "SECRET"},
                               {"Authorization", "Bearer SECRET"},
                               {"Content-Type", "text/plain"}};
    auto redacted = redactHeadersForDiagnostics(headers);
    ASSERT_EQ(redacted.size(), headers.size());
    // Stops before the last header, the one that must keep its value. Names have to come back in
    // their original spelling and order.
    for (std::size_t i = 0; i + 1 < headers.size(); ++i) {
        SCOPED_TRACE(headers[i].first);
        EXPECT_EQ(redacted[i].first, headers[i].first);
        EXPECT_EQ(redacted[i].second, "[REDACTED]");
    }
    EXPECT_EQ(redacted.back().second, "text/plain");
}

// "pumvale-custom-token: <value>" reached diagnostics and reports in the clear.
TEST(DiagnosticsRedaction, HeadersNamedForCredentialsLoseTheirValues) {
    struct Row {
        const char* name;
        bool redacted;
    };
    const Row rows[] = {
        {"pumvale-custom-token", true},  {"X-Access-TOKEN", true},
        {"pumvale-client-secret", true}, {"x-license-key", true},
        {"x-password-hint", true},       {"x-auth-user", true},
        {"proxy-authenticate", true},    {"x-session-id", true},
        {"pumvale-theme", false},        {"announce", false},
    };
    DiagnosticsHeaders headers;
    for (const Row& row : rows) {
        // All headers get the same harmless value, so only the name can decide whether it is
        // replaced.
        headers.emplace_back(row.name, "plain-value-42");
    }
    const auto redacted = redactHeadersForDiagnostics(headers);
    ASSERT_EQ(redacted.size(), headers.size());
    for (std::size_t i = 0; i < headers.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        // The word may stand anywhere in the name and in either case: "auth" is enough in
        // "x-auth-user" and "proxy-authenticate".
        EXPECT_EQ(redacted[i].second, rows[i].redacted ? "[REDACTED]" : "plain-value-42");
    }
    // The text function is given raw headers and redacts them itself, so a caller need not do it
    // first.
    EXPECT_EQ(redactedHeadersText({{"pumvale-custom-token", "abc"}}),
              "pumvale-custom-token: [REDACTED]");
}

TEST(DiagnosticsRedaction, ServerTokenIsStableAndNormalised) {
    std::string token = diagnosticsServerToken("example.com");
    EXPECT_EQ(token, "srv-0caaf2");  // SHA-1 of "example.com" starts 0caaf24a
    // Blanks, a tab and a line feed around the name change nothing, nor does its case.
    EXPECT_EQ(diagnosticsServerToken(" \tEXAMPLE.com\n"), token);
    EXPECT_NE(diagnosticsServerToken("example.org"), token);
}

TEST(DiagnosticsRedaction, HeadersLoseSecretsAndLongHexRuns) {
    // A run of 40 hex digits is replaced and one of 31 is kept, so the limit lies somewhere above
    // 31. Both letters used are hex digits, unlike the "g" put before the run further down.
    std::string hex40(40, 'a');
    std::string hex31(31, 'b');
    DiagnosticsHeaders headers{
        {"pumvale-sub-id", "short"},   {"fallback-url", "https://mirror.example/x"},
        {"x-id", "id=" + hex40 + ";"}, {"x-short", "id=" + hex31},
        {"x-glued", "g" + hex40},      {"profile-web-page-url", "https://example.com/a/b?key=v"},
    };
    auto redacted = redactHeadersForDiagnostics(headers);
    ASSERT_EQ(redacted.size(), headers.size());
    EXPECT_EQ(redacted[0], (std::pair<std::string, std::string>{"pumvale-sub-id", "[REDACTED]"}));
    EXPECT_EQ(redacted[1].second, "[REDACTED]");
    // Only the run itself goes; the text around it, "id=" and the semicolon, stays.
    EXPECT_EQ(redacted[2].second, "id=[REDACTED];");
    EXPECT_EQ(redacted[3].second, "id=" + hex31);
    // Without a word boundary before the run there is no match.
    EXPECT_EQ(redacted[4].second, "g" + hex40);
    // This header keeps its value apart from the secret in the query, whereas "fallback-url" above
    // loses its address entirely.
    EXPECT_EQ(redacted[5].second.find("key=v"), std::string::npos);
    EXPECT_EQ(redactedHeadersText({{"a", "1"}, {"b", "2"}}), "a: 1\nb: 2");
}

TEST(DiagnosticsFiles, PruneKeepsFiveNewestTimestampedReports) {
    // None of these may be counted or deleted. Two come close to a report name: "diag-2024.txt"
    // has no full date, and "diag-20240101-00000.txt" has five time digits instead of six.
    std::vector<std::string> names{"diag-latest.txt", "config-latest.json", "diag-2024.txt",
                                   "diag-20240101-00000.txt", "notes.txt"};
    for (int day = 1; day <= 8; ++day) {
        names.push_back(reportName(day));
    }
    auto pruned = diagFilesToPrune(names);
    // Eight reports less the five newest leave days 1 to 3, oldest first. With two reports, as in
    // the next check, nothing is pruned.
    EXPECT_EQ(pruned, (std::vector<std::string>{reportName(1), reportName(2), reportName(3)}));
    EXPECT_TRUE(diagFilesToPrune({reportName(1), reportName(2), "diag-latest.txt"}).empty());
}

DiagnosticsInput sampleInput() {
    DiagnosticsInput input;
    input.appVersion = "2.0.0+31";
    input.now = localAt(2024, 5, 1, 9, 8, 7);
    // The four members cover each form of a delay: 150 prints as "150 ms", -1 as "timeout", and
    // both zero and a missing value as "-". The second group has neither a selection nor members.
    input.groups = {
        {"Proxy", "Selector", "HK 01", {{"HK 01", 150}, {"JP 01", 0}, {"US 01", -1}, {"SG", {}}}},
        {"Auto", "URLTest", std::nullopt, {}},
    };
    input.headers = {{"pumvale-sub-id", "abc"}, {"subscription-userinfo", "upload=1"}};
    input.profileUrl = "https://sub.example.com/api/v1/client?token=secret123";
    // 150 lines stay below the limit of 300, so the report must hold the first one as well as the
    // last.
    for (int i = 0; i < 150; ++i) {
        input.logs.push_back("12:00:00 [INFO] line " + std::to_string(i));
    }
    input.status.version = input.appVersion;
    input.status.logLevel = "info";
    // The configuration and the setup time stay unset, which is the state the report describes as
    // having no core setup yet.
    return input;
}

TEST(DiagnosticsReport, TextBeforeTheFirstCoreSetup) {
    auto input = sampleInput();
    std::string report = buildDiagnosticsText(input);
    EXPECT_TRUE(
        report.starts_with("=== vostrel diagnostics ===\ntime: 2024-05-01T09:08:07.000\n"
                           "app: 2.0.0+31\nisPlayBuild: false\nisDebug: false\n\n"
                           "--- status ---\n{\n  \"running\": false,\n"))
        << report;
    // Each fragment is searched for on its own, so the order of lines is checked within a fragment
    // but not between them.
    for (const char* expected :
         {"\n--- groups ---\nProxy [Selector] now=HK 01 members=4\n  HK 01: 150 ms\n"
          "  JP 01: -\n  US 01: timeout\n  SG: -\nAuto [URLTest] now=- members=0\n\n",
          "--- subscription headers (redacted) ---\npumvale-sub-id: [REDACTED]\n"
          "subscription-userinfo: upload=1\n\n",
          "\nlastSetupAt: -\n\n--- effective config (redacted) ---\n(no core setup yet)\n\n"
          "--- last 300 logs ---\n12:00:00 [INFO] line 0\n",
          "line 149\n"}) {
        EXPECT_NE(report.find(expected), std::string::npos) << expected << "\n---\n" << report;
    }
    EXPECT_EQ(report.find("secret123"), std::string::npos);
    // The host of the profile address stays readable; only the token must be gone.
    EXPECT_NE(report.find("profileUrl: https://sub.example.com"), std::string::npos);
}

TEST(DiagnosticsReport, KeepsOnlyTheNewest300LogLinesAndRedactsThem) {
    auto input = sampleInput();
    input.logs.clear();
    // Ten lines over the limit: 0 to 9 fall away and 10 to 309 remain.
    for (int i = 0; i < 310; ++i) {
        input.logs.push_back("fetch https://h.example/p/q?token=t" + std::to_string(i));
    }
    std::string report = buildDiagnosticsText(input);
    EXPECT_EQ(report.find("token=t9\n"), std::string::npos);
    EXPECT_EQ(report.find("token="), std::string::npos) << report;
    auto logs = report.substr(report.find("--- last 300 logs ---\n"));
    // 300 log lines and the heading make 301 line feeds. The count holds only while the log
    // section ends the report and its last line is terminated.
    EXPECT_EQ(std::count(logs.begin(), logs.end(), '\n'), 301);
}

TEST(DiagnosticsReport, StatusMapKeysAndCoreLogLevel) {
    DiagnosticsStatus status;
    status.profile = DiagnosticsStatus::Profile{"global", std::nullopt, true,
                                                "https://x.example/sub?token=abc", std::nullopt};
    status.openLogs = true;
    status.logLevel = "debug";
    status.groups = {{"Proxy", "HK"}, {"Auto", std::nullopt}};
    Json map = diagnosticsStatusMap(status);
    std::vector<std::string> keys;
    for (const auto& item : map.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "running", "workMode", "staticCountry", "fullTunnel", "profile",
                        "lastUpdateDate", "router", "developerMode", "openLogs", "logLevel",
                        "coreLogLevel", "version", "isPlayBuild", "isDebug", "groups"}));
    EXPECT_EQ(map["coreLogLevel"], "debug");
    // A group without a selection is written as null, not left out.
    EXPECT_EQ(map["groups"].dump(), R"({"Proxy":"HK","Auto":null})");
    // The profile is one string in the map, not an object, and the address inside it is redacted
    // too.
    EXPECT_EQ(map["profile"].get<std::string>().find("token=abc"), std::string::npos);
    status.logLevel = "warning";
    // With openLogs set, the core level is not always the app's own: "debug" passes through, but
    // "warning" becomes "info".
    EXPECT_EQ(diagnosticsStatusMap(status)["coreLogLevel"], "info");
    status.openLogs = false;
    status.logLevel = "debug";
    // With openLogs off the core level is "error", even though the app's level is "debug".
    EXPECT_EQ(diagnosticsStatusMap(status)["coreLogLevel"], "error");
    // Values that are not set still have their key, with null.
    EXPECT_TRUE(diagnosticsStatusMap(DiagnosticsStatus{})["workMode"].is_null());
}

TEST(DiagnosticsReport, VersionAndLogFormat) {
    EXPECT_EQ(diagnosticsAppVersion("2.0.0", "31"), "2.0.0+31");
    // Without a version the build number is dropped as well, so the result is not "unknown+31".
    EXPECT_EQ(diagnosticsAppVersion(std::nullopt, "31"), "unknown");
    EXPECT_EQ(diagnosticsFormatLog("12:00:00", "warning", "hi"), "12:00:00 [WARNING] hi");
    // Every part is padded with zeros, in the same form that the report file names carry.
    EXPECT_EQ(diagnosticsTimestamp(localAt(2024, 1, 2, 3, 4, 5)), "20240102-030405");
}

class DiagnosticsWrite : public ::testing::Test {
  protected:
    TempDir temp;
    // Built from temp, which must be declared first. The directory is not created here; tests that
    // need it beforehand do so themselves.
    std::string dir = (temp.path() / "support" / "diag").string();
};

TEST_F(DiagnosticsWrite, WritesTheFourFilesAndPrunesOldReports) {
    fs::create_directories(dir);
    for (int day = 1; day <= 7; ++day) {
        std::ofstream(fs::path(dir) / reportName(day)) << "old";
    }
    // A directory named like a report is not a file and is left alone.
    fs::create_directories(fs::path(dir) / "diag-20230101-000000.txt");
    std::ofstream(fs::path(dir) / "diag-latest.txt") << "stale";

    auto input = sampleInput();
    auto result = writeDiagnostics(dir, input);
    // The name comes from input.now, not from the clock: 2024-05-01 09:08:07 gives
    // "20240501-090807".
    EXPECT_EQ(result.path, dir + "/diag-20240501-090807.txt");
    EXPECT_EQ(readFile(result.path), result.report);
    // The stale content written above must be replaced, not appended to.
    EXPECT_EQ(readFile(fs::path(dir) / "diag-latest.txt"), result.report);
    // Without a configuration the file is still written, as an empty object, so it remains valid
    // JSON.
    EXPECT_EQ(readFile(fs::path(dir) / "config-latest.json"), "{}");
    EXPECT_EQ(readFile(fs::path(dir) / "headers-latest.txt"),
              "pumvale-sub-id: [REDACTED]\nsubscription-userinfo: upload=1");
    // The seven old reports and the new one make eight. The new one is the latest, so days 4 to 7
    // stay beside it and the three oldest go.
    for (int day = 1; day <= 3; ++day) {
        EXPECT_FALSE(fs::exists(fs::path(dir) / reportName(day))) << day;
    }
    for (int day = 4; day <= 7; ++day) {
        EXPECT_TRUE(fs::exists(fs::path(dir) / reportName(day))) << day;
    }
    // Its name carries the oldest date of all, so it would be the first to go if directories were
    // treated as reports.
    EXPECT_TRUE(fs::is_directory(fs::path(dir) / "diag-20230101-000000.txt"));
}

TEST_F(DiagnosticsWrite, ConfigFileHoldsTheRedactedConfiguration) {
    auto input = sampleInput();
    // The configuration is shared and const, so redaction has to produce a changed copy and cannot
    // touch the original.
    input.config = std::make_shared<const Json>(
        Json::parse(R"({"proxies":[{"server":"a.example","uuid":"u-1"}],"secret":"s"})"));
    input.lastSetupAt = localAt(2024, 5, 1, 9, 0, 0);
    // The directory does not exist at this point, so the call has to create both missing levels.
    auto result = writeDiagnostics(dir, input);
    std::string config = readFile(fs::path(dir) / "config-latest.json");
    EXPECT_EQ(Json::parse(config)["proxies"][0]["server"], diagnosticsServerToken("a.example"));
    // A line feed and two blanks before the key show that the file is indented, not written on one
    // line.
    EXPECT_NE(config.find("\n  \"proxies\""), std::string::npos) << config;
    for (const auto& text : {config, result.report}) {
        EXPECT_EQ(text.find("u-1"), std::string::npos);
        // Searched with its quotes, because a bare letter "s" would turn up in almost any text.
        EXPECT_EQ(text.find("\"s\""), std::string::npos);
    }
    EXPECT_NE(result.report.find("lastSetupAt: 2024-05-01T09:00:00.000\n"), std::string::npos);
}

TEST_F(DiagnosticsWrite, UnwritableDirectoryFailsWithItsPath) {
    std::ofstream(temp.path() / "file") << "x";
    // A regular file stands where a parent directory is needed, so creating the path fails for
    // root too, and the error reaches the caller as an exception.
    EXPECT_THROW(writeDiagnostics((temp.path() / "file" / "diag").string(), sampleInput()),
                 std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace vostrel
