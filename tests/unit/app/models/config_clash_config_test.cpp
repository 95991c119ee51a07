// The core configuration patch: its kebab-case form, the enumeration fallbacks, the tolerant tun
// and geox-url members, proxy-group definitions under the core's type names, and the TUN section
// that is really sent.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/models/clash_config.h"
#include "app/models/value_json.h"

namespace vostrel {
namespace {

// Reads stored core configuration patches and checks which faults are absorbed and which throw. An
// unknown enumeration name falls back to a fixed value, a fault inside the tun or geox-url object
// resets that member alone, and a member of the wrong JSON kind fails the whole read. Proxy groups
// are stricter, since an unknown type fails the patch around them. Most tests go through read(),
// and several write the result and read it again to show that nothing is lost. This helper returns
// keys in document order, so comparisons also pin the order of writing.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// Parses the text and reads it as a patch. A ModelError from the reader passes through, which the
// failing cases rely on.
ClashConfig read(const char* stored) {
    return ClashConfig::fromJson(Json::parse(stored));
}

TEST(ClashConfigTest, EmptyObjectReadsAsTheDefaultPatch) {
    EXPECT_EQ(read("{}"), ClashConfig{});
    Json json = ClashConfig{}.toJson();
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"mixed-port",
                                                      "socks-port",
                                                      "port",
                                                      "redir-port",
                                                      "tproxy-port",
                                                      "mode",
                                                      "allow-lan",
                                                      "log-level",
                                                      "ipv6",
                                                      "find-process-mode",
                                                      "keep-alive-interval",
                                                      "unified-delay",
                                                      "tcp-concurrent",
                                                      "tun",
                                                      "dns",
                                                      "geox-url",
                                                      "geodata-loader",
                                                      "proxy-groups",
                                                      "rule",
                                                      "global-ua",
                                                      "external-controller",
                                                      "hosts"}));
    EXPECT_EQ(keysOf(json["tun"]),
              (std::vector<std::string>{"enable", "device", "auto-route", "stack", "dns-hijack",
                                        "route-address"}));
    EXPECT_EQ(keysOf(json["geox-url"]),
              (std::vector<std::string>{"mmdb", "asn", "geoip", "geosite"}));
    // An unset user agent is written as null and its key is kept, so the set of keys does not
    // depend on the values.
    EXPECT_TRUE(json["global-ua"].is_null());
    EXPECT_EQ(json["find-process-mode"], "strict");
    EXPECT_EQ(json["geodata-loader"], "memconservative");
    EXPECT_TRUE(ClashConfig{}.toString().starts_with("ClashConfig(mixedPort: 7890, "));
}

TEST(ClashConfigTest, GeodataDefaultsPointAtTheFourFiles) {
    GeoXUrl urls;
    // Pairs each member with its own file name, so two swapped defaults would be noticed. Only the
    // scheme and the ending are fixed, which leaves the host free to change.
    const std::pair<const std::string*, const char*> files[] = {
        {&urls.mmdb, "/geoip.metadb"},
        {&urls.asn, "/GeoLite2-ASN.mmdb"},
        {&urls.geoip, "/geoip.dat"},
        {&urls.geosite, "/geosite.dat"},
    };
    for (const auto& [url, file] : files) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(url->starts_with("https://"));
        EXPECT_TRUE(url->ends_with(file));
    }
}

