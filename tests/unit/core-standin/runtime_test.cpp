/*
 * Checks a runtime built from a parsed core config plus provider contents by reading back its JSON
 * reports. The tests get a fresh Runtime from basicRuntime or, in the last one, from inline YAML,
 * so no selection or delay carries over between them. Some then change its state through select,
 * applySelections or recordDelay and look for the effect in a newly made proxiesReport. The delay
 * targets and the provider reports are read from a runtime nobody has changed.
 */
#include "core-standin/runtime.h"

#include <gtest/gtest.h>

#include "tests/support/core_standin/fixtures.h"

namespace vostrel::standin {
namespace {

using testing::readFixture;

// Joins the fixture config with one loaded proxy provider, "extra", and one rule provider, "ads".
// Passing false leaves the proxy provider map empty, as if the content of "extra" had not arrived;
// "ads" is there either way.
Runtime basicRuntime(bool withProvider = true) {
    CoreConfig config = readCoreConfig(parseYaml(readFixture("basic.yaml")));
    std::map<std::string, ProviderContent> proxyProviders;
    if (withProvider) {
        ProviderContent extra;
        extra.proxies = readProviderProxies(parseYaml(readFixture("provider_extra.yaml")), "extra");
        extra.path = "/home/providers/extra.yaml";
        extra.updatedAt = "2024-05-01T12:30:00.000Z";
        proxyProviders.emplace("extra", std::move(extra));
    }
    std::map<std::string, ProviderContent> ruleProviders;
    ProviderContent ads;
    ads.ruleCount = 2;
    ads.updatedAt = "2024-05-01T12:30:00.000Z";
    ruleProviders.emplace("ads", std::move(ads));
    return Runtime(std::move(config), std::move(proxyProviders), std::move(ruleProviders));
}

TEST(Runtime, ReportHasGlobalEveryGroupAndEveryProxy) {
    Runtime runtime = basicRuntime();
    nlohmann::json report = runtime.proxiesReport();

    const auto& global = report.at("GLOBAL");
    EXPECT_EQ(global["type"], "Selector");
    EXPECT_EQ(global["now"], "DIRECT");
    std::vector<std::string> groupsInOrder;
    // nlohmann::json sorts object keys, so the order of the groups can only be read from GLOBAL's
    // member array. An entry with an "all" of its own is a group, and at() throws if a listed
    // member has no entry in the report.
    for (const auto& name : global["all"]) {
        const auto& entry = report.at(name.get<std::string>());
        if (entry.contains("all")) {
            groupsInOrder.push_back(name);
        }
    }
    EXPECT_EQ(groupsInOrder,
              (std::vector<std::string>{"Proxy", "Auto", "Backup", "Spread", "Extra"}));

    const auto& proxy = report.at("Proxy");
    EXPECT_EQ(proxy["type"], "Selector");
    EXPECT_EQ(proxy["now"], "Auto");
    EXPECT_EQ(proxy["fixed"], "");
    EXPECT_EQ(proxy["hidden"], false);
    EXPECT_EQ(proxy["icon"], "");
    EXPECT_EQ(report.at("Auto")["testUrl"], "http://127.0.0.1:1/generate_204");
    EXPECT_FALSE(report.at("Spread").contains("now")) << "a load balancer has no single choice";
    EXPECT_EQ(report.at("Spread")["hidden"], true);
    EXPECT_EQ(report.at("Extra")["all"], nlohmann::json::array({"Extra One", "Extra Two"}));
    EXPECT_EQ(report.at("Extra One")["type"], "Shadowsocks");
    EXPECT_EQ(report.at("🇯🇵 Tokyo")["serverDescription"], "127.0.0.1:8388");
    EXPECT_EQ(report.at("Local")["type"], "Direct");
    for (const char* builtin : {"DIRECT", "REJECT", "COMPATIBLE"}) {
        EXPECT_TRUE(report.contains(builtin)) << builtin;
    }
}

TEST(Runtime, AGroupWhoseProviderHasNothingYetOffersCompatible) {
    Runtime runtime = basicRuntime(false);
    EXPECT_EQ(runtime.proxiesReport().at("Extra")["all"], nlohmann::json::array({"COMPATIBLE"}));
}

TEST(Runtime, SelectionFollowsTheGroupKind) {
    Runtime runtime = basicRuntime();
    // A refused selection comes back as text giving the reason. What an accepted one did is read
    // from a report made afterwards, since a report is a snapshot.
    EXPECT_EQ(runtime.select("Proxy", "Frankfurt"), "");
    EXPECT_EQ(runtime.proxiesReport().at("Proxy")["now"], "Frankfurt");
    EXPECT_EQ(runtime.select("Proxy", "Extra One"),
              "\"Extra One\" is not a member of group \"Proxy\"");
    EXPECT_EQ(runtime.select("Nope", "DIRECT"), "proxy group \"Nope\" does not exist");
    EXPECT_EQ(runtime.select("Spread", "Frankfurt"),
              "proxy group \"Spread\" (LoadBalance) does not take a selection");
    EXPECT_EQ(runtime.select("GLOBAL", "Auto"), "");
    EXPECT_EQ(runtime.proxiesReport().at("GLOBAL")["now"], "Auto");

    // A computed group's choice is fixed by a selection and reported as such.
    EXPECT_EQ(runtime.select("Auto", "Amsterdam"), "");
    auto report = runtime.proxiesReport();
    EXPECT_EQ(report.at("Auto")["now"], "Amsterdam");
    EXPECT_EQ(report.at("Auto")["fixed"], "Amsterdam");
}

TEST(Runtime, StaleSelectionsOfASetupAreDropped) {
    Runtime runtime = basicRuntime();
    // Only the last pair fits the config: "Gone" is no member of Proxy and "Missing" is no group.
    // The bad pairs must neither disturb the good one nor move Proxy off its default, Auto.
    runtime.applySelections({{"Proxy", "Gone"}, {"Missing", "DIRECT"}, {"Backup", "Frankfurt"}});
    auto report = runtime.proxiesReport();
    EXPECT_EQ(report.at("Proxy")["now"], "Auto");
    EXPECT_EQ(report.at("Backup")["now"], "Frankfurt");
}

TEST(Runtime, ComputedGroupsFollowMeasuredDelays) {
    Runtime runtime = basicRuntime();
    // With 120 and 40 recorded, Auto takes the lower delay, Amsterdam. The later -1 marks
    // Amsterdam as down instead of counting as the smallest number, so Auto goes back to Frankfurt
    // at 120.
    runtime.recordDelay("Frankfurt", 120);
    runtime.recordDelay("Amsterdam", 40);
    EXPECT_EQ(runtime.proxiesReport().at("Auto")["now"], "Amsterdam");
    runtime.recordDelay("Amsterdam", -1);
    auto report = runtime.proxiesReport();
    EXPECT_EQ(report.at("Auto")["now"], "Frankfurt");
    EXPECT_EQ(report.at("Backup")["now"], "Frankfurt") << "fallback skips a member that is down";
}

TEST(Runtime, DelayTargetsResolveThroughGroups) {
    Runtime runtime = basicRuntime();
    using Kind = Runtime::DelayTarget::Kind;
    // A proxy with a server resolves to its host and port, and a group to whatever its current
    // choice leads to. Direct kinds have no server of their own and fall to the test URL, while an
    // unknown name gets a kind of its own instead of an exception.
    auto tokyo = runtime.delayTarget("🇯🇵 Tokyo");
    EXPECT_EQ(tokyo.kind, Kind::Server);
    EXPECT_EQ(tokyo.host, "127.0.0.1");
    EXPECT_EQ(tokyo.port, 8388);
    auto proxyGroup = runtime.delayTarget("Proxy");  // Proxy -> Auto -> Frankfurt
    EXPECT_EQ(proxyGroup.kind, Kind::Server);
    EXPECT_EQ(proxyGroup.host, "de.example.invalid");
    EXPECT_EQ(runtime.delayTarget("DIRECT").kind, Kind::TestUrl);
    EXPECT_EQ(runtime.delayTarget("Local").kind, Kind::TestUrl);
    EXPECT_EQ(runtime.delayTarget("REJECT").kind, Kind::Unreachable);
    EXPECT_EQ(runtime.delayTarget("Extra Two").port, 9002);
    EXPECT_EQ(runtime.delayTarget("nobody").kind, Kind::Unknown);
}

TEST(Runtime, ProvidersAreReportedWithTheirCounts) {
    Runtime runtime = basicRuntime();
    Json list = runtime.providersReport();
    // ASSERT stops the test here on a wrong size, because the checks below index three entries.
    // Proxy providers come first, then rule providers.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["name"], "extra");
    EXPECT_EQ(list[0]["type"], "Proxy");
    EXPECT_EQ(list[0]["count"], 2);
    EXPECT_EQ(list[0]["vehicle-type"], "File");
    EXPECT_EQ(list[0]["path"], "/home/providers/extra.yaml");
    EXPECT_EQ(list[0]["isUpdating"], false);
    EXPECT_EQ(list[0]["update-at"], "2024-05-01T12:30:00.000Z");
    // The config names "remote" but basicRuntime supplies no content for it, so it is still
    // listed, with a count of 0 and a null path.
    EXPECT_EQ(list[1]["name"], "remote");
    EXPECT_EQ(list[1]["count"], 0);
    EXPECT_TRUE(list[1]["path"].is_null());
    EXPECT_EQ(list[2]["type"], "Rule");
    EXPECT_EQ(list[2]["vehicle-type"], "Inline");
    EXPECT_EQ(runtime.providerReport("ads")["count"], 2);
    EXPECT_TRUE(runtime.providerReport("nothing").is_null());
}

TEST(Runtime, IncludeAllGathersEveryProxyOnce) {
    Json doc = parseYaml(
        "proxies:\n"
        "  - {name: A, type: ss, server: 127.0.0.1, port: 1}\n"
        "  - {name: B, type: ss, server: 127.0.0.1, port: 2}\n"
        "proxy-groups:\n"
        "  - {name: All, type: select, proxies: [B], include-all: true}\n");
    // The group lists B itself and include-all adds the rest: B keeps its place in front and is
    // not added a second time, A follows.
    Runtime runtime(readCoreConfig(doc), {}, {});
    EXPECT_EQ(runtime.proxiesReport().at("All")["all"], nlohmann::json::array({"B", "A"}));
}

}  // namespace
}  // namespace vostrel::standin
