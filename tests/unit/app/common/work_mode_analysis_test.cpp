// Proxy-group analysis and country keys over configuration trees.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/common/country.h"
#include "app/common/work_mode_patch.h"
#include "app/models/json.h"

namespace vostrel {
namespace {

using Strings = std::vector<std::string>;

// Parses small literal configurations and checks the analysis from the bottom up: splitting a
// rule, finding its target, judging a proxy record, then choosing groups, their main group and
// their leaf nodes. The later steps build on the earlier ideas, since a group counts only if a
// rule targets it and a leaf only if its record is routable. The last tests cover the country keys
// that sort node names by flag. Malformed shapes appear among the rows, because they have to be
// skipped without an error.
Json tree(const char* json) {
    return Json::parse(json);
}

TEST(SplitTopLevel, SplitsOnlyOnCommasOutsideParentheses) {
    struct Row {
        const char* text;
        Strings pieces;
    };
    // An empty piece is kept between commas but dropped at the end: "a,b," gives two pieces and
    // "," gives one empty piece. An unclosed parenthesis hides the commas after it, so "(a,b"
    // stays whole. Pieces are not trimmed here.
    const Row rows[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"a,,b", {"a", "", "b"}},
        {"a,b,", {"a", "b"}},
        {"", {}},
        {",", {""}},
        {"AND,((DOMAIN,a.com),(NETWORK,UDP)),Proxy",
         {"AND", "((DOMAIN,a.com),(NETWORK,UDP))", "Proxy"}},
        {"x),a,b", {"x)", "a", "b"}},  // a stray ")" never makes the depth negative
        {"(a,b", {"(a,b"}},
        {" a , b ", {" a ", " b "}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(splitTopLevel(row.text), row.pieces);
    }
}

TEST(RuleTarget, NamesTheTargetOfEveryRuleShape) {
    struct Row {
        const char* line;
        std::optional<std::string> target;
    };
    // MATCH takes its target from the second piece, other rules from the third. That is why
    // no-resolve after DIRECT is ignored, and why the nested conditions of AND must count as a
    // single piece. A rule with just two pieces, such as RULE-SET,ads, falls back to the second.
    // Spaces around the target are trimmed.
    const Row rows[] = {
        {"MATCH,Proxy", "Proxy"},
        {" MATCH , Proxy ", "Proxy"},
        {"MATCH", std::nullopt},
        {"DOMAIN-SUFFIX,example.com,Proxy", "Proxy"},
        {"GEOIP,LAN,DIRECT,no-resolve", "DIRECT"},
        {"RULE-SET,ads", "ads"},
        {"DOMAIN", std::nullopt},
        {"", std::nullopt},
        {"AND,((DOMAIN,a.com),(NETWORK,UDP)),Video", "Video"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(ruleTarget(row.line), row.target);
    }
}

TEST(IsRoutableProxy, PlaceholderRecordsAreNotRoutable) {
    struct Row {
        const char* record;
        bool routable;
    };
    // A port given as number or text rules the record out when it is 1 or lower. A port that is
    // missing or can't be read does not. The server must be a non-empty text and not a local or
    // unspecified address, also after trimming as in " :: ".
    const Row rows[] = {
        {R"({"name": "a", "server": "a.example.net", "port": 443})", true},
        {R"({"name": "a", "server": "a.example.net"})", true},
        {R"({"name": "a", "server": "a.example.net", "port": "8443"})", true},
        {R"({"name": "a", "server": "a.example.net", "port": "not a port"})", true},
        {R"({"name": "a", "server": "127.0.0.1", "port": 443})", false},
        {R"({"name": "a", "server": " :: ", "port": 443})", false},
        {R"({"name": "a", "server": "a.example.net", "port": 1})", false},
        {R"({"name": "a", "server": "a.example.net", "port": "0"})", false},
        {R"({"name": "a", "server": "a.example.net", "port": -5})", false},
        // Above the signed range the port read as negative: a placeholder.
        {R"({"name": "a", "server": "a.example.net", "port": 9223372036854775809})", true},
        {R"({"name": "a", "server": "a.example.net", "port": 18446744073709551615})", true},
        {R"({"name": "a", "server": "", "port": 443})", false},
        {R"({"name": "a", "port": 443})", false},
        {R"({"name": "a", "server": null})", false},
        {R"({"name": "a", "server": "a.example.net", "uuid": "00000000-0000-0000-0000-000000000000"})",
         false},
        {R"("not a record")", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.record);
        EXPECT_EQ(isRoutableProxy(tree(row.record)), row.routable);
    }
}

// Every group except Main and Auto fails one condition: Balance has the wrong type, Builtins holds
// only built-in targets, Умный is the smart group's own name, and no rule points at Unused. The
// first MATCH leads to DIRECT, so the search for the main group has to go on to the second.
constexpr const char* kTwoRouters = R"({
  "proxies": [
    {"name": "n1", "server": "a.example.net", "port": 443},
    {"name": "n2", "server": "b.example.net", "port": 443},
    {"name": "dead", "server": "127.0.0.1", "port": 443}
  ],
  "proxy-groups": [
    {"name": "Main", "type": "select", "proxies": ["n1", "Auto", "dead", "DIRECT"]},
    {"name": "Auto", "type": "url-test", "proxies": ["n2", "n1"]},
    {"name": "Balance", "type": "load-balance", "proxies": ["n1"]},
    {"name": "Builtins", "type": "select", "proxies": ["DIRECT", "REJECT"]},
    {"name": "Умный", "type": "url-test", "proxies": ["n1"]},
    {"name": "Unused", "type": "select", "proxies": ["n1"]}
  ],
  "rules": ["DOMAIN,a.com,Balance", "DOMAIN,b.com,Builtins", "DOMAIN,c.com,Умный",
            "DOMAIN,d.com,Auto", "MATCH,DIRECT", "MATCH,Main"]
})";

TEST(InterceptGroups, KeepOnlyRuleTargetedSelectingGroupsWithRealMembers) {
    struct Row {
        const char* name;
        std::string config;
        Strings groups;
        std::optional<std::string> router;
    };
    // Groups come out in the order of proxy-groups and not of the rules: B is targeted first, yet
    // the result is A, B. When a name occurs twice, both records are judged by the later one, so G
    // is listed twice although its first record is a load-balance group.
    const Row rows[] = {
        {"catch-all to DIRECT is passed over", kTwoRouters, {"Main", "Auto"}, "Main"},
        {"no proxy-groups", R"({"rules": ["MATCH,Main"]})", {}, std::nullopt},
        {"rules not a list",
         R"({"proxy-groups": [{"name": "G", "type": "select", "proxies": ["n"]}],
             "rules": {"MATCH": "G"}})",
         {},
         std::nullopt},
        {"rule list under rule",
         R"({"proxy-groups": [{"name": "G", "type": "fallback", "proxies": ["n"]}],
             "rule": ["MATCH,G"]})",
         {"G"},
         "G"},
        {"catch-all names no intercept group: first intercept group",
         R"({"proxy-groups": [{"name": "A", "type": "select", "proxies": ["n"]},
                              {"name": "B", "type": "select", "proxies": ["n"]}],
             "rules": ["DOMAIN,x,B", "DOMAIN,y,A", "MATCH,DIRECT"]})",
         {"A", "B"},
         "A"},
        {"groups of the wrong shape are skipped",
         R"({"proxy-groups": [7, {"type": "select"}, {"name": "G", "type": "select",
              "proxies": "n"}, {"name": "H", "type": "select", "proxies": [null, "n"]}],
             "rules": ["MATCH,G", "MATCH,H", 5, null]})",
         {"H"},
         "H"},
        {"a later record of the same name replaces the earlier one",
         R"({"proxy-groups": [{"name": "G", "type": "load-balance", "proxies": ["n"]},
                              {"name": "G", "type": "select", "proxies": ["n"]}],
             "rules": ["MATCH,G"]})",
         {"G", "G"},
         "G"},
        {"not a map", R"([1, 2])", {}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json config = tree(row.config.c_str());
        EXPECT_EQ(smartInterceptGroups(config), row.groups);
        // The main group is the target of a catch-all rule if that target is among the groups
        // above, otherwise the first of them. With no such group there is no value.
        EXPECT_EQ(detectPrimaryRouter(config), row.router);
    }
}

