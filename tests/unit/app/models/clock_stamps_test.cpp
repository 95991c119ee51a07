// Stamps made while a test's virtual clock is installed: new profile ids, app log lines, core log
// lines as read, traffic samples and DateTime::now once read the system clock directly, so a test
// could not pin them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/models/app_state.h"
#include "app/models/core_reports.h"
#include "app/models/date_time.h"
#include "app/models/json.h"
#include "app/models/profile.h"
#include "platform/async/clock.h"

namespace vostrel {
namespace {

using std::chrono::milliseconds;

// 2024-05-01T12:00:00Z.
const WallTime kStart{std::chrono::seconds(1714564800)};

struct StampRow {
    const char* name;
    // The stamp as the code under test writes it.
    std::function<std::string()> stamp;
    // What it must be when the clock reads `wallMicros`.
    std::function<std::string(std::int64_t wallMicros)> expected;
};

std::string millisOf(std::int64_t micros) {
    return std::to_string(micros / 1000);
}

std::string localTextOf(std::int64_t micros) {
    return DateTime::fromMicroseconds(micros, false).toString();
}

const StampRow kRows[] = {
    {"DateTime::now", [] { return std::to_string(DateTime::now().microsecondsSinceEpoch); },
     [](std::int64_t micros) { return std::to_string(micros); }},
    {"a new profile's id", [] { return Profile::normal("x", "https://a.example/s").id; }, millisOf},
    {"an app log line", [] { return Log::app("hello").dateTime; }, localTextOf},
    {"a core log line as read",
     [] { return Log::fromJson(Json::parse(R"({"LogLevel":"info","Payload":"p"})")).dateTime; },
     localTextOf},
    {"a traffic sample", [] { return std::to_string(Traffic(1, 2).id()); }, millisOf},
};

std::int64_t microsOf(WallTime time) {
    return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

TEST(ClockStamps, StampsFollowTheVirtualClockAsItAdvancesAndIsSet) {
    async::VirtualClock clock(kStart);
    async::ScopedTimeOverride over(clock);
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.stamp(), row.expected(microsOf(kStart)));

        clock.advance(milliseconds(1500));
        EXPECT_EQ(row.stamp(), row.expected(microsOf(kStart + milliseconds(1500))));

        // A user setting the system clock back a day.
        const WallTime setBack = clock.now() - std::chrono::hours(24);
        clock.setWallTime(setBack);
        EXPECT_EQ(row.stamp(), row.expected(microsOf(setBack)));
        clock.setWallTime(kStart);
    }
}

TEST(ClockStamps, WithoutAnOverrideStampsReadTheSystemClock) {
    const std::int64_t before = microsOf(std::chrono::system_clock::now());
    const std::int64_t stamp = DateTime::now().microsecondsSinceEpoch;
    const std::int64_t after = microsOf(std::chrono::system_clock::now());
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
}

}  // namespace
}  // namespace vostrel
