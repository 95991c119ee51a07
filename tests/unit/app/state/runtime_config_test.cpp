// The runtime configuration assembly as a pure function: each setting and profile section in,
// the exact runtime map and log lines out.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/work_mode_patch.h"
#include "app/models/json.h"
#include "app/state/runtime_config.h"

namespace vostrel {
namespace {

// Turns literal JSON text into a Json value, so the tables below can hold inputs and expected
// results as plain text.
Json tree(const char* text) {
    return Json::parse(text);
}

// The network override is off by default, so the port 1234 and the allow-lan value here must reach
// the runtime map unchanged. The enabled DNS section stays as well, while "rules" has to come out
// renamed to "rule".
constexpr const char* kSmallProfile = R"({
  "proxies": [{"name": "a", "type": "ss", "server": "1.2.3.4", "port": 443}],
  "proxy-groups": [{"name": "Proxy", "type": "select", "proxies": ["a"]}],
  "dns": {"enable": true},
  "mixed-port": 1234,
  "allow-lan": true,
  "rules": ["MATCH,Proxy"]
})";

// Holds the result of one run: the runtime map, and the log lines in the order they were emitted.
struct Assembled {
    Json config;
    std::vector<std::string> logs;
};

// Smallest usable inputs: a profile tree, a fixed secret that the output can be compared with, and
// a profile id. Other fields keep their defaults, and a test changes the returned value before
// passing it to assemble.
RuntimeConfigInputs baseInputs(Json profileConfig) {
    RuntimeConfigInputs inputs;
    inputs.profileConfig = std::move(profileConfig);
    inputs.secret = "s3cr3t";
    inputs.profile.id = "p1";
    return inputs;
}

// Replaces inputs.log with a collector, so a log callback set by a test would be lost. The
// callback holds a reference to the local result, which is alive for the whole call. Exceptions
// are not caught here; the wrong-shape test relies on them reaching it.
Assembled assemble(RuntimeConfigInputs inputs) {
    Assembled out;
    inputs.log = [&out](const std::string& line) { out.logs.push_back(line); };
    out.config = assembleRuntimeConfig(std::move(inputs));
    return out;
}

// The one line the small profile's run logs. In the work mode test it is also expected first,
// ahead of the lines from the passes.
const std::string kSocksLine =
    "[SOCKS Protection] Desktop: using configured port, localhost allowed";