TEST(ClashConfigTest, EnumerationKeysFallBack) {
    struct Row {
        const char* name;
        const char* stored;
        FindProcessMode findProcessMode;
        Mode mode;
        LogLevel logLevel;
        ExternalControllerStatus controller;
    };
    const auto strict = FindProcessMode::strict;
    const auto close = ExternalControllerStatus::close;
    // For the process mode, absent and unreadable differ: a missing key gives strict, while
    // "sometimes" or 2 gives always. Mode and log level fall back to rule and error, the same as
    // their defaults, and names must match in case. The controller opens only for the exact
    // loopback address and port.
    const Row rows[] = {
        {"absent", "{}", strict, Mode::rule, LogLevel::error, close},
        {"unknown process mode reads always", R"({"find-process-mode":"sometimes"})",
         FindProcessMode::always, Mode::rule, LogLevel::error, close},
        {"process mode that is no text", R"({"find-process-mode":2})", FindProcessMode::always,
         Mode::rule, LogLevel::error, close},
        {"known names", R"({"find-process-mode":"off","mode":"global","log-level":"debug"})",
         FindProcessMode::off, Mode::global, LogLevel::debug, close},
        {"case differs", R"({"mode":"Global","log-level":"DEBUG"})", strict, Mode::rule,
         LogLevel::error, close},
        {"log level as a number", R"({"log-level":1})", strict, Mode::rule, LogLevel::error, close},
        {"controller on", R"({"external-controller":"127.0.0.1:9090"})", strict, Mode::rule,
         LogLevel::error, ExternalControllerStatus::open},
        {"controller on another address", R"({"external-controller":"0.0.0.0:9090"})", strict,
         Mode::rule, LogLevel::error, close},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClashConfig patch = read(row.stored);
        EXPECT_EQ(patch.findProcessMode, row.findProcessMode);
        EXPECT_EQ(patch.mode, row.mode);
        EXPECT_EQ(patch.logLevel, row.logLevel);
        EXPECT_EQ(patch.externalController, row.controller);
    }
}

TEST(ClashConfigTest, ControllerIsWrittenByItsAddress) {
    ClashConfig patch;
    EXPECT_EQ(patch.toJson()["external-controller"], "");
    patch.externalController = ExternalControllerStatus::open;
    EXPECT_EQ(patch.toJson()["external-controller"], "127.0.0.1:9090");
    // Writing and reading must agree on the address text, or an open controller would come back
    // closed.
    EXPECT_EQ(ClashConfig::fromJson(patch.toJson()), patch);
}

TEST(ClashConfigTest, PortsAreCutToWholeNumbersButNeverConvertedFromText) {
    EXPECT_EQ(read(R"({"mixed-port":7890.9,"socks-port":-1.5})").mixedPort, 7890);
    // The cut goes toward zero: -1.5 becomes -1, where rounding down would give -2.
    EXPECT_EQ(read(R"({"socks-port":-1.5})").socksPort, -1);
    // 70000 is above the highest port number, 65535, and is kept as it is: the reader does no
    // range check.
    EXPECT_EQ(read(R"({"redir-port":70000})").redirPort, 70000);
    EXPECT_THROW(read(R"({"mixed-port":"7890"})"), ModelError);
}

TEST(ClashConfigTest, ABrokenTunOrGeodataObjectGivesThatWholeMemberItsDefault) {
    ClashConfig brokenTun = read(R"({"mixed-port":1234,
        "tun":{"enable":"yes","device":"utun9","stack":"gvisor"},
        "geox-url":{"mmdb":"https://m"}})");
    // The bad "enable" discards the whole tun object, so the valid device "utun9" is lost as well
    // and the default name returns. The damage stops there: the port and the geodata address from
    // the same patch are kept.
    EXPECT_EQ(brokenTun.tun, Tun{});
    EXPECT_EQ(brokenTun.tun.device, "Vostrel");
    EXPECT_EQ(brokenTun.tun.dnsHijack.vector(), std::vector<std::string>{"any:53"});
    EXPECT_EQ(brokenTun.mixedPort, 1234);
    EXPECT_EQ(brokenTun.geoXUrl.mmdb, "https://m");

    ClashConfig unknownStack = read(
        R"({"tun":{"enable":false,"device":"utun9","stack":"lwip","route-address":["0.0.0.0/1"]}})");
    // An unknown stack name is not a fault of the object. It alone becomes mixed, and the other
    // stored tun members survive.
    EXPECT_EQ(unknownStack.tun.stack, TunStack::mixed);
    EXPECT_FALSE(unknownStack.tun.enable);
    EXPECT_EQ(unknownStack.tun.device, "utun9");
    EXPECT_EQ(unknownStack.tun.routeAddress.vector(), std::vector<std::string>{"0.0.0.0/1"});

    ClashConfig brokenGeo = read(R"({"geox-url":{"mmdb":5,"asn":"https://a","geoip":"https://g",
        "geosite":"https://s"}})");
    // A number for mmdb also drops the three valid addresses, so the member never mixes stored and
    // default addresses after a fault.
    EXPECT_EQ(brokenGeo.geoXUrl, GeoXUrl{});

    EXPECT_EQ(Tun::safeFormJson(nullptr), Tun{});
    EXPECT_EQ(GeoXUrl::safeFormJson(nullptr), GeoXUrl{});
}

