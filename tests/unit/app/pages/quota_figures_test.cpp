// Quota figures at the ends of the 64-bit range, from the "subscription-userinfo" header through
// the parser to both screens that show them. A provider sending upload and download of 2^63 - 1
// made the used-traffic sum overflow (undefined behaviour, caught by UBSan) on both screens.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "app/common/subscription_resilience.h"
#include "app/pages/dashboard/dashboard_model.h"
#include "app/pages/subscription/subscription_model.h"

namespace vostrel::pages {
namespace {

constexpr const char* kMax = "9223372036854775807";
constexpr const char* kMin = "-9223372036854775808";
// 2^63 - 1 bytes in the largest unit.
constexpr const char* kMaxShown = "8388608 TB";

TEST(QuotaFiguresTest, ExtremeHeaderFiguresAreSummedWithoutOverflowOnBothScreens) {
    struct Row {
        const char* name;
        std::string header;
        // Used and total on the dashboard's card; none: unlimited.
        std::optional<std::pair<std::string, std::string>> traffic;
        bool topUp;
    };
    const std::string max = kMax;
    const std::string min = kMin;
    const Row rows[] = {
        {"all zero", "upload=0; download=0; total=0", std::nullopt, false},
        {"upload and download at the top", "upload=" + max + "; download=" + max + "; total=" + max,
         std::pair{kMaxShown, kMaxShown}, true},
        {"a sum past the top with total 0 is unlimited",
         "upload=" + max + "; download=" + max + "; total=0", std::nullopt, false},
        {"used past a small total", "upload=" + max + "; download=1; total=1",
         std::pair{kMaxShown, "1 B"}, true},
        {"nothing used of the largest total", "upload=0; download=0; total=" + max,
         std::pair{"0 B", kMaxShown}, false},
        {"2^64 - 1 is no figure", "upload=18446744073709551615; download=5; total=10",
         std::pair{"5 B", "10 B"}, false},
        {"minus one everywhere", "upload=-1; download=-1; total=-1", std::pair{"-2 B", "-1 B"},
         false},
        {"a sum past the bottom", "upload=" + min + "; download=-1; total=1",
         std::pair{std::string(kMin) + " B", "1 B"}, false},
    };
    const SummaryTexts texts{"Unlimited Traffic", "Lifetime Subscription", {}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Profile profile;
        profile.id = "p1";
        profile.subscriptionInfo = SubscriptionInfoExt::formHString(row.header);
        profile.providerHeaders =
            Map<std::string, std::string>({{"pumvale-topup-url", "https://t.test"}});

        const MetainfoModel card = metainfoModel(profile, WallTime{});
        if (row.traffic) {
            ASSERT_TRUE(card.traffic.has_value());
            EXPECT_EQ(card.traffic->first.show(), row.traffic->first);
            EXPECT_EQ(card.traffic->second.show(), row.traffic->second);
        } else {
            EXPECT_FALSE(card.traffic.has_value());
        }
        EXPECT_EQ(card.topUpUrl.has_value(), row.topUp);

        const std::string usage =
            row.traffic ? row.traffic->first + " / " + row.traffic->second : "Unlimited Traffic";
        EXPECT_EQ(subscriptionSummary(profile.subscriptionInfo, texts),
                  usage + " · Lifetime Subscription");
    }
}

}  // namespace
}  // namespace vostrel::pages