// Pins the complete output for default settings. Profile keys come first in the profile's own
// order and the application's keys are appended after them, so the order of the assignments below
// is part of the expectation.
TEST(RuntimeConfig, TheSmallProfileBecomesExactlyThisMapInThisKeyOrder) {
    const ClashConfig defaults;
    // Filled from the ClashConfig defaults rather than written out, so a change to the default
    // hijack list does not break this test.
    Json hijack = Json::array();
    for (const auto& item : defaults.tun.dnsHijack) {
        hijack.push_back(item);
    }
    Json expected = Json::object();
    expected["proxies"] =
        tree(R"([{"name": "a", "type": "ss", "server": "1.2.3.4", "port": 443}])");
    expected["proxy-groups"] = tree(R"([{"name": "Proxy", "type": "select", "proxies": ["a"]}])");
    expected["dns"] = tree(R"({"enable": true})");
    // These two are the profile's values in the profile's position: with the override off the
    // default port 7890 and allow-lan false do not replace them.
    expected["mixed-port"] = 1234;
    expected["allow-lan"] = true;
    expected["external-controller"] = "";
    expected["secret"] = "s3cr3t";
    expected["external-ui"] = "";
    expected["interface-name"] = "";
    expected["external-ui-url"] = "";
    expected["tcp-concurrent"] = true;
    expected["unified-delay"] = true;
    expected["keep-alive-interval"] = 30;
    expected["port"] = 0;
    expected["socks-port"] = 0;
    expected["redir-port"] = 0;
    expected["tproxy-port"] = 0;
    expected["mode"] = "rule";
    expected["log-level"] = "error";
    expected["find-process-mode"] = "strict";
    expected["ipv6"] = true;
    expected["skip-auth-prefixes"] = tree(R"(["127.0.0.1/8", "::1/128"])");
    // Built key by key because the order inside the section counts too. The small profile has no
    // tun section, so these values come from the default patch.
    expected["tun"] = Json::object();
    expected["tun"]["enable"] = true;
    expected["tun"]["device"] = "Vostrel";
    expected["tun"]["dns-hijack"] = hijack;
    expected["tun"]["stack"] = "mixed";
    expected["tun"]["route-address"] = Json::array();
    expected["tun"]["auto-route"] = true;
    expected["geodata-loader"] = "memconservative";
    // Present although the small profile has no such section; assembly creates it to switch the
    // storing of selections off.
    expected["profile"] = tree(R"({"store-selected": false})");
    expected["geox-url"] = Json::object();
    expected["geox-url"]["geoip"] = defaultGeoXUrlGeoip();
    expected["geox-url"]["mmdb"] = defaultGeoXUrlMmdb();
    expected["geox-url"]["asn"] = defaultGeoXUrlAsn();
    expected["geox-url"]["geosite"] = defaultGeoXUrlGeosite();
    expected["hosts"] = Json::object();
    // The profile's "rules" move to "rule", which is written last. Leaving "rules" in place or
    // writing "rule" earlier would change the dumped text.
    expected["rule"] = tree(R"(["MATCH,Proxy"])");

    const Assembled out = assemble(baseInputs(tree(kSmallProfile)));
    // Comparing the dumped texts makes key order count, at the top level and inside the nested
    // sections.
    EXPECT_EQ(out.config.dump(), expected.dump());
    // Whole-list equality: a profile that needs no repair must not add a line beyond this one.
    EXPECT_EQ(out.logs, std::vector<std::string>{kSocksLine});
}

// One row: a profile, the settings, what the runtime map holds afterwards.
struct SettingRow {
    const char* name;
    const char* profile;
    // May be left empty as {} when the profile alone makes the case. The loop tests it before the
    // call, since calling an empty std::function throws std::bad_function_call.
    std::function<void(RuntimeConfigInputs&)> settings;
    // Top-level key -> its exact value; a path "tun.stack" looks one level down.
    std::vector<std::pair<std::string, Json>> expected;
    // Top-level keys that must be missing from the result. They are checked with contains, so a
    // dotted path would not be resolved here. The default lets rows leave the list out.
    std::vector<std::string> absent = {};
};

// Follows a dotted path by recursion: "rule-providers.ads.path" finds "rule-providers", then
// "ads", then "path". A key that itself contains a dot, such as "kept.example", cannot be reached,
// which is why the hosts row compares the whole section. The result points into config and must
// not outlive it; nullptr means a step was missing.
const Json* lookUp(const Json& config, const std::string& path) {
    const auto dot = path.find('.');
    // Without a dot, dot is npos and substr returns the whole path, so the same lookup serves the
    // last step.
    const std::string head = path.substr(0, dot);
    auto found = config.find(head);
    if (found == config.end()) {
        return nullptr;
    }
    if (dot == std::string::npos) {
        return &*found;
    }
    return lookUp(*found, path.substr(dot + 1));
}