TEST(LeafNodes, FollowOneLevelOfNestedGroupsAndSkipPlaceholders) {
    // The groups form a chain, Router to Inner to Deeper, which shows where the descent stops.
    // Router also lists a placeholder, a built-in target and a name without a record, none of
    // which may become a leaf.
    Json config = tree(R"({
      "proxies": [
        {"name": "a", "server": "a.example.net", "port": 443},
        {"name": "b", "server": "b.example.net", "port": 443},
        {"name": "c", "server": "c.example.net", "port": 443},
        {"name": "placeholder", "server": "0.0.0.0", "port": 443}
      ],
      "proxy-groups": [
        {"name": "Router", "type": "select", "proxies": ["Inner", "a", "placeholder", "DIRECT", "missing"]},
        {"name": "Inner", "type": "select", "proxies": ["b", "Deeper", "a"]},
        {"name": "Deeper", "type": "select", "proxies": ["c"]}
      ],
      "rules": ["MATCH,Router"]
    })");
    // Inner is opened in place, giving b and then a. Deeper would be a second level and is left
    // out, and Router's own a is already in the list.
    EXPECT_EQ(smartLeafNodes(config, "Router"), (Strings{"b", "a"}));
    // Starting from Inner, Deeper is just one level down, so c now appears between b and a.
    EXPECT_EQ(smartLeafNodes(config, "Inner"), (Strings{"b", "c", "a"}));
    EXPECT_EQ(smartLeafNodes(config, "nothing"), Strings{});
    // MATCH names only Router, so this equals Router's own leaves and c stays out.
    EXPECT_EQ(interceptLeafNodes(config), (Strings{"b", "a"}));
    // A configuration without proxy-groups gives an empty list, just like an unknown group name.
    EXPECT_EQ(smartLeafNodes(tree(R"({"proxies": []})"), "Router"), Strings{});
}

