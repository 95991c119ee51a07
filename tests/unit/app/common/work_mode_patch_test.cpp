// The four work-mode passes and the selection helpers.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/common/proxy_pin.h"
#include "app/common/work_mode_patch.h"
#include "app/enum/enum.h"
#include "app/models/core_reports.h"
#include "app/models/json.h"

namespace vostrel {
namespace {

using Strings = std::vector<std::string>;

// Inputs and expected results both come from literal JSON text through this parser, so a test can
// compare whole trees and catch a change in a key it doesn't name.
Json patchTree(const char* json) {
    return Json::parse(json);
}

// Returns the first group with this name, or null when none has it. The pointer leads into the
// caller's tree, so it is valid only while that tree lives and its group list is not changed.
const Json* groupNamed(const Json& config, const std::string& name) {
    for (const Json& group : config["proxy-groups"]) {
        if (group.value("name", "") == name) {
            return &group;
        }
    }
    return nullptr;
}

// A missing group and a group with no members both give an empty list, so a test that expects an
// empty list needs another check that the group is still there.
Strings membersOf(const Json& config, const std::string& name) {
    const Json* group = groupNamed(config, name);
    return group != nullptr ? (*group)["proxies"].get<Strings>() : Strings{};
}

// A member is dangling when it names no proxy, no group and no built-in such as DIRECT. It is
// removed only if the group still has somewhere to take proxies from: another real member,
// include-all-proxies or a non-empty use list. Otherwise the group is left exactly as it was.
TEST(PruneDanglingGroupMembers, RemovesMembersOnlyWhileTheGroupKeepsASource) {
    struct Row {
        const char* name;
        const char* group;
        std::optional<Strings> members;  // none: the group stays as it was
        Strings removals;
    };
    // The tree built below knows the proxy n1 and the group Other. In the second row "gone"
    // appears twice, n1 is a real source, so both copies go and two removals are reported. In the
    // first row only DIRECT would be left, which is no source, so "gone" stays and nothing is
    // reported.
    const Row rows[] = {
        {"only a dangling member and DIRECT stay",
         R"({"name": "G", "type": "select", "proxies": ["gone", "DIRECT"]})",
         std::nullopt,
         {}},
        {"one more existing proxy lets the dangling member go",
         R"({"name": "G", "type": "select", "proxies": ["gone", "n1", "DIRECT", "gone"]})",
         Strings{"n1", "DIRECT"},
         {"G → gone", "G → gone"}},
        {"include-all-proxies is a source even when nothing remains",
         R"({"name": "G", "type": "select", "include-all-proxies": true, "proxies": ["gone"]})",
         Strings{},
         {"G → gone"}},
        {"a non-empty use list is a source",
         R"({"name": "G", "type": "select", "use": ["p"], "proxies": ["gone", "PASS-RULE"]})",
         Strings{"PASS-RULE"},
         {"G → gone"}},
        {"an empty use list is none",
         R"({"name": "G", "type": "select", "use": [], "proxies": ["gone", "REJECT"]})",
         std::nullopt,
         {}},
        {"another group is a known member",
         R"({"name": "G", "type": "select", "proxies": ["Other", "gone"]})",
         Strings{"Other"},
         {"G → gone"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json config = patchTree(R"({"proxies": [{"name": "n1"}], "proxy-groups": [
            {"name": "Other", "type": "select", "proxies": ["n1"]}]})");
        // The tested group goes in after Other, so index 1 is G and index 0 is Other in the checks
        // below.
        config["proxy-groups"].push_back(patchTree(row.group));
        Json before = config;
        auto [after, removals] = pruneDanglingGroupMembers(config);
        EXPECT_EQ(removals, row.removals);
        if (row.members) {
            // This reads members by name; the whole-record comparison after it also fails if the
            // group is lost, which an empty expected list alone would not show.
            EXPECT_EQ(membersOf(after, "G"), *row.members);
            // Only the members changed: the record keeps its other keys in their order.
            Json expected = before["proxy-groups"][1];
            expected["proxies"] = *row.members;
            EXPECT_EQ(after["proxy-groups"][1], expected);
        } else {
            EXPECT_EQ(after, before);
        }
        // Other has just the known member n1, so it must come through each row untouched.
        EXPECT_EQ(after["proxy-groups"][0], before["proxy-groups"][0]);
    }
}

// The number 7 names nothing, yet it is kept because only text can dangle. It also counts as the
// source that lets "gone" go: with DIRECT alone beside it, "gone" would have stayed, as in the
// first row of the table above. The tree has no proxies key at all, which the pass accepts.
TEST(PruneDanglingGroupMembers, NonTextMembersAreNeverDanglingAndCountAsRealMembers) {
    Json config = patchTree(R"({"proxy-groups": [
        {"name": "G", "type": "select", "proxies": [7, "gone", "DIRECT"]}]})");
    auto [after, removals] = pruneDanglingGroupMembers(config);
    EXPECT_EQ(after["proxy-groups"][0]["proxies"], patchTree(R"([7, "DIRECT"])"));
    EXPECT_EQ(removals, Strings{"G → gone"});
}