// Rows state just the keys they are about; other keys in the result go unchecked. The exact full
// map is covered by the test above.
TEST(RuntimeConfig, EachSettingLandsUnderItsKey) {
    const auto dnsWithSystem = [] {
        Dns dns;
        Json json = dns.toJson();
        json["nameserver"].push_back("system://");
        return json["nameserver"];
    }();
    // The same default list without the extra entry, for the DNS override row. The two
    // expectations differ just by that appended resolver.
    const auto patchNameservers = Dns{}.toJson()["nameserver"];
    const SettingRow rows[] = {
        {"a profile's TUN stack stays while the network override is off",
         R"({"tun": {"stack": "system", "route-address": ["10.0.0.0/8"], "mtu": 1400}})",
         [](RuntimeConfigInputs& in) { in.patch.tun.stack = TunStack::gvisor; },
         {{"tun.stack", "system"},
          {"tun.auto-route", true},
          {"tun.route-address", Json::array()},
          {"tun.mtu", 1400}}},
        {"the application's stack replaces it with the network override on",
         R"({"tun": {"stack": "system"}})",
         [](RuntimeConfigInputs& in) {
             // The row above sets the same stack without the override flag and keeps the profile's
             // "system"; here the flag on the next line lets gvisor through.
             in.patch.tun.stack = TunStack::gvisor;
             in.overrideNetworkSettings = true;
         },
         {{"tun.stack", "gvisor"}, {"tun.auto-route", true}, {"tun.route-address", Json::array()}}},
        {"the TUN switch and device come from the patch",
         R"({"tun": {"enable": true, "device": "utun9"}})",
         [](RuntimeConfigInputs& in) {
             // The override flag stays off here, yet the profile's true and "utun9" still lose:
             // unlike the stack, these two keys do not depend on it.
             in.patch.tun.enable = false;
             in.patch.tun.device = "vt0";
         },
         {{"tun.enable", false}, {"tun.device", "vt0"}}},
        {"a profile's allow-lan wins while the network override is off",
         R"({"allow-lan": true, "ipv6": false})",
         [](RuntimeConfigInputs& in) { in.patch.allowLan = false; },
         {{"allow-lan", true}, {"ipv6", false}, {"mixed-port", 7890}}},
        {"the application's network values win with the override on",
         R"({"allow-lan": true, "ipv6": false, "mixed-port": 1, "find-process-mode": "off"})",
         [](RuntimeConfigInputs& in) {
             // The port is the one patch value set here. The expected allow-lan false, ipv6 true
             // and "strict" are the patch defaults, which also beat the profile once the flag is
             // on.
             in.overrideNetworkSettings = true;
             in.patch.mixedPort = 7777;
         },
         {{"allow-lan", false},
          {"ipv6", true},
          {"mixed-port", 7777},
          {"find-process-mode", "strict"}}},
        {"log level is error whenever logs are off",
         "{}",
         [](RuntimeConfigInputs& in) { in.patch.logLevel = LogLevel::debug; },
         {{"log-level", "error"}}},
        {"with logs on a warning level becomes info",
         "{}",
         [](RuntimeConfigInputs& in) {
             // openLogs decides whether the patch's level counts at all: the row above asks for
             // debug with logs off and still gets "error".
             in.openLogs = true;
             in.patch.logLevel = LogLevel::warning;
         },
         {{"log-level", "info"}}},
        {"with logs on the debug level stays debug",
         "{}",
         [](RuntimeConfigInputs& in) {
             // Together with the row above this shows that the rewrite to "info" applies to
             // warning and leaves debug alone.
             in.openLogs = true;
             in.patch.logLevel = LogLevel::debug;
         },
         {{"log-level", "debug"}}},
        {"controller, secret and mode always come from the application",
         R"({"external-controller": "0.0.0.0:9090", "secret": "theirs", "mode": "global",
             "interface-name": "eth0", "port": 8080})",
         [](RuntimeConfigInputs& in) {
             in.patch.externalController = ExternalControllerStatus::open;
             in.patch.mode = Mode::direct;
         },
         {{"external-controller", "127.0.0.1:9090"},
          {"secret", "s3cr3t"},
          {"mode", "direct"},
          {"interface-name", ""},
          {"port", 0}}},
        {"a profile's own dashboard addresses stay",
         R"({"external-ui": "ui", "external-ui-url": "https://ui.example/x.zip"})",
         {},
         {{"external-ui", "ui"}, {"external-ui-url", "https://ui.example/x.zip"}}},
        {"hosts lists split at commas, blanks and semicolons; single addresses stay texts",
         R"({"hosts": {"kept.example": "9.9.9.9"}})",
         [](RuntimeConfigInputs& in) {
             in.patch.hosts = Map<std::string, std::string>{{"two.example", "1.1.1.1, 2.2.2.2"},
                                                            {"one.example", " 3.3.3.3 "},
                                                            {"none.example", " ,; "}};
         },
         {{"hosts", tree(R"({"kept.example": "9.9.9.9", "two.example": ["1.1.1.1", "2.2.2.2"],
                            "one.example": " 3.3.3.3 ", "none.example": " ,; "})")}}},
        {"a disabled profile DNS gets the application's DNS with the system resolver last",
         R"({"dns": {"enable": false, "nameserver": ["9.9.9.9"]}})",
         {},
         {{"dns.nameserver", dnsWithSystem}, {"dns.listen", "0.0.0.0:1053"}}},
        {"an enabled profile DNS stays without the DNS override",
         R"({"dns": {"enable": true, "nameserver": ["9.9.9.9"]}})",
         {},
         {{"dns", tree(R"({"enable": true, "nameserver": ["9.9.9.9"]})")}}},
        {"the DNS override replaces an enabled profile DNS unchanged",
         R"({"dns": {"enable": true, "nameserver": ["9.9.9.9"]}})",
         [](RuntimeConfigInputs& in) {
             in.overrideDns = true;
             Dns dns;
             dns.nameserverPolicy = Map<std::string, std::string>{{"+.lan", "10.0.0.1;10.0.0.2"},
                                                                  {"+.corp", "10.1.1.1"}};
             in.patch.dns = dns;
         },
         {{"dns.nameserver", patchNameservers},
          {"dns.nameserver-policy",
           tree(R"({"+.lan": ["10.0.0.1", "10.0.0.2"], "+.corp": "10.1.1.1"})")}}},
        {"geodata addresses: the profile's win key by key, other keys are dropped",
         R"({"geox-url": {"mmdb": "https://mirror/mmdb", "asn": null, "extra": "x"}})",
         [](RuntimeConfigInputs& in) { in.patch.geoXUrl.geoip = "https://own/geoip"; },
         {{"geox-url", Json::object({{"geoip", "https://own/geoip"},
                                     {"mmdb", "https://mirror/mmdb"},
                                     {"asn", defaultGeoXUrlAsn()},
                                     {"geosite", defaultGeoXUrlGeosite()}})}}},
        {"the global User-Agent is set from the patch",
         "{}",
         [](RuntimeConfigInputs& in) { in.patch.globalUa = "Vostrel/2"; },
         {{"global-ua", "Vostrel/2"}}},
        {"an unset global User-Agent removes the profile's",
         R"({"global-ua": "theirs"})",
         {},
         {},
         {"global-ua"}},
        {"sniffer ports become texts in order; a ports value that is no list stays",
         R"({"sniffer": {"sniff": {"HTTP": {"ports": [80, "8080-8090", 443]},
                                   "TLS": {"ports": 443}}}})",
         {},
         {{"sniffer.sniff", tree(R"({"HTTP": {"ports": ["80", "8080-8090", "443"]},
                                     "TLS": {"ports": 443}})")}}},
        // Read as signed first, 2^64-1 became "-1".
        {"sniffer ports above the signed range keep their value",
         R"({"sniffer": {"sniff": {"HTTP": {"ports": [18446744073709551615, 9223372036854775808,
                                                      -3]}}}})",
         {},
         {{"sniffer.sniff", tree(R"({"HTTP": {"ports": ["18446744073709551615",
                                                       "9223372036854775808", "-3"]}})")}}},
        {"http providers point at their cache files; others stay",
         R"({"proxy-providers": {"web": {"type": "http", "url": "https://p.example/a"},
                                 "disk": {"type": "file", "path": "./mine.yaml"}},
             "rule-providers": {"ads": {"type": "http", "url": "https://r.example/ads",
                                        "path": "./theirs"}}})",
         [](RuntimeConfigInputs& in) {
             // Cache paths are keyed by kind and URL, not by provider name: "proxies" serves
             // proxy-providers and "rules" serves rule-providers. A path found here is added to
             // "web" and replaces "./theirs" in "ads", while the "disk" provider of type file
             // keeps its own path.
             in.providerPaths = {
                 {ProviderFile{"proxies", "https://p.example/a"}, "/home/p/proxies/aa"},
                 {ProviderFile{"rules", "https://r.example/ads"}, "/home/p/rules/bb"}};
         },
         {{"proxy-providers", tree(R"({"web": {"type": "http", "url": "https://p.example/a",
                                               "path": "/home/p/proxies/aa"},
                                       "disk": {"type": "file", "path": "./mine.yaml"}})")},
          {"rule-providers.ads.path", "/home/p/rules/bb"}}},
        {"a profile section keeps its keys and stops storing selections",
         R"({"profile": {"store-fake-ip": true, "store-selected": true}})",
         {},
         {{"profile", tree(R"({"store-fake-ip": true, "store-selected": false})")}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The profile is in place before the row's settings run, so these adjust complete inputs.
        RuntimeConfigInputs inputs = baseInputs(tree(row.profile));
        if (row.settings) {
            row.settings(inputs);
        }
        const Assembled out = assemble(std::move(inputs));
        for (const auto& [path, value] : row.expected) {
            const Json* found = lookUp(out.config, path);
            // ASSERT rather than EXPECT, because the next line dereferences the pointer. A missing
            // key therefore ends the whole test, and later rows do not run.
            ASSERT_NE(found, nullptr) << path;
            EXPECT_EQ(*found, value) << path;
        }
        for (const auto& key : row.absent) {
            EXPECT_FALSE(out.config.contains(key)) << key;
        }
        // Holds for each row, with or without rules in its profile: the result carries them under
        // "rule".
        EXPECT_FALSE(out.config.contains("rules"));
    }
}