TEST(CountryKeys, FlagsAreAdjacentRegionalIndicatorPairs) {
    struct Row {
        const char* text;
        std::optional<std::string> flag;
        std::string stripped;
    };
    // Pairs are formed from the left: A, A, B gives the flag AA and leaves a single B in the text.
    // The first pair is the flag, but stripping removes all pairs, so both flags of "🇬🇧🇺🇸 relay"
    // go. Only the ends are trimmed, which leaves two spaces in "Fast  Tokyo". A lone indicator
    // and broken UTF-8 pass through unchanged.
    const Row rows[] = {
        {"🇩🇪 Germany", "🇩🇪", "Germany"},
        {"  Plain name ", std::nullopt, "Plain name"},
        {"Fast 🇯🇵 Tokyo 🇯🇵", "🇯🇵", "Fast  Tokyo"},
        {"🇬🇧🇺🇸 relay", "🇬🇧", "relay"},
        {"\xF0\x9F\x87\xA6\xF0\x9F\x87\xA6\xF0\x9F\x87\xA7 three", "🇦🇦", "\xF0\x9F\x87\xA7 three"},
        {"lone \xF0\x9F\x87\xA6", std::nullopt, "lone \xF0\x9F\x87\xA6"},
        {"bad \xFF\xF0\x9F", std::nullopt, "bad \xFF\xF0\x9F"},
        {"", std::nullopt, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(extractCountryFlag(row.text), row.flag);
        EXPECT_EQ(stripCountryFlag(row.text), row.stripped);
    }
}

TEST(CountryKeys, GroupAndResolveNamesByCountry) {
    Strings names = {"🇩🇪 Berlin", "Lone", "🇩🇪 Munich", "🇫🇷 Paris"};
    // Groups are ordered by the first name that opens them, so Munich joins Berlin ahead of Lone.
    // A name without a flag is its own key.
    CountryGroups expected = {
        {"🇩🇪", {"🇩🇪 Berlin", "🇩🇪 Munich"}}, {"Lone", {"Lone"}}, {"🇫🇷", {"🇫🇷 Paris"}}};
    EXPECT_EQ(groupNodesByCountry(names), expected);
    EXPECT_EQ(resolveCountryKeyNodes(names, "🇩🇪"), (Strings{"🇩🇪 Berlin", "🇩🇪 Munich"}));
    EXPECT_EQ(resolveCountryKeyNodes(names, "Lone"), Strings{"Lone"});
    // A flagged name as key: listed under its flag, so only the name itself.
    EXPECT_EQ(resolveCountryKeyNodes(names, "🇫🇷 Paris"), Strings{"🇫🇷 Paris"});
    // A key that is neither a flag in use nor a listed name gives an empty list, with no fallback
    // to other nodes.
    EXPECT_EQ(resolveCountryKeyNodes(names, "🇮🇹"), Strings{});
    EXPECT_EQ(resolveCountryKeyNodes(names, "Nowhere"), Strings{});
}

}  // namespace
}  // namespace vostrel