// The type is matched without regard to case or outer spaces, so " SMART " is demoted too. A
// tolerance of 100 is added only where the group has none: A gains it, while B keeps its 50. The
// select group C stays as it was.
TEST(DemoteSmartGroups, TurnsSmartGroupsIntoUrlTests) {
    Json config = patchTree(R"({"proxy-groups": [
        {"name": "A", "type": " SMART ", "proxies": ["x"]},
        {"name": "B", "type": "smart", "tolerance": 50, "proxies": ["x"]},
        {"name": "C", "type": "select", "proxies": ["x"]},
        {"type": "smart"}]})");
    auto [after, names] = demoteSmartGroups(config);
    // The group without a name is demoted as well and is reported as the text "null". The extra
    // parentheses keep the preprocessor from splitting the braced list into several macro
    // arguments at its commas.
    EXPECT_EQ(names, (Strings{"A", "B", "null"}));
    EXPECT_EQ(
        after["proxy-groups"][0],
        patchTree(R"({"name": "A", "type": "url-test", "proxies": ["x"], "tolerance": 100})"));
    EXPECT_EQ(after["proxy-groups"][1]["tolerance"], 50);
    EXPECT_EQ(after["proxy-groups"][2], config["proxy-groups"][2]);
}

// The shared tree has three proxies under one flag, one under another, and a placeholder whose
// server is 127.0.0.1. The first rule sends traffic to Pick, which makes Pick the router here; a
// test that wants Router instead replaces the rules. Router carries use, filter and include-all so
// that a test can see whether those keys survive.
constexpr const char* kRouted = R"({
  "proxies": [
    {"name": "🇩🇪 Berlin", "server": "de1.example.net", "port": 443},
    {"name": "🇩🇪 Munich", "server": "de2.example.net", "port": 443},
    {"name": "🇩🇪 Hamburg", "server": "de3.example.net", "port": 443},
    {"name": "🇫🇷 Paris", "server": "fr1.example.net", "port": 443},
    {"name": "placeholder", "server": "127.0.0.1", "port": 443}
  ],
  "proxy-groups": [
    {"name": "Router", "type": "url-test", "use": ["p"], "filter": "x", "include-all": true,
     "proxies": ["🇩🇪 Berlin", "🇩🇪 Munich", "🇩🇪 Hamburg", "🇫🇷 Paris", "placeholder"]},
    {"name": "Pick", "type": "select", "proxies": ["Router", "🇫🇷 Paris"]}
  ],
  "rules": ["DOMAIN,a.com,Pick", "MATCH,DIRECT"]
})";