// Checks which rule source wins. In these rows a selected script beats the override, the override
// applies when enabled, and otherwise the profile's rules pass through.
TEST(RuntimeConfig, TheRulesInForceFollowTheOverrideAndTheScript) {
    struct Row {
        const char* name;
        const char* profileRules;  // null: the profile has none
        bool enable;
        // Chooses between putting addedRules in front and replacing the profile's list with
        // overrideRules. It has no effect while enable is false.
        OverrideRuleType type;
        // When true the profile's rules are expected unchanged even with enable set, so added
        // rules are not mixed into a script's result.
        bool script;
        const char* expected;
    };
    const Row rows[] = {
        {"override off: the profile's rules", R"(["DOMAIN,a,DIRECT", "MATCH,Proxy"])", false,
         OverrideRuleType::added, false, R"(["DOMAIN,a,DIRECT", "MATCH,Proxy"])"},
        {"added rules go in front", R"(["MATCH,Proxy"])", true, OverrideRuleType::added, false,
         R"(["DOMAIN,mine,DIRECT", "MATCH,Proxy"])"},
        {"override rules replace the profile's", R"(["MATCH,Proxy"])", true,
         OverrideRuleType::override, false, R"(["DOMAIN,own,REJECT"])"},
        {"a selected script owns the rules", R"(["MATCH,Proxy"])", true, OverrideRuleType::added,
         true, R"(["MATCH,Proxy"])"},
        {"no profile rules: an empty list", nullptr, false, OverrideRuleType::added, false, "[]"},
        {"no profile rules with added rules: just those", nullptr, true, OverrideRuleType::added,
         false, R"(["DOMAIN,mine,DIRECT"])"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json profile = Json::object();
        // A null leaves the key out altogether, which differs from an empty list in the input; the
        // expected output is still a "rule" key holding [].
        if (row.profileRules != nullptr) {
            profile["rules"] = tree(row.profileRules);
        }
        RuntimeConfigInputs inputs = baseInputs(profile);
        inputs.profile.overrideData.enable = row.enable;
        inputs.profile.overrideData.rule.type = row.type;
        // Both lists are filled in each row, so the outcome reveals which was used:
        // "DOMAIN,mine,DIRECT" comes from the added rules and "DOMAIN,own,REJECT" from the
        // override rules. The first Rule argument does not appear in the output.
        inputs.profile.overrideData.rule.addedRules = List<Rule>{Rule{"1", "DOMAIN,mine,DIRECT"}};
        inputs.profile.overrideData.rule.overrideRules = List<Rule>{Rule{"2", "DOMAIN,own,REJECT"}};
        inputs.scriptSelected = row.script;
        const Assembled out = assemble(std::move(inputs));
        EXPECT_EQ(out.config.at("rule"), tree(row.expected));
        EXPECT_FALSE(out.config.contains("rules"));
        // After the loop this holds the last key in the map's order. It must be "rule" even though
        // "rules" was the profile's first key, so the list is appended anew and not renamed in
        // place.
        std::string lastKey;
        for (const auto& item : out.config.items()) {
            lastKey = item.key();
        }
        EXPECT_EQ(lastKey, "rule");
    }
}

// A routing profile for the work mode passes: two nodes with the German flag, one with the French,
// none for IT, a select group listing them, and a final MATCH,DIRECT for full tunnel to redirect.
constexpr const char* kRouted = R"({
  "proxies": [
    {"name": "🇩🇪 Berlin", "server": "de1.example.net", "port": 443},
    {"name": "🇩🇪 Munich", "server": "de2.example.net", "port": 443},
    {"name": "🇫🇷 Paris", "server": "fr1.example.net", "port": 443}
  ],
  "proxy-groups": [
    {"name": "Router", "type": "select", "proxies": ["🇩🇪 Berlin", "🇩🇪 Munich", "🇫🇷 Paris"]}
  ],
  "rules": ["DOMAIN,a.com,Router", "MATCH,DIRECT"]
})";

