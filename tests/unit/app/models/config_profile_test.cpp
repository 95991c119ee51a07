// Profiles: their stored form, the transient updating flag, the strict and tolerant fields, a new
// profile for an import, and the shared lookups (by id, display name, rules in force).

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/models/profile.h"
#include "app/models/value_json.h"

namespace vostrel {
namespace {

// Fills most of the optional fields, so that a field lost in writing or reading shows up as a
// difference. Fields left alone, such as currentGroupName, cover the null case. Each call gives a
// fresh object that a test may change freely.
Profile sampleProfile() {
    Profile p;
    p.id = "1714560000000";
    p.label = "Home";
    p.url = "https://example.com/sub?token=x";
    // The last two numbers are milliseconds and microseconds. Both are non-zero, so a writer that
    // drops either part is caught.
    p.lastUpdateDate = DateTime::fromComponents(false, 2024, 5, 1, 12, 30, 0, 250, 417);
    p.autoUpdateDuration = Profile::kDefaultAutoUpdateDuration;
    p.subscriptionInfo = SubscriptionInfo{.upload = 1, .download = 2, .total = 3, .expire = 4};
    p.selectedMap = {{"Proxy", "HK 01"}};
    p.unfoldSet = {"Proxy"};
    p.providerHeaders = {{"profile-title", "Home"}};
    p.mirrorUrls = {"https://mirror.example.com/sub"};
    p.workMode = WorkMode::smart;
    return p;
}

std::vector<std::string> topLevelKeys(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

TEST(ProfileTest, WritesEighteenKeysWithoutTheUpdatingFlag) {
    Json json = sampleProfile().toJson();
    // The list is compared as a whole, so a new, missing or reordered key fails. The updating flag
    // is absent from it.
    EXPECT_EQ(topLevelKeys(json),
              (std::vector<std::string>{"id", "label", "currentGroupName", "url", "lastUpdateDate",
                                        "autoUpdateDuration", "subscriptionInfo", "autoUpdate",
                                        "selectedMap", "unfoldSet", "overrideData",
                                        "providerHeaders", "fallbackUrl", "mirrorUrls", "subId",
                                        "workMode", "staticCountry", "fullTunnel"}));
    // 250 milliseconds and 417 microseconds join into the six-digit fraction .250417.
    EXPECT_EQ(json["lastUpdateDate"], "2024-05-01T12:30:00.250417");
    // Durations are stored as microseconds: 24 hours × 3600 seconds × 1000000 = 86400000000, which
    // needs more than 32 bits.
    EXPECT_EQ(json["autoUpdateDuration"], 86400000000);
    EXPECT_TRUE(json["currentGroupName"].is_null());
    EXPECT_EQ(json["workMode"], "smart");
    EXPECT_EQ(json["overrideData"],
              Json::parse(R"({"enable":false,"rule":{"type":"added","overrideRules":[],
                  "addedRules":[]}})"));
    EXPECT_TRUE(sampleProfile().toString().starts_with("Profile(id: 1714560000000, label: Home, "));
}

TEST(ProfileTest, UpdatingFlagIsComparedButNeverStored) {
    Profile idle = sampleProfile();
    // The trip goes through real text, not only through the Json object, so it also covers what
    // dumping and parsing do to the values.
    EXPECT_EQ(Profile::fromJson(Json::parse(dumpJson(idle.toJson()))), idle);

    Profile updating = idle;
    updating.isUpdating = true;
    // The flag takes part in equality, so two profiles with the same stored form can still be
    // unequal. Code that compares profiles sees the start and the end of an update as a change.
    EXPECT_NE(updating, idle);
    EXPECT_NE(updating.toString().find("isUpdating: true"), std::string::npos);
    Profile back = Profile::fromJson(updating.toJson());
    EXPECT_FALSE(back.isUpdating);
    EXPECT_EQ(back, idle);
}

TEST(ProfileTest, ReadsTolerantAndDefaultedFields) {
    // Just the id and the interval are required. Fractions are cut off, not rounded: 3600000000.9
    // microseconds become exactly one hour, and a total of 10.7 becomes 10. An unknown work mode
    // falls back to standard.
    Profile read = Profile::fromJson(Json::parse(R"({"id":"1","autoUpdateDuration":3600000000.9,
        "workMode":"turbo","unfoldSet":["a","b","a"],"subscriptionInfo":{"total":10.7}})"));
    EXPECT_EQ(read.url, "");
    EXPECT_EQ(read.autoUpdateDuration, std::chrono::hours(1));
    EXPECT_EQ(read.workMode, WorkMode::standard);
    EXPECT_TRUE(read.autoUpdate);
    EXPECT_FALSE(read.fullTunnel);
    EXPECT_EQ(read.overrideData, OverrideData{});
    // A repeated name is dropped and the first occurrence keeps its place, so "a", "b", "a" is
    // read, and written again, as "a", "b".
    EXPECT_EQ(read.unfoldSet.vector(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(read.toJson()["unfoldSet"], Json::parse(R"(["a","b"])"));
    EXPECT_EQ(read.subscriptionInfo, (SubscriptionInfo{.total = 10}));
    EXPECT_EQ(read.lastUpdateDate, std::nullopt);
}

TEST(ProfileTest, StrictFieldsFailTheRead) {
    struct Row {
        const char* name;
        const char* stored;
    };
    // From the third row on, the required id and interval are both present, so the failure can
    // only come from the one member named in the row. The override type is strict, unlike the work
    // mode, whose unknown names read as standard.
    const Row rows[] = {
        {"no id", R"({"autoUpdateDuration":1})"},
        {"no update interval", R"({"id":"1"})"},
        {"update interval as text", R"({"id":"1","autoUpdateDuration":"1"})"},
        {"unparsable date", R"({"id":"1","autoUpdateDuration":1,"lastUpdateDate":"yesterday"})"},
        {"selection that is no text", R"({"id":"1","autoUpdateDuration":1,"selectedMap":{"a":1}})"},
        {"header that is no text",
         R"({"id":"1","autoUpdateDuration":1,"providerHeaders":{"a":[]}})"},
        {"unknown override type",
         R"({"id":"1","autoUpdateDuration":1,"overrideData":{"rule":{"type":"replace"}}})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW(Profile::fromJson(Json::parse(row.stored)), ModelError);
    }
}

TEST(ProfileTest, UnknownOverrideTypeNamesBothSupportedValues) {
    // The message itself is under test, and EXPECT_THROW would not give access to it. The explicit
    // failure after the call is needed because a read that succeeds would otherwise pass without
    // checking anything.
    try {
        OverrideRule::fromJson(Json::parse(R"({"type":"replace"})"));
        ADD_FAILURE() << "read did not fail";
    } catch (const ModelError& e) {
        EXPECT_STREQ(e.what(), "`replace` is not one of the supported values: override, added");
    }
    // Null counts as a missing type and gives the default, so only a name that is present but
    // unknown is rejected.
    EXPECT_EQ(OverrideRule::fromJson(Json::parse(R"({"type":null})")).type,
              OverrideRuleType::added);
}

TEST(ProfileTest, NormalProfileIsReadyForAnImport) {
    Profile fresh = Profile::normal("example.com", "https://example.com/sub");
    // The id is checked by its shape alone: thirteen characters, none of them outside 0 to 9,
    // which is the form of the id in sampleProfile.
    EXPECT_EQ(fresh.id.size(), 13u);
    EXPECT_EQ(fresh.id.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(fresh.label, "example.com");
    EXPECT_EQ(fresh.url, "https://example.com/sub");
    // A new profile already carries the one-day interval. That matters because the reader rejects
    // a stored profile without one.
    EXPECT_EQ(fresh.toJson()["autoUpdateDuration"], 86400000000);
    EXPECT_TRUE(fresh.autoUpdate);
    EXPECT_FALSE(fresh.isUpdating);
    EXPECT_EQ(fresh.workMode, WorkMode::standard);
    EXPECT_EQ(fresh.overrideData, OverrideData{});
    EXPECT_TRUE(fresh.selectedMap.empty() && fresh.unfoldSet.empty() &&
                fresh.providerHeaders.empty() && fresh.mirrorUrls.empty());
    EXPECT_EQ(fresh.lastUpdateDate, std::nullopt);
    EXPECT_EQ(fresh.subscriptionInfo, std::nullopt);
    EXPECT_EQ(fresh.fallbackUrl, std::nullopt);
    // A missing label is kept as missing, not replaced by the URL, so the display name can fall
    // back to the id later.
    EXPECT_EQ(Profile::normal(std::nullopt, "u").label, std::nullopt);
}

TEST(ProfilesExtTest, GetProfileFindsTheFirstWithTheId) {
    EXPECT_EQ(ProfilesExt::getProfile({}, "1"), std::nullopt);
    Profile a = sampleProfile();
    Profile b = sampleProfile();
    b.label = "second";
    Profile c = sampleProfile();
    c.id = "other";
    // Two profiles share an id and a third with another id stands in front. A lookup that simply
    // took the first element would return c, and one that took the last match would return b,
    // which differs from a only in its label.
    List<Profile> profiles{c, a, b};
    EXPECT_EQ(ProfilesExt::getProfile(profiles, "missing"), std::nullopt);
    // No id asked for means no profile found, even though the list is not empty.
    EXPECT_EQ(ProfilesExt::getProfile(profiles, std::nullopt), std::nullopt);
    EXPECT_EQ(ProfilesExt::getProfile(profiles, a.id), a);
}

// Stands in for the foundation's base64-tolerant decoder: knows two encoded headers and gives
// every other text back unchanged, as the real decoder does for text that is not base64.
std::string decodeKnownHeaders(const std::string& text) {
    static const std::map<std::string, std::string> known{
        {"base64:ICDsmrDrpqwg7KeRICA=", "  우리 집  "},
        {"0JzQvtC5INC00L7QvA==", "Мой дом"},
    };
    // The lookup uses the header text exactly as stored, including any "base64:" prefix.
    auto it = known.find(text);
    return it == known.end() ? text : it->second;
}

TEST(ProfileExtensionTest, ServiceNamePrefersHeadersThenLabelThenId) {
    struct Row {
        const char* name;
        Map<std::string, std::string> headers;
        std::optional<std::string> label;
        std::string expected;
    };
    // The rows walk down the order of preference: title, service name, label, id. A candidate that
    // is blank after cleaning is passed over. Cleaning removes control characters without putting
    // a space in their place, so "Ev…il", an escape character, "[2J", a newline, "X", a NUL and
    // "Y" give "Evil[2JXY". That row passes its length, 17 bytes, because the NUL would otherwise
    // end the text early.
    const Row rows[] = {
        {"decoded title, trimmed",
         {{"profile-title", "base64:ICDsmrDrpqwg7KeRICA="}},
         "L",
         "우리 집"},
        {"title without prefix", {{"profile-title", "0JzQvtC5INC00L7QvA=="}}, "L", "Мой дом"},
        {"title that does not decode is used as it is, trimmed",
         {{"profile-title", " not base64! "}},
         "L",
         "not base64!"},
        {"blank title falls through to the service name",
         {{"profile-title", "   "}, {"pumvale-servicename", "Service"}},
         "L",
         "Service"},
        {"blank title and no service name give the trimmed label",
         {{"profile-title", " \t"}},
         "  My label ",
         "My label"},
        {"ideographic blanks count as white space",
         {{"profile-title", "\xE3\x80\x80"}},
         "\xC2\xA0label\xE3\x80\x80",
         "label"},
        {"blank label gives the id", {{"profile-title", "  "}}, "   ", "42"},
        {"no label gives the id", {}, std::nullopt, "42"},
        {"header names are matched exactly", {{"Profile-Title", "Other"}}, "L", "L"},
        // Controls and bidi overrides reached the window as they came.
        {"controls and bidi overrides leave the title",
         {{"profile-title", std::string("Ev\xE2\x80\xAEil\x1B[2J\nX\0Y\xC2\x85", 17)}},
         "L",
         "Evil[2JXY"},
        {"a title of controls only falls through",
         {{"profile-title", "\x1B\x07\xE2\x81\xA6"}},
         "L",
         "L"},
        {"controls leave the label", {}, "\xE2\x80\x8FLa\x7F\tbel\r", "Label"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Profile p;
        // The id is the last resort and is the same for all rows, so "42" as a result means that
        // every other source was missing or blank.
        p.id = "42";
        p.label = row.label;
        p.providerHeaders = row.headers;
        // The decoder is handed in as a function, which keeps this test independent of the real
        // one. Trimming and the removal of controls are left to serviceName, as the decoder's
        // first known answer still has blanks around it.
        EXPECT_EQ(ProfileExtension::serviceName(p, &decodeKnownHeaders), row.expected);
    }
}

TEST(OverrideDataExtTest, RunningRulesFollowTheTypeWhileEnabled) {
    OverrideData data;
    data.rule.overrideRules = {Rule{"1", "DOMAIN,a.com,DIRECT"}, Rule{"2", "MATCH,Proxy"}};
    data.rule.addedRules = {Rule{"3", "GEOIP,CN,DIRECT"}};
    // Both lists are filled, yet nothing is in force while the switch is off, which is its
    // default.
    EXPECT_TRUE(OverrideDataExt::runningRule(data).empty());

    data.enable = true;
    // The type is still the default, added. Of each rule only the text is returned; its id is
    // dropped.
    EXPECT_EQ(OverrideDataExt::runningRule(data), std::vector<std::string>{"GEOIP,CN,DIRECT"});
    // Choosing the list by type is a separate step that takes the rule part alone and so knows
    // nothing of the switch.
    EXPECT_TRUE(OverrideRuleExt::rules(data.rule).sameAs(data.rule.addedRules));

    data.rule.type = OverrideRuleType::override;
    // The types exclude each other: the added GEOIP rule is gone, not merged, and the override
    // rules keep their order.
    EXPECT_EQ(OverrideDataExt::runningRule(data),
              (std::vector<std::string>{"DOMAIN,a.com,DIRECT", "MATCH,Proxy"}));
}

}  // namespace
}  // namespace vostrel
