// DateTimeExtension against the virtual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/common/datetime_ext.h"
#include "platform/async/test_loop.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;

// Checks the past test and the relative-time text with a TestLoop whose wall clock starts at this
// instant, so the results don't depend on the real time. before() builds timestamps by their
// distance from it, and a negative distance lies in the future.
constexpr std::int64_t kNow = 1'700'000'000'000'000;  // microseconds since 1970

DateTime before(std::chrono::microseconds ago) {
    return DateTime{kNow - ago.count(), false};
}

TEST(DateTimeExtension, IsBeforeNow) {
    async::TestLoop loop{async::WallTime(std::chrono::microseconds(kNow))};
    EXPECT_TRUE(DateTimeExtension::isBeforeNow(before(1us)));
    // The comparison is strict: a timestamp equal to the current time is not before it.
    EXPECT_FALSE(DateTimeExtension::isBeforeNow(before(0us)));
    EXPECT_FALSE(DateTimeExtension::isBeforeNow(before(-1s)));
    // Two seconds later, the timestamp that lay one second ahead lies one second back.
    loop.advance(2s);
    EXPECT_TRUE(DateTimeExtension::isBeforeNow(before(-1s)));
}

TEST(DateTimeExtension, LastUpdateTimeDescInEnglish) {
    async::TestLoop loop{async::WallTime(std::chrono::microseconds(kNow))};
    constexpr auto day = std::chrono::hours(24);
    // Counts are rounded down, with 30 days to a month and 365 to a year: 364 / 30 gives 12 months
    // and 800 / 365 gives 2 years.
    const std::vector<std::pair<std::chrono::microseconds, std::string>> rows = {
        {0s, "Just"},
        {59s, "Just"},
        {-3h, "Just"},  // in the future
        {60s, "1 Minutes Ago"},
        {59min, "59 Minutes Ago"},
        {3h, "3 Hours Ago"},
        {23h + 59min, "23 Hours Ago"},
        {2 * day, "2 days Ago"},
        {29 * day, "29 days Ago"},
        {30 * day, "1 Months Ago"},
        {364 * day, "12 Months Ago"},
        {365 * day, "1 Years Ago"},
        {800 * day, "2 Years Ago"},
    };
    for (const auto& [ago, text] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(DateTimeExtension::lastUpdateTimeDesc(before(ago)), text);
    }
}

TEST(DateTimeExtension, WordsComeFromTheLocalisationWhenItProvidesThem) {
    async::TestLoop loop{async::WallTime(std::chrono::microseconds(kNow))};
    setLastUpdateWordsSource(
        [] { return LastUpdateWords{"лет", "мес.", "дн.", "ч.", "мин.", "Только что", " назад"}; });
    EXPECT_EQ(DateTimeExtension::lastUpdateTimeDesc(before(2h)), "2 ч. назад");
    EXPECT_EQ(DateTimeExtension::lastUpdateTimeDesc(before(1s)), "Только что");
    // The source is not tied to the loop and would stay set for later tests; null brings the
    // English words back.
    setLastUpdateWordsSource(nullptr);
    EXPECT_EQ(DateTimeExtension::lastUpdateTimeDesc(before(2h)), "2 Hours Ago");
}

}  // namespace
}  // namespace vostrel