TEST(ClashConfigTest, MembersThatAreNoObjectsFailTheWholeRead) {
    // Here the member itself has the wrong kind, or a plain member or list element has the wrong
    // type. Nothing falls back to a default in these cases, unlike a bad value inside a tun
    // object.
    for (const char* stored :
         {R"({"tun":[]})", R"({"dns":"off"})", R"({"geox-url":"https://x"})",
          R"({"hosts":{"a":1}})", R"({"hosts":[]})", R"({"rule":["MATCH,DIRECT",1]})",
          R"({"global-ua":7})", R"({"proxy-groups":[1]})", R"({"allow-lan":"true"})"}) {
        SCOPED_TRACE(stored);
        EXPECT_THROW(read(stored), ModelError);
    }
}

TEST(ClashConfigTest, EmptyCollectionsStayEmptyAndAbsentUserAgentRoundTrips) {
    ClashConfig patch = read(R"({"rule":[],"hosts":{},"tun":{"dns-hijack":[]}})");
    EXPECT_TRUE(patch.rule.empty());
    // The default hijack list has one entry, so this shows that a stored empty list is not
    // replaced by it.
    EXPECT_TRUE(patch.tun.dnsHijack.empty());

    Json written = ClashConfig{}.toJson();
    EXPECT_TRUE(written["global-ua"].is_null());
    EXPECT_EQ(ClashConfig::fromJson(written).globalUa, std::nullopt);

    ClashConfig hosts = read(R"({"hosts":{"router.lan":"192.168.1.1, 192.168.1.2"},
        "global-ua":""})");
    // find returns a pointer to the value. Several addresses for one host stay a single text,
    // commas and spaces included.
    EXPECT_EQ(*hosts.hosts.find("router.lan"), "192.168.1.1, 192.168.1.2");
    // An empty user agent is a set value and must not turn into the absent one.
    EXPECT_EQ(hosts.globalUa, "");
}

TEST(ProxyGroupTest, TypeIsStoredUnderTheCoreConfigurationNames) {
    ClashConfig patch = read(R"({"proxy-groups":[{"name":"Proxy","type":"select"}]})");
    ASSERT_EQ(patch.proxyGroups.size(), 1u);
    const ProxyGroup& group = patch.proxyGroups[0];
    EXPECT_EQ(group, (ProxyGroup{.name = "Proxy", .type = GroupType::Selector}));

    Json written = group.toJson();
    EXPECT_EQ(written.size(), 15u);
    EXPECT_EQ(written["type"], "select");
    int nulls = 0;
    for (const auto& [key, value] : written.items())
        nulls += value.is_null() ? 1 : 0;
    // The group writes 15 keys, of which only name and type are set, leaving 13 as null. Unset
    // options are written and not left out.
    EXPECT_EQ(nulls, 13);
    EXPECT_EQ(ProxyGroup::fromJson(written), group);

    // Covers each group type, so a new one without a stored name that reads back to it would fail
    // here.
    for (GroupType type : enumValues<GroupType>()) {
        SCOPED_TRACE(std::string(enumName(type)));
        ProxyGroup typed{.name = "g", .type = type};
        EXPECT_EQ(ProxyGroup::fromJson(typed.toJson()), typed);
    }
}