// Runs the passes through the full assembly, not on their own, so the checks see the finished map
// and the log lines show the passes reporting after the SOCKS line.
TEST(RuntimeConfig, TheWorkModePassesRunLastWithTheirLogLines) {
    struct Row {
        const char* name;
        // Receives the profile tree and the Profile separately, so a row can damage the
        // configuration, choose a mode, or both.
        std::function<void(Json& profileConfig, Profile& profile)> setUp;
        // Just the lines expected after kSocksLine. An empty list means the pass must be silent.
        std::vector<std::string> logs;
        std::function<void(const Json& config)> check;
    };
    const Row rows[] = {
        {"a dangling group member is dropped",
         [](Json& config, Profile&) { config["proxy-groups"][0]["proxies"].push_back("ghost"); },
         {"config: dropped group members the core would reject: Router \u2192 ghost"},
         [](const Json& config) {
             // "ghost" names neither a proxy nor a group, so it goes. The three real members must
             // keep their order.
             EXPECT_EQ(config["proxy-groups"][0]["proxies"],
                       tree(R"(["🇩🇪 Berlin", "🇩🇪 Munich", "🇫🇷 Paris"])"));
         }},
        {"a smart group is demoted to url-test",
         [](Json& config, Profile&) {
             // Spelled "Smart" with a capital, so the match on the type has to ignore case.
             config["proxy-groups"].push_back(
                 tree(R"({"name": "Auto", "type": "Smart", "proxies": ["🇫🇷 Paris"]})"));
         },
         {"config: smart groups demoted to url-test: Auto"},
         [](const Json& config) {
             // Index 1 is the group appended by the setup, after "Router". Besides the new type it
             // receives a tolerance of 100, which the input did not have.
             EXPECT_EQ(config["proxy-groups"][1]["type"], "url-test");
             EXPECT_EQ(config["proxy-groups"][1]["tolerance"], 100);
         }},
        {"country mode without a target logs the country and changes nothing",
         [](Json&, Profile& profile) {
             profile.workMode = WorkMode::country;
             profile.staticCountry = "IT";
         },
         {"country-mode: no target for IT \u2014 patch is a no-op"},
         [](const Json& config) {
             // Compared with a fresh parse of the fixture, so a stray member or an additional
             // group would be noticed.
             EXPECT_EQ(config["proxy-groups"], tree(kRouted)["proxy-groups"]);
         }},
        {"country mode without a country logs null",
         [](Json&, Profile& profile) { profile.workMode = WorkMode::country; },
         {"country-mode: no target for null \u2014 patch is a no-op"},
         [](const Json&) {}},
        {"country mode binds the country's group into the router",
         [](Json&, Profile& profile) {
             // Two nodes carry this flag, so a target exists and nothing is logged, in contrast to
             // the IT row.
             profile.workMode = WorkMode::country;
             profile.staticCountry = "🇩🇪";
         },
         {},
         [](const Json& config) {
             // Both halves are needed: the router must list the new group as a member, and a group
             // of that name must exist at the end of proxy-groups.
             EXPECT_EQ(config["proxy-groups"][0]["proxies"].back(), "Страна 🇩🇪");
             EXPECT_EQ(config["proxy-groups"].back()["name"], "Страна 🇩🇪");
         }},
        {"full tunnel points the catch-all rule at the router",
         [](Json&, Profile& profile) { profile.fullTunnel = true; },
         {},
         [](const Json& config) {
             // Just the catch-all changes, from MATCH,DIRECT to MATCH,Router; the domain rule
             // before it stays. The result is read from "rule", the key the finished map uses.
             EXPECT_EQ(config["rule"], tree(R"(["DOMAIN,a.com,Router", "MATCH,Router"])"));
         }},
        {"smart mode adds the smart group to the router",
         [](Json&, Profile& profile) { profile.workMode = WorkMode::smart; },
         {},
         [](const Json& config) {
             EXPECT_EQ(config["proxy-groups"][0]["proxies"].back(), "Умный");
             EXPECT_EQ(config["proxy-groups"].back()["name"], "Умный");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json profileConfig = tree(kRouted);
        // Starts with an empty tree because the row may still edit the real one. The edited tree
        // is moved in after setUp has run.
        RuntimeConfigInputs inputs = baseInputs(Json());
        row.setUp(profileConfig, inputs.profile);
        inputs.profileConfig = std::move(profileConfig);
        const Assembled out = assemble(std::move(inputs));
        // Exact expected order: the SOCKS line, then the row's own lines. An unexpected or
        // misplaced line fails the comparison.
        std::vector<std::string> expectedLogs{kSocksLine};
        expectedLogs.insert(expectedLogs.end(), row.logs.begin(), row.logs.end());
        EXPECT_EQ(out.logs, expectedLogs);
        row.check(out.config);
    }
}

// Each row gives one section a JSON type it cannot have, and the error must name that section so a
// user can find the fault in the profile.
TEST(RuntimeConfig, ASectionOfTheWrongShapeFailsNamingTheSection) {
    const std::pair<const char*, const char*> rows[] = {
        {R"({"rules": {"a": 1}})", "\"rules\""},
        {R"({"proxy-providers": ["x"]})", "\"proxy-providers\""},
        {R"({"rule-providers": "x"})", "\"rule-providers\""},
        {R"({"tun": true})", "\"tun\""},
        {R"({"hosts": ["a"]})", "\"hosts\""},
        {R"({"dns": "8.8.8.8"})", "\"dns\""},
        {R"({"profile": [1]})", "\"profile\""},
        {R"({"sniffer": {"sniff": ["HTTP"]}})", "\"sniffer.sniff\""},
    };
    for (const auto& [profile, section] : rows) {
        SCOPED_TRACE(profile);
        // A plain try block instead of EXPECT_THROW, because the message is inspected too. An
        // exception of an unrelated type is not caught here and fails the test through the
        // framework.
        try {
            assemble(baseInputs(tree(profile)));
            ADD_FAILURE() << "no error";
        } catch (const RuntimeConfigError& error) {
            // The quotes belong to the searched text, so the section must appear as a complete
            // quoted name. The nested case expects the dotted form "sniffer.sniff".
            EXPECT_NE(std::string(error.what()).find(section), std::string::npos) << error.what();
        }
    }
    // Proxies given as an object are expected to raise ConfigTreeError, not the RuntimeConfigError
    // caught above. Code that handles assembly failures has to allow for both.
    EXPECT_THROW(assemble(baseInputs(tree(R"({"proxies": {"a": 1}, "proxy-groups": []})"))),
                 ConfigTreeError);
    // The profile itself must be an object; a list at the top is refused before any section
    // matters.
    EXPECT_THROW(assemble(baseInputs(tree("[1, 2]"))), RuntimeConfigError);
}

TEST(RuntimeConfig, TheSecretIsOneHexTextPerProcess) {
    // 64 hex digits stand for 32 bytes. The search below accepts lower case only, so upper-case
    // digits would fail. A second call must return the same text, since both ends of a session
    // need one value.
    const std::string& first = apiSecret();
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(apiSecret(), first);
}

TEST(RuntimeConfig, AddressListsSplitOnlyWithTwoOrMorePieces) {
    // Commas, semicolons and blanks separate, and empty pieces are dropped: the leading comma, the
    // doubled semicolon and the trailing comma add nothing, leaving a, b and c.
    EXPECT_EQ(splitAddressList(",a;; b ,c,"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(addressListValue("a , b"), tree(R"(["a", "b"])"));
    // One piece is not a list, so the original text comes back with its blanks, not the trimmed
    // "a". With no pieces, as in ";;", the text is likewise returned as it was.
    EXPECT_EQ(addressListValue(" a "), Json(" a "));
    EXPECT_EQ(addressListValue(";;"), Json(";;"));
}

// The opposite direction to assembly: values from a profile are read into a copy of the
// application's patch. Missing keys and unknown names leave the patch's value, while a value of
// the wrong JSON type throws.
TEST(RuntimeConfig, TheProfilesNetworkSettingsFillThePatch) {
    struct Row {
        const char* name;
        const char* profile;
        bool ipv6;
        bool allowLan;
        std::int64_t mixedPort;
        FindProcessMode findProcessMode;
        TunStack stack;
    };
    const Row rows[] = {
        {"nothing set keeps the patch", "{}", true, false, 7890, FindProcessMode::strict,
         TunStack::mixed},
        {"every value read, names in any case",
         R"({"ipv6": false, "allow-lan": true, "mixed-port": 2080,
             "find-process-mode": "ALWAYS", "tun": {"stack": "GVisor"}})",
         false, true, 2080, FindProcessMode::always, TunStack::gvisor},
        {"unknown names keep the patch's values",
         R"({"find-process-mode": "sometimes", "tun": {"stack": "fast"}})", true, false, 7890,
         FindProcessMode::strict, TunStack::mixed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClashConfig patch;
        // A marker in a field these profiles do not set. It must survive, even in the row whose
        // tun section changes the stack, which shows that the section is not rebuilt from scratch.
        patch.tun.device = "kept";
        const ClashConfig next = networkSettingsFromProfile(tree(row.profile), patch);
        EXPECT_EQ(next.ipv6, row.ipv6);
        EXPECT_EQ(next.allowLan, row.allowLan);
        EXPECT_EQ(next.mixedPort, row.mixedPort);
        EXPECT_EQ(next.findProcessMode, row.findProcessMode);
        EXPECT_EQ(next.tun.stack, row.stack);
        EXPECT_EQ(next.tun.device, "kept");
    }
    // Wrong types are stricter than unknown names: "sometimes" keeps the patch's mode, but the
    // number 2 throws. Nothing is converted either, so 1 is no boolean and "7890" is no port.
    for (const char* wrong :
         {R"({"ipv6": "yes"})", R"({"allow-lan": 1})", R"({"mixed-port": "7890"})",
          R"({"find-process-mode": 2})", R"({"tun": {"stack": 1}})"}) {
        SCOPED_TRACE(wrong);
        EXPECT_THROW(networkSettingsFromProfile(tree(wrong), ClashConfig{}), RuntimeConfigError);
    }
}

}  // namespace
}  // namespace vostrel