// The router is found from the rules, and the catch-all is then rewritten or appended to target
// it. These rows name Router in their first rule, so Router is the target although the shared tree
// normally yields Pick.
TEST(ApplyFullTunnel, PointsTheCatchAllRuleAtTheRouter) {
    struct Row {
        const char* name;
        const char* rules;
        std::optional<Json> expected;  // none: unchanged
    };
    // A catch-all is replaced in place and the list keeps its length; without one, a single rule
    // becomes two. " MATCH , Router " is compared with its spaces ignored, so it already matches
    // and its text is not rewritten. With DIRECT as the sole target there is no router to point
    // at, and nothing changes.
    const Row rows[] = {
        {"catch-all to DIRECT is replaced", R"(["DOMAIN,a.com,Router", "MATCH,DIRECT"])",
         patchTree(R"(["DOMAIN,a.com,Router", "MATCH,Router"])")},
        {"no catch-all: one is appended", R"(["DOMAIN,a.com,Router"])",
         patchTree(R"(["DOMAIN,a.com,Router", "MATCH,Router"])")},
        {"MATCH alone counts as the catch-all", R"(["DOMAIN,a.com,Router", "MATCH"])",
         patchTree(R"(["DOMAIN,a.com,Router", "MATCH,Router"])")},
        {"already the router", R"(["DOMAIN,a.com,Router", " MATCH , Router "])", std::nullopt},
        {"no router", R"(["MATCH,DIRECT"])", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json config = patchTree(kRouted);
        config["rules"] = patchTree(row.rules);
        Json before = config;
        Json after = applyFullTunnel(config);
        // The expected tree starts as a copy of the input with just the rules swapped, so a change
        // anywhere else in the config fails the row.
        Json expected = before;
        if (row.expected) {
            expected["rules"] = *row.expected;
        }
        EXPECT_EQ(after, expected);
    }
    // The rules may also sit under the key "rule". The pass must read and write them there, and as
    // the first rule still names Pick, the catch-all becomes "MATCH,Pick". The copy has to be made
    // before the old key is erased.
    Json runtime = patchTree(kRouted);
    runtime["rule"] = runtime["rules"];
    runtime.erase("rules");
    EXPECT_EQ(applyFullTunnel(runtime)["rule"].back(), "MATCH,Pick");
}

TEST(ApplyWorkModePatch, SmartModeInjectsTheSmartGroupIntoTheRouter) {
    Json after = applyWorkModePatch(patchTree(kRouted), std::nullopt, WorkMode::smart);
    EXPECT_EQ(membersOf(after, "Pick"), (Strings{"Router", "🇫🇷 Paris", "Умный"}));
    const Json& smart = after["proxy-groups"].back();
    EXPECT_EQ(smart, patchTree(R"({"name": "Умный", "type": "url-test",
        "url": "https://www.gstatic.com/generate_204", "interval": 600, "lazy": true,
        "tolerance": 100, "proxies": ["🇩🇪 Berlin", "🇩🇪 Munich", "🇩🇪 Hamburg", "🇫🇷 Paris"]})"));

    // A smart group the subscription defines is reused; the router still gains it once.
    Json own = patchTree(kRouted);
    // This group has the reserved name but another type and member, so a pass that rebuilt it
    // would show up in the comparison of the last group.
    own["proxy-groups"].push_back(
        patchTree(R"({"name": "Умный", "type": "select", "proxies": ["x"]})"));
    Json reused = applyWorkModePatch(own, std::nullopt, WorkMode::smart);
    EXPECT_EQ(reused["proxy-groups"].size(), own["proxy-groups"].size());
    EXPECT_EQ(reused["proxy-groups"].back(), own["proxy-groups"].back());
    // A second run over an already patched tree must add neither another group nor another member.
    EXPECT_EQ(applyWorkModePatch(reused, std::nullopt, WorkMode::smart), reused);

    // With no group there is no router to inject into, so the tree comes back unchanged.
    Json noGroups = patchTree(R"({"proxies": [], "rules": ["MATCH,DIRECT"]})");
    EXPECT_EQ(applyWorkModePatch(noGroups, std::nullopt, WorkMode::smart), noGroups);
}

// The country key picks the proxies, and their number decides the target: one match binds that
// proxy directly, several are wrapped in a fallback group. A select router gains the target beside
// its own members, while an automatic router is left with the target alone, since it would
// otherwise be free to choose another country.
TEST(ApplyWorkModePatch, CountryModeBindsTheCountryTarget) {
    struct Row {
        const char* name;
        std::optional<std::string> country;
        std::string routerType;
        Strings routerMembers;
        std::optional<Json> appended;
    };
    Strings pickMembers = {"Router", "🇫🇷 Paris"};
    // The first row's flag matches just Paris, which Pick already contains, so no duplicate is
    // added. The full name "🇩🇪 Berlin" also works as a key and selects one proxy where the flag
    // alone would select three. An unknown, absent or empty key leaves the router's two members as
    // they were.
    const Row rows[] = {
        {"one proxy binds the proxy itself", "🇫🇷", "select", {"Router", "🇫🇷 Paris"}, std::nullopt},
        {"a name as key binds that proxy",
         "🇩🇪 Berlin",
         "select",
         {"Router", "🇫🇷 Paris", "🇩🇪 Berlin"},
         std::nullopt},
        {"three proxies make a fallback group",
         "🇩🇪",
         "select",
         {"Router", "🇫🇷 Paris", "Страна 🇩🇪"},
         patchTree(R"({"name": "Страна 🇩🇪", "type": "fallback",
             "url": "https://www.gstatic.com/generate_204", "interval": 180, "lazy": true,
             "proxies": ["🇩🇪 Berlin", "🇩🇪 Munich", "🇩🇪 Hamburg"]})")},
        {"unknown country changes nothing", "🇮🇹", "select", pickMembers, std::nullopt},
        {"no country changes nothing", std::nullopt, "select", pickMembers, std::nullopt},
        {"empty country changes nothing", "", "select", pickMembers, std::nullopt},
        {"an automatic router is narrowed to the target",
         "🇩🇪",
         "url-test",
         {"Страна 🇩🇪"},
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json config = patchTree(kRouted);
        // Index 1 is Pick, the router under the shared rules; changing its type is what switches
        // between adding the target and narrowing to it.
        config["proxy-groups"][1]["type"] = row.routerType;
        Json before = config;
        Json after = applyWorkModePatch(config, row.country, WorkMode::country);
        EXPECT_EQ(membersOf(after, "Pick"), row.routerMembers);
        // Router is merely a member of Pick here, so although it is a url-test group it must not
        // be narrowed.
        EXPECT_EQ(after["proxy-groups"][0], before["proxy-groups"][0]);
        std::size_t groups = before["proxy-groups"].size();
        if (row.appended) {
            ASSERT_EQ(after["proxy-groups"].size(), groups + 1);
            EXPECT_EQ(after["proxy-groups"].back(), *row.appended);
        } else if (row.routerType == "select") {
            EXPECT_EQ(after["proxy-groups"].size(), groups);
        }
    }
}

// Narrowing the member list is not enough, because use, filter and include-all could bring in
// proxies from elsewhere. With the rules pointing at Router, all three keys must be gone and just
// name, type and the single target remain.
TEST(ApplyWorkModePatch, AutomaticRouterLosesEveryOtherSourceOfMembers) {
    Json config = patchTree(kRouted);
    config["rules"] = patchTree(R"(["MATCH,Router"])");
    Json after = applyWorkModePatch(config, std::string("🇩🇪"), WorkMode::country);
    EXPECT_EQ(after["proxy-groups"][0],
              patchTree(R"({"name": "Router", "type": "url-test", "proxies": ["Страна 🇩🇪"]})"));
    EXPECT_EQ(after["proxy-groups"].back()["name"], "Страна 🇩🇪");

    // The subscription already has a group named like the target: bound, not appended.
    Json own = patchTree(kRouted);
    own["proxy-groups"].push_back(
        patchTree(R"({"name": "Страна 🇩🇪", "type": "select", "proxies": ["🇩🇪 Berlin"]})"));
    Json bound = applyWorkModePatch(own, std::string("🇩🇪"), WorkMode::country);
    // The existing group is matched by name alone: it is a select group with one proxy, not the
    // fallback group of three that the pass would build, and it is still the one that gets bound.
    EXPECT_EQ(bound["proxy-groups"].size(), own["proxy-groups"].size());
    EXPECT_EQ(membersOf(bound, "Pick"), (Strings{"Router", "🇫🇷 Paris", "Страна 🇩🇪"}));
}

// This gives the name that country mode would bind without patching the tree: the proxy's own name
// for one match, the group's name for three, and no value for an unknown or absent country. The
// group name is a fixed prefix followed by the key.
TEST(CountryTargetName, IsTheOnlyProxyOrTheCountryGroup) {
    Json config = patchTree(kRouted);
    EXPECT_EQ(countryTargetName(config, std::string("🇫🇷")), "🇫🇷 Paris");
    EXPECT_EQ(countryTargetName(config, std::string("🇩🇪")), "Страна 🇩🇪");
    EXPECT_EQ(countryTargetName(config, std::string("🇮🇹")), std::nullopt);
    EXPECT_EQ(countryTargetName(config, std::nullopt), std::nullopt);
    EXPECT_EQ(workModeCountryGroupName("X"), "Страна X");
}

// Moving a list hands over its storage, so its elements keep their addresses, whereas a copy would
// put them elsewhere. Comparing the address of the first proxy before and after the whole chain
// therefore shows whether any pass copied the list.
TEST(WorkModePasses, PassThatChangesNothingGivesItsInputBackWithoutCopying) {
    Json config = patchTree(kRouted);
    // The address must be taken before the first move, while the tree still owns the list.
    const Json* firstProxy = &config["proxies"][0];
    auto [pruned, removals] = pruneDanglingGroupMembers(std::move(config));
    auto [demoted, names] = demoteSmartGroups(std::move(pruned));
    Json standard = applyWorkModePatch(std::move(demoted), std::nullopt, WorkMode::standard);
    // Paris is the one match for this key and is already a member of Pick, so even country mode
    // has nothing to change here.
    Json country = applyWorkModePatch(std::move(standard), std::string("🇫🇷"), WorkMode::country);
    EXPECT_TRUE(removals.empty());
    EXPECT_TRUE(names.empty());
    // The proxy list was moved through every pass, never copied.
    EXPECT_EQ(&country["proxies"][0], firstProxy);
}

// Wrong types in the tree must neither throw nor be repaired: each pass returns its input as it
// was, and both availability questions answer no. The shapes put a wrong type at each level in
// turn, from single fields and list entries up to a root that is no object.
TEST(WorkModePasses, MalformedShapesReadAsAbsent) {
    const char* shapes[] = {
        R"({"proxy-groups": 5, "rules": ["MATCH,G"]})",
        R"({"proxy-groups": [1, "x", null, {"name": 3, "proxies": "y"}], "rules": {"a": 1}})",
        R"({"proxy-groups": [{"name": "G", "type": "select", "proxies": [["n"], {"k": 1}]}],
            "rules": "MATCH,G"})",
        R"({"proxies": null, "proxy-groups": null, "rules": null, "rule": null})",
        R"([])",
        R"(null)",
        R"("text")",
    };
    for (const char* shape : shapes) {
        SCOPED_TRACE(shape);
        // The tree is handed to each call as a named value, not moved, so it remains available as
        // the expected result.
        Json config = patchTree(shape);
        EXPECT_EQ(pruneDanglingGroupMembers(config).first, config);
        EXPECT_EQ(demoteSmartGroups(config).first, config);
        EXPECT_EQ(applyFullTunnel(config), config);
        for (WorkMode mode : {WorkMode::standard, WorkMode::smart, WorkMode::country}) {
            EXPECT_EQ(applyWorkModePatch(config, std::string("🇩🇪"), mode), config);
        }
        EXPECT_FALSE(fullTunnelAvailable(config));
        EXPECT_FALSE(smartGroupWillInject(config));
    }
}