TEST(ProxyGroupTest, AnUnknownTypeFailsTheWholePatch) {
    // "Selector" is the enumeration's own name, not the stored "select", so it must not be
    // accepted. The other two are a different case and a shortened form.
    for (const char* type : {"Selector", "URL-TEST", "balance"}) {
        SCOPED_TRACE(type);
        Json stored = Json::parse(R"({"proxy-groups":[{"name":"g"}]})");
        stored["proxy-groups"][0]["type"] = type;
        try {
            ClashConfig::fromJson(stored);
            ADD_FAILURE() << "read did not fail";
        } catch (const ModelError& e) {
            // An unknown type has its own error kind, which lets a caller tell it from a malformed
            // record.
            EXPECT_EQ(e.kind(), ModelErrorKind::unimplemented);
        }
    }
    EXPECT_THROW(ProxyGroup::fromJson(Json::parse(R"({"name":"g"})")), ModelError);
    EXPECT_THROW(ProxyGroup::fromJson(Json::parse(R"({"type":"select"})")), ModelError);
    EXPECT_THROW(ProxyGroup::fromJson(Json::parse(R"({"name":"g","type":1})")), ModelError);
}

TEST(ProxyGroupTest, ExcludeFilterLivesUnderExpectedFilterAndStatusIsAnyValue) {
    ProxyGroup group = ProxyGroup::fromJson(Json::parse(R"({"name":"Auto","type":"url-test",
        "expected-filter":"HK","exclude-filter":"ignored","interval":300.5,"lazy":true,
        "expected-status":[200,{"code":204}],"proxies":["a","b"]})"));
    // The member excludeFilter is read from "expected-filter", so its value is "HK". The text
    // under "exclude-filter" is not read and must not appear when the group is written.
    EXPECT_EQ(group.excludeFilter, "HK");
    EXPECT_EQ(group.interval, 300);
    EXPECT_EQ(group.lazy, true);
    EXPECT_EQ(group.proxies->vector(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(group.use, std::nullopt);
    EXPECT_EQ(group.toJson()["expected-filter"], "HK");
    EXPECT_FALSE(group.toJson().contains("exclude-filter"));

    ProxyGroup sameStatus = group;
    // Statuses compare as JSON values: 200 equals 200.0, but the same elements in another order
    // make a different status.
    sameStatus.expectedStatus = Json::parse(R"([200.0,{"code":204}])");
    EXPECT_EQ(group, sameStatus);
    ProxyGroup otherStatus = group;
    otherStatus.expectedStatus = Json::parse(R"([{"code":204},200])");
    EXPECT_NE(group, otherStatus);
    // An absent list equals only an absent list.
    ProxyGroup emptyUse = group;
    emptyUse.use = List<std::string>{};
    EXPECT_NE(group, emptyUse);
}

TEST(RuleTest, BothTextsAreRequired) {
    EXPECT_EQ(Rule::fromJson(Json::parse(R"({"id":"1","value":"MATCH,DIRECT"})")),
              (Rule{.id = "1", .value = "MATCH,DIRECT"}));
    for (const char* stored : {R"({"id":"1"})", R"({"value":"x"})", R"({"id":1,"value":"x"})"}) {
        SCOPED_TRACE(stored);
        EXPECT_THROW(Rule::fromJson(Json::parse(stored)), ModelError);
    }
}

TEST(TunExtTest, RealTunRoutesEverythingWhateverTheRouteMode) {
    // The stored values are the opposite of what is expected, so the overrides show: autoRoute
    // starts false and must become true, and routeAddress starts filled and must become empty. The
    // other members hold values that must pass through unchanged.
    Tun stored{.enable = false,
               .device = "utun3",
               .autoRoute = false,
               .stack = TunStack::system,
               .dnsHijack = {"0.0.0.0:53"},
               .routeAddress = {"10.0.0.0/8"}};
    for (RouteMode mode : enumValues<RouteMode>()) {
        SCOPED_TRACE(std::string(enumName(mode)));
        Tun real = TunExt::getRealTun(stored, mode);
        EXPECT_TRUE(real.autoRoute);
        EXPECT_TRUE(real.routeAddress.empty());
        EXPECT_EQ(real.enable, stored.enable);
        EXPECT_EQ(real.device, stored.device);
        EXPECT_EQ(real.stack, stored.stack);
        EXPECT_EQ(real.dnsHijack, stored.dnsHijack);
    }
    // The stored section keeps its one route, because getRealTun returns a changed copy and leaves
    // its input alone.
    EXPECT_EQ(stored.routeAddress.size(), 1u);
}

}  // namespace
}  // namespace vostrel
