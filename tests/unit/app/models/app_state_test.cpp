// The runtime state and its small classes: byte counts and their display forms, traffic samples,
// the exit-address readers, and how AppState shares and compares its bounded lists.

#include "app/models/app_state.h"
#include "app/models/value_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vostrel {
namespace {

// Checks how byte counts turn into display text, how traffic samples and exit addresses are read
// from JSON, and when two values count as equal. The equality rules differ by type: samples
// compare with their id, address records only by identity, and AppState by value except for its
// bounded lists, which compare by pointer. Copies of a state share those lists, so an item added
// through one copy shows in the others. The unit constants here are powers of 1024 and mark the
// limits that the display rows probe.
constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = kKiB * 1024;
constexpr std::int64_t kGiB = kMiB * 1024;
constexpr std::int64_t kTiB = kGiB * 1024;

// A unit's upper limit still belongs to the lower unit: 1024 stays "1024 B", and 1025 is the first
// count shown in KB. There 1025 / 1024 = 1.00098 rounds to 1.00 and prints as "1", because
// trailing zeros are dropped. A negative count stays in bytes.
TEST(TrafficValueTest, ShowsEachCountInItsUnitWithLimitsInTheLowerUnit) {
    struct Row {
        std::int64_t bytes;
        std::string show;
    };
    const Row rows[] = {
        {0, "0 B"},
        {-5, "-5 B"},
        {1024, "1024 B"},
        {1025, "1 KB"},
        {1536, "1.5 KB"},
        {kMiB, "1024 KB"},
        {kMiB + 1, "1 MB"},
        {kMiB + kMiB / 4, "1.25 MB"},
        {kGiB, "1024 MB"},
        {kGiB + kGiB / 3, "1.33 GB"},
        {kTiB, "1024 GB"},
        {kTiB + kTiB / 2, "1.5 TB"},
        // 0.999 KB above the limit would round to two decimals as 1.00 and prints 1.
        {kKiB + kKiB - 1, "2 KB"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(TrafficValue(row.bytes).show(), row.show);
    }
}

TEST(TrafficValueTest, DisplayPairAndPartsAgree) {
    const TrafficValue value(1536);
    // 1536 / 1024 = 1.5, so the pair holds the number and the unit apart. toString joins them
    // without the space that show() puts between them.
    EXPECT_EQ(value.trafficValueShow(), (TrafficValueShow{.value = 1.5, .unit = TrafficUnit::KB}));
    EXPECT_EQ(value.showValue(), "1.5");
    EXPECT_EQ(value.showUnit(), "KB");
    EXPECT_EQ(value.toString(), "1.5KB");
    EXPECT_EQ(TrafficValue(2 * kMiB).toString(), "2MB");
    EXPECT_EQ(TrafficValue(7), TrafficValue(7));
    EXPECT_EQ(TrafficValue(7).hashCode(), TrafficValue(7).hashCode());
    EXPECT_NE(TrafficValue(7), TrafficValue(8));
}

TEST(TrafficTest, FromMapReadsTheCoreCounts) {
    const Traffic empty = Traffic::fromMap(Json::object());
    EXPECT_EQ(empty.up().value(), 0);
    EXPECT_EQ(empty.down().value(), 0);
    EXPECT_EQ(empty.speed(), 0);

    const Traffic sample = Traffic::fromMap(Json::parse(R"({"up":1536,"down":2097152})"));
    EXPECT_EQ(sample.speed(), 1536 + 2097152);
    EXPECT_EQ(sample.toString(), "1.5KB↑ 2MB↓");

    // A null count reads as 0, just as an absent one does, and does not disturb the other
    // direction.
    const Traffic nulls = Traffic::fromMap(Json::parse(R"({"up":null,"down":3})"));
    EXPECT_EQ(nulls.up().value(), 0);
    EXPECT_EQ(nulls.down().value(), 3);
}

TEST(TrafficTest, FromMapRejectsAnythingButWholeNumbers) {
    // Each row breaks a different rule: a fraction, a number as text, a boolean, a list in place
    // of the object, and 2^64 - 1, which does not fit a signed 64-bit count.
    for (const char* json : {R"({"up":1.5})", R"({"down":"3"})", R"({"up":true})", R"([1,2])",
                             R"({"up":18446744073709551615})"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW((void)Traffic::fromMap(Json::parse(json)), ModelError);
    }
}

TEST(TrafficTest, SamplesMadeAtDifferentMillisecondsDiffer) {
    // withId fixes the id, which otherwise comes from the clock, so equality can be tested without
    // timing. The id takes part in the comparison: equal counts with ids 1000 and 1001 are
    // different samples.
    const Traffic first = Traffic::withId(1000, 10, 20);
    EXPECT_EQ(first, Traffic::withId(1000, 10, 20));
    EXPECT_EQ(first.hashCode(), Traffic::withId(1000, 10, 20).hashCode());
    EXPECT_NE(first, Traffic::withId(1001, 10, 20));
    EXPECT_NE(first, Traffic::withId(1000, 10, 21));
}

TEST(TrafficTest, NewSampleIsStampedWithTheCurrentMillisecond) {
    // The id cannot be predicted, so it is bracketed between two clock readings. The bounds are
    // inclusive because all three readings may fall in the same millisecond.
    const std::int64_t before = DateTime::now().millisecondsSinceEpoch();
    const Traffic sample(1, 2);
    const std::int64_t after = DateTime::now().millisecondsSinceEpoch();
    EXPECT_GE(sample.id(), before);
    EXPECT_LE(sample.id(), after);
}

TEST(IpInfoTest, EachReaderTakesItsOwnCountryKey) {
    struct Row {
        const char* name;
        const char* json;
        bool countryCode;  // read with fromCountryCodeJson, else fromCountryJson
        const char* ip;    // nullptr: fails with "invalid json"
        const char* country;
    };
    const Row rows[] = {
        {"country_code reply", R"({"ip":"1.2.3.4","country_code":"DE"})", true, "1.2.3.4", "DE"},
        {"country reply", R"({"ip":"1.2.3.4","country":"DE"})", false, "1.2.3.4", "DE"},
        {"country reply to the code reader", R"({"ip":"1.2.3.4","country":"DE"})", true, nullptr,
         nullptr},
        {"code reply to the country reader", R"({"ip":"1.2.3.4","country_code":"DE"})", false,
         nullptr, nullptr},
        {"null address", R"({"ip":null,"country":"DE"})", false, nullptr, nullptr},
        {"numeric country", R"({"ip":"::1","country_code":49})", true, nullptr, nullptr},
        {"not an object", R"(["1.2.3.4","DE"])", true, nullptr, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Json json = Json::parse(row.json);
        auto read = [&] {
            return row.countryCode ? IpInfo::fromCountryCodeJson(json)
                                   : IpInfo::fromCountryJson(json);
        };
        if (row.ip == nullptr) {
            // Caught by hand because both the error kind and the message are checked, which
            // EXPECT_THROW alone cannot do. ADD_FAILURE covers the path where nothing is thrown.
            try {
                (void)read();
                ADD_FAILURE() << "read did not fail";
            } catch (const ModelError& e) {
                EXPECT_EQ(e.kind(), ModelErrorKind::format);
                EXPECT_STREQ(e.what(), "invalid json");
            }
            continue;
        }
        const IpInfo info = read();
        EXPECT_EQ(info.ip(), row.ip);
        EXPECT_EQ(info.countryCode(), row.country);
    }
}

TEST(IpInfoTest, EqualOnlyToItself) {
    const Json reply = Json::parse(R"({"ip":"1.2.3.4","country_code":"DE"})");
    const IpInfo a = IpInfo::fromCountryCodeJson(reply);
    const IpInfo b = IpInfo::fromCountryCodeJson(reply);
    // Both records come from the same reply and hold the same texts, yet they differ: only
    // comparing an object with itself gives true.
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == a);
    EXPECT_EQ(a.toString(), "IpInfo{ip: 1.2.3.4, countryCode: DE}");
}

TEST(AppStateTest, StartsEmptyWithBoundedLists) {
    const AppState state;
    EXPECT_EQ(state.pageLabel, PageLabel::dashboard);
    EXPECT_EQ(state.requests->maxLength(), 150u);
    EXPECT_EQ(state.logs->maxLength(), 150u);
    EXPECT_EQ(state.traffics->maxLength(), 30u);
    EXPECT_EQ(state.totalTraffic.speed(), 0);
    EXPECT_FALSE(state.runTime.has_value());
    // Each new state gets lists of its own.
    EXPECT_NE(state.logs, AppState().logs);
}

TEST(AppStateTest, CopyWithANewRunTimeSharesTheBoundedLists) {
    const AppState state;
    AppState next = state;
    next.runTime = 1200;
    // These compare shared pointers, so they pass only if the copy refers to the very same list
    // objects, not to lists with equal items.
    EXPECT_EQ(next.requests, state.requests);
    EXPECT_EQ(next.logs, state.logs);
    EXPECT_EQ(next.traffics, state.traffics);
    EXPECT_TRUE(next.groups.sameAs(state.groups));
    EXPECT_NE(next, state);
}

TEST(AppStateTest, BoundedListsCompareByIdentity) {
    // A log line added to the shared list is not a change of the state.
    const AppState state;
    AppState same = state;
    // The line goes in through the copy's pointer, but both states hold that list. Neither
    // equality nor the hash may depend on the list's contents.
    same.logs->add(Log::app("one"));
    EXPECT_EQ(same, state);
    EXPECT_EQ(same.hashCode(), state.hashCode());

    // A notifier publishes a new list object over the same items: that is a change.
    AppState changed = state;
    changed.logs = std::make_shared<FixedList<Log>>(state.logs->copyWith());
    changed.logs->add(Log::app("two"));
    EXPECT_NE(changed, state);
    // The count is 2 although "two" was added through the new list: copyWith gives a separate list
    // object whose items are still shared with the old one. Only the pointer tells the two states
    // apart.
    EXPECT_EQ(state.logs->size(), 2u);
}

TEST(AppStateTest, OtherFieldsCompareByValue) {
    AppState a;
    AppState b;
    // Separately built states own different lists, so these pointers must be aligned before the
    // rest can compare equal. The total is copied too, because a sample's id is part of its
    // equality.
    b.requests = a.requests;
    b.logs = a.logs;
    b.traffics = a.traffics;
    b.totalTraffic = a.totalTraffic;
    EXPECT_EQ(a, b);

    // The two maps hold the same entries in a different order and must be equal with equal hashes.
    // Below, a delay of 0 is not the same as no delay.
    a.delayMap = {{"http://t", {{"HK", 120}, {"JP", std::nullopt}}}};
    b.delayMap = {{"http://t", {{"JP", std::nullopt}, {"HK", 120}}}};
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hashCode(), b.hashCode());

    b.delayMap = {{"http://t", {{"JP", 0}, {"HK", 120}}}};
    EXPECT_NE(a, b);
}

TEST(AppStateTest, TextFormListsEveryFieldInOrder) {
    AppState state;
    state.traffics->add(Traffic::withId(1, 1536, 0));
    const std::string text = state.toString();
    // rfind with start position 0 can match only at the beginning, so this is a prefix check.
    EXPECT_EQ(
        text.rfind("AppState(isInit: false, backBlock: false, pageLabel: PageLabel.dashboard, ", 0),
        0u)
        << text;
    std::size_t at = 0;
    for (const char* name :
         {"isInit",       "backBlock",     "pageLabel",  "packages",   "sortNum",  "viewSize",
          "delayMap",     "groups",        "checkIpNum", "brightness", "runTime",  "providers",
          "localIp",      "requests",      "version",    "logs",       "traffics", "totalTraffic",
          "proxiesQuery", "realTunEnable", "tunDeclined"}) {
        SCOPED_TRACE(name);
        const std::size_t found = text.find(std::string(name) + ": ", at);
        // Each search starts where the previous name was found, which enforces the order. The
        // assertion must stop the test here, since a failed search would otherwise hand npos on as
        // the next start.
        ASSERT_NE(found, std::string::npos);
        at = found;
    }
    EXPECT_NE(text.find("traffics: [1.5KB↑ 0B↓]"), std::string::npos) << text;
    EXPECT_NE(text.find("viewSize: ViewSize(width: 0.0, height: 0.0)"), std::string::npos) << text;
}

}  // namespace
}  // namespace vostrel