// A proxies value of null reads as absent in the test above, but an object there is an error. The
// pass judges members by the known proxy names, and without a readable list it stops with an
// exception before deciding what dangles.
TEST(WorkModePasses, ProxiesThatAreNotAListStopThePruning) {
    Json config = patchTree(R"({"proxies": {"a": 1}, "proxy-groups": []})");
    EXPECT_THROW(pruneDanglingGroupMembers(config), ConfigTreeError);
}

TEST(WorkModePasses, DeeplyNestedValuesDoNotExhaustTheStack) {
    // A member and a rule element nested 100,000 levels deep are read as texts that name nothing.
    Json deep = Json::array();
    // Each step wraps the previous value by moving it, so the loop never copies the growing tree.
    for (int i = 0; i < 100000; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    Json config = patchTree(kRouted);
    config["proxy-groups"][1]["proxies"].push_back(std::move(deep));
    Json rule = Json::array();
    // The odd element goes in front of the text rules, so the search for the router has to step
    // over it before it reaches the rule that names Pick.
    config["rules"].insert(config["rules"].begin(), std::move(rule));
    // The tree is moved from here on, since copying it would mean duplicating all 100,000 levels.
    auto [pruned, removals] = pruneDanglingGroupMembers(std::move(config));
    // The nested member is not text, so it is not reported as dangling.
    EXPECT_TRUE(removals.empty());
    Json patched = applyWorkModePatch(std::move(pruned), std::string("🇫🇷"), WorkMode::country);
    EXPECT_EQ(detectPrimaryRouter(patched), "Pick");
}

// Four kinds of saved choice meet here: the router's own, GLOBAL, a user's choice in Video, and a
// name that a work mode created in Other. Just Video survives in each row; the router then gets a
// new entry if the mode has something to select.
TEST(Selections, WorkModeChangeKeepsOnlyTheUsersSelections) {
    SelectedMap saved = {
        {"Pick", "Страна 🇩🇪"}, {"GLOBAL", "x"}, {"Video", "n2"}, {"Other", "Умный"}};
    struct Row {
        const char* name;
        WorkMode mode;
        std::optional<std::string> router;
        std::optional<std::string> target;
        std::string node;
        bool smartWillInject;
        SelectedMap expected;
    };
    // Standard mode selects the given node, smart mode the smart group if it will be injected, and
    // country mode the target. When that value is missing the router gets no entry at all, so its
    // old country choice does not linger. In the last row a node is given but there is no router
    // to store it under.
    const Row rows[] = {
        {"to standard with a node",
         WorkMode::standard,
         "Pick",
         std::nullopt,
         "n1",
         false,
         {{"Video", "n2"}, {"Pick", "n1"}}},
        {"to standard without a node",
         WorkMode::standard,
         "Pick",
         std::nullopt,
         "",
         false,
         {{"Video", "n2"}}},
        {"to smart that will inject",
         WorkMode::smart,
         "Pick",
         std::nullopt,
         "",
         true,
         {{"Video", "n2"}, {"Pick", "Умный"}}},
        {"to smart that cannot inject",
         WorkMode::smart,
         "Pick",
         std::nullopt,
         "",
         false,
         {{"Video", "n2"}}},
        {"to country with a target",
         WorkMode::country,
         "Pick",
         "🇫🇷 Paris",
         "",
         false,
         {{"Video", "n2"}, {"Pick", "🇫🇷 Paris"}}},
        {"to country without a target",
         WorkMode::country,
         "Pick",
         std::nullopt,
         "",
         false,
         {{"Video", "n2"}}},
        {"no router",
         WorkMode::standard,
         std::nullopt,
         std::nullopt,
         "n1",
         false,
         {{"Video", "n2"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Strings routers = row.router ? Strings{*row.router} : Strings{};
        EXPECT_EQ(resolveWorkModeSelectedMap(row.target, saved, row.mode, row.router, row.node,
                                             row.smartWillInject, routers),
                  row.expected);
    }
    // Reconciling applies the same clean-out and then stores the new target, so the old country
    // name under Pick is replaced.
    EXPECT_EQ(reconcileCountrySelectedMap(saved, std::string("Pick"), std::string("Страна 🇫🇷")),
              (SelectedMap{{"Video", "n2"}, {"Pick", "Страна 🇫🇷"}}));
    EXPECT_TRUE(isWorkModeOwnedSelection("Страна X"));
    // A country name needs the prefix with its space and something after it, so the bare word is
    // the user's own. The smart name has to match in full, which is why "Умный 2" is not owned
    // either.
    EXPECT_FALSE(isWorkModeOwnedSelection("Страна"));
    EXPECT_FALSE(isWorkModeOwnedSelection("Умный 2"));
}

// A saved choice is stale when its group picks proxies by itself and has no fixed proxy. Pinned is
// excluded by its pin, Pick by being a selector, Owned because its saved name belongs to a work
// mode, and Unsaved because its saved name is empty. Auto is listed twice but reported once, in
// the order of the groups.
TEST(Selections, StaleGroupsAreAutomaticGroupsWithoutAPin) {
    auto group = [](const char* name, GroupType type, const char* fixed) {
        Group g;
        g.name = name;
        g.type = type;
        g.fixed = fixed;
        return g;
    };
    List<Group> groups = {
        group("Auto", GroupType::URLTest, ""),  group("Pinned", GroupType::URLTest, "n1"),
        group("Pick", GroupType::Selector, ""), group("Backup", GroupType::Fallback, ""),
        group("Owned", GroupType::Smart, ""),   group("Unsaved", GroupType::Smart, ""),
        group("Auto", GroupType::URLTest, "")};
    SelectedMap saved = {{"Auto", "n1"},   {"Pinned", "n2"},       {"Pick", "n1"},
                         {"Backup", "n3"}, {"Owned", "Страна 🇩🇪"}, {"Unsaved", ""}};
    EXPECT_EQ(staleSelectedGroupNames(groups, saved), (Strings{"Auto", "Backup"}));
}

// Full tunnel is on offer while a router exists and the catch-all does not yet point to it; the
// last rule set already sends MATCH to Pick, so there is nothing left to do.
TEST(Selections, SmartAndFullTunnelAvailability) {
    Json config = patchTree(kRouted);
    EXPECT_TRUE(smartGroupWillInject(config));
    EXPECT_TRUE(fullTunnelAvailable(config));  // the catch-all targets DIRECT
    config["rules"] = patchTree(R"(["DOMAIN,a.com,Pick"])");
    EXPECT_TRUE(fullTunnelAvailable(config));  // no catch-all at all
    config["rules"] = patchTree(R"(["DOMAIN,a.com,Pick", "MATCH,Pick"])");
    EXPECT_FALSE(fullTunnelAvailable(config));

    Json ownSmart = patchTree(R"({"proxy-groups": [{"name": "Умный", "type": "select",
        "proxies": ["x"]}]})");
    // There are no proxies and no rules in this tree, yet the answer is yes, because the group
    // with the smart name already exists.
    EXPECT_TRUE(smartGroupWillInject(ownSmart));
    // Here the router G is present, but the sole proxy is a placeholder at 127.0.0.1. Once it is
    // filtered out the smart group would have no members, so it will not be injected.
    Json placeholdersOnly = patchTree(R"({"proxies": [{"name": "p", "server": "127.0.0.1"}],
        "proxy-groups": [{"name": "G", "type": "select", "proxies": ["p"]}],
        "rules": ["MATCH,G"]})");
    EXPECT_FALSE(smartGroupWillInject(placeholdersOnly));
}

}  // namespace
}  // namespace vostrel
