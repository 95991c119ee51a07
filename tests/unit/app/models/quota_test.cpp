// Quota arithmetic on figures a subscription provider chooses: sums and differences past the
// 64-bit range stop at its ends instead of wrapping (a wrap is undefined behaviour and showed a
// negative quota).

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "app/models/profile.h"

namespace vostrel {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(QuotaArithmeticTest, UsedAndRemainingBytesSaturateAtTheEndsOfTheRange) {
    struct Row {
        const char* name;
        SubscriptionInfo info;
        std::int64_t used;
        std::int64_t remaining;
    };
    const Row rows[] = {
        {"ordinary", {10, 20, 100, 0}, 30, 70},
        {"nothing", {0, 0, 0, 0}, 0, 0},
        {"both at the top", {kMax, kMax, kMax, 0}, kMax, 0},
        {"used past the total", {kMax, 1, 0, 0}, kMax, -kMax},
        {"both at the bottom", {kMin, kMin, 0, 0}, kMin, kMax},
        {"bottom and top cancel", {kMin, kMax, 0, 0}, -1, 1},
        {"remaining past the top", {-1, -1, kMax, 0}, -2, kMax},
        {"remaining past the bottom", {1, 1, kMin, 0}, 2, kMin},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(quotaUsedBytes(row.info), row.used);
        EXPECT_EQ(quotaRemainingBytes(row.info), row.remaining);
    }
}

}  // namespace
}  // namespace vostrel
