// The core's reports: group, proxy, delay, log, connection and provider readers with their
// departures from the common rules, and the rules that pick a group's selected proxy.

#include "app/models/core_reports.h"
#include "app/models/value_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vostrel {
namespace {

// Reads with `read` and expects a ModelError; returns its message.
template <class F>
std::string readError(F&& read) {
    // Only a ModelError counts as the expected failure. Any other exception leaves this function
    // and fails the calling test.
    try {
        read();
    } catch (const ModelError& e) {
        return e.what();
    }
    // Reached when nothing was thrown. The empty text returned next then also differs from the
    // message the caller expects.
    ADD_FAILURE() << "read did not fail";
    return {};
}

// Only type and name are given. The absent keys fall into two kinds: fixed and icon read as empty
// texts, while now, hidden and testUrl stay unset, so a caller can tell that they were not given.
TEST(GroupTest, GroupWithoutOptionalKeysReadsItsDefaults) {
    const Group group = Group::fromJson(Json::parse(R"({"type":"URLTest","name":"Auto"})"));
    EXPECT_EQ(group.type, GroupType::URLTest);
    EXPECT_EQ(group.name, "Auto");
    EXPECT_TRUE(group.all.empty());
    EXPECT_EQ(group.fixed, "");
    EXPECT_EQ(group.icon, "");
    EXPECT_FALSE(group.now.has_value());
    EXPECT_FALSE(group.hidden.has_value());
    EXPECT_FALSE(group.testUrl.has_value());
}

// The reader takes Selector but neither select, the configuration spelling, nor selector in other
// letter case. A type has no default, so leaving it out fails too.
TEST(GroupTest, GroupTypeReadsOnlyFromValueNames) {
    struct Row {
        const char* name;
        const char* json;
        std::string error;  // empty: the read succeeds
    };
    const std::string types = "Selector, URLTest, Fallback, LoadBalance, Relay, Smart";
    const Row rows[] = {
        {"value name", R"({"type":"Selector","name":"g"})", ""},
        {"configuration name", R"({"type":"select","name":"g"})",
         "`select` is not one of the supported values: " + types},
        {"other letter case", R"({"type":"selector","name":"g"})",
         "`selector` is not one of the supported values: " + types},
        {"missing type", R"({"name":"g"})", "A value must be provided. Supported values: " + types},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Json json = Json::parse(row.json);
        // The single row that succeeds is a Selector, which is why the expected type is fixed
        // here. Another succeeding row with a different type would need its own expected value.
        if (row.error.empty()) {
            EXPECT_EQ(Group::fromJson(json).type, GroupType::Selector);
        } else {
            EXPECT_EQ(readError([&] { (void)Group::fromJson(json); }), row.error);
        }
    }
}

TEST(GroupTest, OneBadProxyFailsTheWholeGroup) {
    const Json good = Json::parse(
        R"({"type":"Selector","name":"g","now":"b","all":[{"name":"a","type":"Shadowsocks"},)"
        R"({"name":"b","type":"Vless","serverDescription":"HK"}]})");
    const Group group = Group::fromJson(good);
    ASSERT_EQ(group.all.size(), 2u);
    EXPECT_EQ(group.all[1].serverDescription, "HK");
    // Writing a group and reading it again must give an equal one, proxies included.
    EXPECT_EQ(Group::fromJson(group.toJson()), group);

    // Only the second proxy is damaged. The reader must throw and not return a group with the
    // first proxy alone, so nobody works with a silently shortened list.
    Json bad = good;
    bad["all"][1].erase("type");
    EXPECT_THROW((void)Group::fromJson(bad), ModelError);
    // Taken from the good text again, so the missing group name is the only cause of this failure.
    Json missingName = good;
    missingName.erase("name");
    EXPECT_THROW((void)Group::fromJson(missingName), ModelError);
}

// Fractions are cut, not rounded or floored: 12.7 gives 12 and -3.9 gives -3, where flooring would
// give -4. An absent or null value reads as no value, but a text fails even if it holds digits,
// and so does a missing url.
TEST(DelayTest, ValueIsCutTowardZeroOrAbsent) {
    struct Row {
        const char* name;
        const char* json;
        // In failing rows this is only a placeholder and is not compared.
        std::optional<std::int64_t> value;
        bool fails = false;
    };
    const Row rows[] = {
        {"fraction", R"({"name":"p","url":"u","value":12.7})", 12},
        {"negative fraction", R"({"name":"p","url":"u","value":-3.9})", -3},
        {"timed out", R"({"name":"p","url":"u","value":-1})", -1},
        {"absent", R"({"name":"p","url":"u"})", std::nullopt},
        {"null", R"({"name":"p","url":"u","value":null})", std::nullopt},
        {"text", R"({"name":"p","url":"u","value":"12"})", std::nullopt, true},
        {"missing url", R"({"name":"p","value":1})", std::nullopt, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Json json = Json::parse(row.json);
        if (row.fails) {
            EXPECT_THROW((void)Delay::fromJson(json), ModelError);
        } else {
            EXPECT_EQ(Delay::fromJson(json).value, row.value);
        }
    }
    // The substitute reply of a timed-out test.
    EXPECT_EQ(dumpJson(Delay{.name = "p", .url = "u", .value = -1}.toJson()),
              R"({"name":"p","url":"u","value":-1})");
}

// The log time text parsed back as a local date-time, in microseconds.
std::int64_t logTimeMicros(const std::string& text) {
    const DateTime parsed = DateTime::parse(text);
    // The text must carry no UTC mark, because the log shows local time. The text is added to the
    // failure message since it differs from run to run.
    EXPECT_FALSE(parsed.isUtc) << text;
    return parsed.microsecondsSinceEpoch;
}

TEST(LogTest, EmptyObjectReadsAsAnAppLineStampedWhenRead) {
    // Whole milliseconds: the text form may leave out the microseconds.
    const std::int64_t before = DateTime::now().microsecondsSinceEpoch / 1000 * 1000;
    const Log log = Log::fromJson(Json::object());
    // The upper bound needs no rounding: dropping digits can only move the stamp down. The lower
    // bound does. If reading starts at 1234567 microseconds and the stamp is written as 1234
    // milliseconds, an unrounded start would lie above the stamp.
    const std::int64_t after = DateTime::now().microsecondsSinceEpoch;
    EXPECT_EQ(log.logLevel, LogLevel::app);
    EXPECT_EQ(log.payload, "");
    const std::int64_t stamped = logTimeMicros(log.dateTime);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
}

// The time is the moment of reading. A dateTime in the JSON is ignored whatever it holds, so a log
// that is written and read again gets a new stamp.
TEST(LogTest, DateTimeIsNeverTakenFromTheJson) {
    const Log log = Log::fromJson(Json::parse(
        R"({"LogLevel":"warning","Payload":"dial failed","dateTime":"2001-01-01 00:00:00.000"})"));
    EXPECT_EQ(log.logLevel, LogLevel::warning);
    EXPECT_EQ(log.payload, "dial failed");
    EXPECT_NE(log.dateTime, "2001-01-01 00:00:00.000");
    // Compared with a date well after the one in the JSON, which shows that the stamp comes from
    // the clock. The machine's clock has to be past 2020 for this to hold.
    EXPECT_GT(logTimeMicros(log.dateTime), logTimeMicros("2020-01-01 00:00:00.000"));
    // A wrong kind under the key does not matter either: the key is not read.
    EXPECT_NO_THROW((void)Log::fromJson(Json::parse(R"({"dateTime":7})")));
}

TEST(LogTest, WritesTheCoreKeysAndRejectsUnknownLevels) {
    // Built directly and not read, because only then is the time fixed and the whole text
    // comparable. Note the mixed key spelling in the result: LogLevel and Payload with capitals,
    // dateTime without.
    const Log log{
        .logLevel = LogLevel::info, .payload = "x", .dateTime = "2024-05-01 12:30:00.250"};
    EXPECT_EQ(dumpJson(log.toJson()),
              R"({"LogLevel":"info","Payload":"x","dateTime":"2024-05-01 12:30:00.250"})");
    // An absent level reads as app, but an unknown one is refused, with a message listing the
    // levels in order.
    EXPECT_EQ(readError([] { (void)Log::fromJson(Json::parse(R"({"LogLevel":"verbose"})")); }),
              "`verbose` is not one of the supported values: debug, info, warning, error, silent, "
              "app");
    EXPECT_THROW((void)Log::fromJson(Json::parse(R"({"Payload":3})")), ModelError);
}

TEST(LogTest, AppLineCarriesTheTextAndTheCurrentTime) {
    const Log log = Log::app("[boot] core-init");
    EXPECT_EQ(log.logLevel, LogLevel::app);
    EXPECT_EQ(log.payload, "[boot] core-init");
    // The stamp differs on each run, so it is parsed here instead of being compared with a fixed
    // text.
    EXPECT_NO_THROW((void)logTimeMicros(log.dateTime));
}

// A complete valid connection that both tests below start from. The upload is whole and the
// download has a fraction, so both number forms are covered, and the ports are texts.
constexpr const char* kConnection =
    R"({"id":"c1","upload":10,"download":2048.5,"start":"2024-05-01T12:30:00.000Z",)"
    R"("metadata":{"uid":0,"network":"tcp","sourceIP":"10.0.0.2","sourcePort":"51000",)"
    R"("destinationIP":"1.1.1.1","destinationPort":"443","host":"example.org","process":"",)"
    R"("remoteDestination":"1.1.1.1"},"chains":["HK 01","Proxy"]})";

TEST(ConnectionTest, CountsCompareByNumericValueAndKeepTheirForm) {
    const Connection whole = Connection::fromJson(Json::parse(kConnection));
    Json real = Json::parse(kConnection);
    // Only the number form changes, from 10 to 10.0. The two connections must still be equal and
    // share a hash.
    real["upload"] = 10.0;
    const Connection fractional = Connection::fromJson(real);
    EXPECT_EQ(whole, fractional);
    EXPECT_EQ(whole.hashCode(), fractional.hashCode());

    // Written back as read: the whole number stays whole, the fraction stays.
    const Json written = whole.toJson();
    EXPECT_EQ(dumpJson(written["upload"]), "10");
    EXPECT_EQ(dumpJson(written["download"]), "2048.5");
    EXPECT_EQ(Connection::fromJson(written), whole);
    EXPECT_EQ(whole.metadata.destinationPort, "443");
    EXPECT_EQ(whole.chains, (List<std::string>{"HK 01", "Proxy"}));
}

// Each row changes one thing in a valid connection, so a failure to read has exactly one cause.
// The port row matters because a number looks harmless there, yet ports are read as texts only.
TEST(ConnectionTest, MalformedConnectionsFailToRead) {
    struct Row {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; one that
        // captured a variable would not convert to it.
        void (*change)(Json&);
    };
    const Row rows[] = {
        {"without chains", [](Json& j) { j.erase("chains"); }},
        {"a port as a number", [](Json& j) { j["metadata"]["sourcePort"] = 51000; }},
        {"a start that is no date-time", [](Json& j) { j["start"] = "yesterday"; }},
        {"an upload as text", [](Json& j) { j["upload"] = "10"; }},
        {"metadata as an array", [](Json& j) { j["metadata"] = Json::array(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Parsed anew for each row because the change is made in place. With a shared object, the
        // chains erased by the first row would make all later rows fail for that reason.
        Json json = Json::parse(kConnection);
        row.change(json);
        EXPECT_THROW((void)Connection::fromJson(json), ModelError);
    }
}

// Has neither subscription-info nor isUpdating, so the tests can add usage themselves and see the
// default of the flag.
constexpr const char* kProvider =
    R"({"name":"rules","type":"Rule","path":"/p","count":12,"vehicle-type":"HTTP",)"
    R"("update-at":"2024-05-01T12:30:00.000Z"})";

// The figures are read from capitalised keys only. Upload 1.5 is cut to 1 and the missing figures
// become 0; in the row with both spellings, Upload 1 wins over upload 9. No usage and empty usage
// are different results: an absent or null entry gives no SubscriptionInfo, while an object
// without known keys gives a default one.
TEST(ExternalProviderTest, UsageIsReadFromTheCoreKeys) {
    struct Row {
        const char* name;
        std::optional<Json> usage;  // none: no "subscription-info" key
        std::optional<SubscriptionInfo> expected;
        bool fails = false;
    };
    const Row rows[] = {
        {"absent", std::nullopt, std::nullopt},
        {"null", Json(), std::nullopt},
        {"upload only", Json::parse(R"({"Upload":1.5})"),
         SubscriptionInfo{.upload = 1, .download = 0, .total = 0, .expire = 0}},
        {"all four", Json::parse(R"({"Upload":1,"Download":2,"Total":3,"Expire":4,"upload":9})"),
         SubscriptionInfo{.upload = 1, .download = 2, .total = 3, .expire = 4}},
        {"lower-case keys count as absent", Json::parse(R"({"upload":5})"), SubscriptionInfo{}},
        {"a figure as text", Json::parse(R"({"Total":"3"})"), std::nullopt, true},
        {"not an object", Json::array(), std::nullopt, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json json = Json::parse(kProvider);
        // An empty optional leaves the key out, while a Json() value stores a null under it. This
        // is what separates the first two rows.
        if (row.usage) {
            json["subscription-info"] = *row.usage;
        }
        if (row.fails) {
            EXPECT_THROW((void)ExternalProvider::fromJson(json), ModelError);
            continue;
        }
        const ExternalProvider provider = ExternalProvider::fromJson(json);
        EXPECT_EQ(provider.subscriptionInfo, row.expected);
        // The JSON has no such key, so a provider just read is not marked as updating.
        EXPECT_FALSE(provider.isUpdating);
    }
}

// Writing and reading are not inverse for the usage: it is written as upload, download, total and
// expire but read from the capitalised keys. Code that needs the figures after a round trip cannot
// take them from this JSON.
TEST(ExternalProviderTest, WrittenWithLowerCaseUsageSoReadingBackLosesTheFigures) {
    ExternalProvider provider = ExternalProvider::fromJson(Json::parse(kProvider));
    provider.subscriptionInfo =
        SubscriptionInfo{.upload = 1, .download = 2, .total = 3, .expire = 4};
    const Json written = provider.toJson();
    EXPECT_EQ(
        dumpJson(written),
        R"({"name":"rules","type":"Rule","path":"/p","count":12,)"
        R"("subscription-info":{"upload":1,"download":2,"total":3,"expire":4},)"
        R"("isUpdating":false,"vehicle-type":"HTTP","update-at":"2024-05-01T12:30:00.000Z"})");
    const ExternalProvider back = ExternalProvider::fromJson(written);
    // The usage object is there but holds no key the reader knows, so the result is a default
    // SubscriptionInfo and not an absent one; the figures 1 to 4 are gone.
    EXPECT_EQ(back.subscriptionInfo, SubscriptionInfo{});
    EXPECT_NE(back, provider);
}

TEST(ExternalProviderTest, RequiredKeysMustBePresent) {
    // One key is removed at a time from a fresh copy, so each is shown to be required by itself.
    // The path is not among them, and this test says nothing about it.
    for (const char* key : {"name", "type", "count", "vehicle-type", "update-at"}) {
        SCOPED_TRACE(key);
        Json json = Json::parse(kProvider);
        json.erase(key);
        EXPECT_THROW((void)ExternalProvider::fromJson(json), ModelError);
    }
}

// A language whose word for automatic selection is not the English one.
class GermanTexts : public GroupTexts {
  public:
    // Differs from the English Auto, so a result that ignored the texts passed in would be
    // noticed.
    std::string smartAuto() const override { return "Automatisch"; }
};

// Builds a group with just the two members that the selection rules are tested on; the name is a
// filler.
Group group(GroupType type, std::optional<std::string> now) {
    return Group{.type = type, .now = std::move(now), .name = "g"};
}

// Selector, LoadBalance and Relay groups take the user's choice, and a Selector without one shows
// the core's now. URLTest, Fallback and Smart groups take now, and the first two are shown to use
// the user's choice when now is unset or empty. For example, now A and choice B give B for a
// Selector but A for a URLTest.
TEST(GroupExtTest, SelectedNameFollowsTheUserOrTheCore) {
    struct Row {
        const char* name;
        Group group;
        const char* selected;
        std::string resolved;
        // Differs from the resolved name in one case: a Smart group whose now is exactly "Smart -
        // Select". That resolves to an empty name, because no proxy is chosen, while the name to
        // show is the language's word for automatic selection. With a trailing space, or in a
        // URLTest group, the same text is an ordinary name.
        std::string current;  // getCurrentSelectedName in English
    };
    const Row rows[] = {
        {"Selector follows the user", group(GroupType::Selector, "A"), "B", "B", "B"},
        {"Selector without a choice shows now", group(GroupType::Selector, "A"), "", "A", "A"},
        {"Selector without either", group(GroupType::Selector, std::nullopt), "", "", ""},
        {"LoadBalance follows the user", group(GroupType::LoadBalance, "A"), "B", "B", "B"},
        {"Relay follows the user", group(GroupType::Relay, "A"), "B", "B", "B"},
        {"URLTest follows the core", group(GroupType::URLTest, "A"), "B", "A", "A"},
        {"URLTest without now shows the user's", group(GroupType::URLTest, std::nullopt), "B", "B",
         "B"},
        {"Fallback with empty now shows the user's", group(GroupType::Fallback, ""), "B", "B", "B"},
        {"Smart follows the core", group(GroupType::Smart, "A"), "B", "A", "A"},
        {"Smart selecting automatically", group(GroupType::Smart, "Smart - Select"), "B", "",
         "Auto"},
        {"Smart - Select must match exactly", group(GroupType::Smart, "Smart - Select "), "B",
         "Smart - Select ", "Smart - Select "},
        {"only a Smart group selects automatically", group(GroupType::URLTest, "Smart - Select"),
         "B", "Smart - Select", "Smart - Select"},
    };
    // The base class itself supplies the English texts, so it is used directly.
    const GroupTexts english;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GroupExt::resolveSelectedName(row.group, row.selected), row.resolved);
        EXPECT_EQ(GroupExt::getCurrentSelectedName(row.group, row.selected, english), row.current);
    }
    // Same automatic case with no user choice and another language: the word shown must come from
    // the texts argument.
    EXPECT_EQ(GroupExt::getCurrentSelectedName(group(GroupType::Smart, "Smart - Select"), "",
                                               GermanTexts()),
              "Automatisch");
}

TEST(GroupsExtTest, GetGroupGivesTheFirstOfThatName) {
    // Both groups have the same name, and the icons tell which of them was returned.
    const List<Group> groups{
        Group{.type = GroupType::Selector, .icon = "first", .name = "Proxy"},
        Group{.type = GroupType::URLTest, .icon = "second", .name = "Proxy"},
    };
    const std::optional<Group> found = GroupsExt::getGroup(groups, "Proxy");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->icon, "first");
    // Names are compared with their letter case, so proxy does not find Proxy. As with an empty
    // list, the answer is then an empty optional and not an error.
    EXPECT_FALSE(GroupsExt::getGroup(groups, "proxy").has_value());
    EXPECT_FALSE(GroupsExt::getGroup(List<Group>{}, "Proxy").has_value());
}

}  // namespace
}  // namespace vostrel
