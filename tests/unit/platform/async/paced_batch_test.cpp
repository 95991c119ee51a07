// Batches handed over on a later turn, spaced out by what the last hand-over cost.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/paced_batch.h"

namespace vostrel::async {
namespace {

using namespace std::chrono_literals;

// Timers on a virtual scheduler; the hand-over's cost is read from a clock the hand-over itself
// moves, as a store of a large map would take real time.
class PacedBatchTest : public ::testing::Test {
  protected:
    class CostClock final : public Clock {
      public:
        WallTime now() const override { return WallTime(elapsed); }
        MonotonicTime monotonicNow() const override { return MonotonicTime(elapsed); }
        Duration elapsed{0};
    };

    VirtualClock scheduler_;
    CostClock clock_;
    ScopedTimeOverride override_{clock_, scheduler_};
    Duration cost_{0};
    std::vector<std::vector<int>> handed_;
    PacedBatch<int> batch_{[this](std::vector<int> items) {
        handed_.push_back(std::move(items));
        clock_.elapsed += cost_;
    }};
};

TEST_F(PacedBatchTest, ItemsOfOneTurnGoTogetherOnTheNextInTheirOrder) {
    batch_.add(1);
    batch_.add(2);
    batch_.add(3);
    EXPECT_TRUE(handed_.empty());
    scheduler_.runDue();
    EXPECT_EQ(handed_, (std::vector<std::vector<int>>{{1, 2, 3}}));
    // Nothing waits: no empty hand-over follows.
    scheduler_.advance(1s);
    EXPECT_EQ(handed_.size(), 1U);
}

TEST_F(PacedBatchTest, ACostlyHandOverHoldsTheNextBackNineTimesItsLengthUpToHalfASecond) {
    struct Case {
        Duration cost;
        Duration spacing;
    };
    for (const Case c : {Case{0ms, 0ms}, Case{10ms, 90ms}, Case{40ms, 360ms}, Case{2s, 500ms}}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(c.cost).count());
        cost_ = c.cost;
        handed_.clear();
        batch_.add(1);
        batch_.handOverNow();
        ASSERT_EQ(handed_.size(), 1U);
        batch_.add(2);
        batch_.add(3);
        if (c.spacing > 0ms) {
            scheduler_.advance(c.spacing - 1ms);
            EXPECT_EQ(handed_.size(), 1U);
            scheduler_.advance(1ms);
        } else {
            scheduler_.runDue();
        }
        EXPECT_EQ(handed_, (std::vector<std::vector<int>>{{1}, {2, 3}}));
    }
}

TEST_F(PacedBatchTest, HandOverNowAndClearLeaveNoTimerBehind) {
    cost_ = 10ms;
    batch_.add(1);
    batch_.handOverNow();
    batch_.add(2);
    batch_.handOverNow();
    EXPECT_EQ(handed_, (std::vector<std::vector<int>>{{1}, {2}}));
    batch_.add(3);
    batch_.clear();
    scheduler_.advance(1s);
    EXPECT_EQ(handed_.size(), 2U);
    EXPECT_EQ(scheduler_.pendingTimers(), 0U);
    // Handing over with nothing waiting hands over nothing.
    batch_.handOverNow();
    EXPECT_EQ(handed_.size(), 2U);
}

}  // namespace
}  // namespace vostrel::async
