// Timers, delays and the virtual clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/test_loop.h"
#include "platform/async/timer.h"
#include "tests/support/async/handler_guard.h"

namespace vostrel::async {
namespace {

using namespace std::chrono_literals;

TEST(VirtualClock, DelayCompletesExactlyWhenItsTimeHasCome) {
    TestLoop loop;
    Future<void> f = delay(500ms);
    loop.advance(499ms);
    EXPECT_FALSE(f.isCompleted());
    loop.advance(1ms);
    EXPECT_TRUE(f.hasValue());
}

TEST(VirtualClock, ZeroDelayCompletesWhenTheLoopIsDrained) {
    TestLoop loop;
    Future<void> f = delay(0ms);
    EXPECT_FALSE(f.isCompleted());
    loop.runUntilIdle();
    EXPECT_TRUE(f.hasValue());
}

TEST(VirtualClock, WallAndMonotonicTimeAdvanceTogether) {
    TestLoop loop;
    WallTime wall = loop.clock().now();
    MonotonicTime mono = loop.clock().monotonicNow();
    loop.advance(90s);
    EXPECT_EQ(currentClock().now() - wall, 90s);
    EXPECT_EQ(currentClock().monotonicNow() - mono, 90s);
}

TEST(VirtualClock, SettingWallTimeLeavesMonotonicTimeAlone) {
    TestLoop loop;
    MonotonicTime mono = loop.clock().monotonicNow();
    WallTime target = loop.clock().now() - 3600s;
    loop.clock().setWallTime(target);
    EXPECT_EQ(loop.clock().now(), target);
    EXPECT_EQ(loop.clock().monotonicNow(), mono);
}

Future<void> steps(std::vector<int>* log) {
    co_await delay(10ms);
    log->push_back(10);
    co_await delay(10ms);
    log->push_back(20);
}

TEST(VirtualClock, AdvanceRunsChainedDelaysEachAtItsOwnInstant) {
    TestLoop loop;
    std::vector<int> log;
    Future<void> f = steps(&log);
    loop.advance(25ms);
    EXPECT_EQ(log, (std::vector<int>{10, 20}));
    EXPECT_TRUE(f.hasValue());
}

TEST(VirtualClock, CallbacksDueTogetherRunInSchedulingOrder) {
    TestLoop loop;
    std::vector<int> log;
    for (int i = 0; i < 5; ++i) {
        currentScheduler().scheduleAfter(10ms, [&log, i] { log.push_back(i); });
    }
    loop.advance(10ms);
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(VirtualClock, OverrideIsRestoredWhenTheTestLoopEnds) {
    Clock* before = &currentClock();
    {
        TestLoop loop;
        EXPECT_EQ(&currentClock(), static_cast<Clock*>(&loop.clock()));
        EXPECT_EQ(currentVirtualClock(), &loop.clock());
    }
    EXPECT_EQ(&currentClock(), before);
    EXPECT_EQ(currentVirtualClock(), nullptr);
}

TEST(Timer, OneShotFiresOnce) {
    TestLoop loop;
    int fired = 0;
    Timer timer = Timer::oneShot(100ms, [&fired] { ++fired; });
    EXPECT_TRUE(timer.isActive());
    loop.advance(1s);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer.isActive());
}

TEST(Timer, PeriodicFiresEveryPeriodUntilCancelled) {
    TestLoop loop;
    int fired = 0;
    Timer timer = Timer::periodic(2s, [&fired] { ++fired; });
    loop.advance(7s);
    EXPECT_EQ(fired, 3);
    EXPECT_EQ(timer.tick(), 3u);
    timer.cancel();
    loop.advance(10s);
    EXPECT_EQ(fired, 3);
}

TEST(Timer, PeriodicTimerKeepsItsPeriodAfterItsCallbackThrows) {
    // Symptom guarded against: one exception from the callback stopped a periodic timer for
    // good while isActive() still said true.
    TestLoop loop;
    ReportedErrors reported;
    int fired = 0;
    Timer timer = Timer::periodic(1s, [&fired] {
        if (++fired == 1) {
            throw std::runtime_error("first tick failed");
        }
    });
    loop.advance(3s);
    EXPECT_EQ(fired, 3);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(reported.texts(), (std::vector<std::string>{"first tick failed"}));
}

TEST(Timer, CancellingTwiceIsHarmless) {
    TestLoop loop;
    int fired = 0;
    Timer timer = Timer::oneShot(100ms, [&fired] { ++fired; });
    timer.cancel();
    timer.cancel();
    loop.advance(1s);
    EXPECT_EQ(fired, 0);
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(loop.clock().pendingTimers(), 0u);
}

TEST(Timer, CancelFromInsideItsOwnCallbackStopsAPeriodicTimer) {
    TestLoop loop;
    int fired = 0;
    Timer timer;
    timer = Timer::periodic(1s, [&fired, &timer] {
        if (++fired == 2) {
            timer.cancel();
        }
    });
    loop.advance(10s);
    EXPECT_EQ(fired, 2);
    EXPECT_EQ(loop.clock().pendingTimers(), 0u);
}

TEST(Timer, DestroyingTheTimerCancelsIt) {
    TestLoop loop;
    int fired = 0;
    {
        Timer timer = Timer::oneShot(100ms, [&fired] { ++fired; });
    }
    loop.advance(1s);
    EXPECT_EQ(fired, 0);
}

TEST(Timer, MoveAssignmentCancelsTheTimerItReplaces) {
    TestLoop loop;
    std::vector<int> log;
    Timer timer = Timer::oneShot(100ms, [&log] { log.push_back(1); });
    timer = Timer::oneShot(200ms, [&log] { log.push_back(2); });
    loop.advance(1s);
    EXPECT_EQ(log, (std::vector<int>{2}));
}

TEST(Timer, TimerOutlivingItsTestClockIsInertAndSafeToCancel) {
    // Guards against a use-after-free when a long-lived owner (a process-wide debouncer) cancels a
    // timer that was made under a test clock that has since been destroyed.
    Timer timer;
    {
        TestLoop loop;
        timer = Timer::oneShot(1s, [] {});
    }
    EXPECT_FALSE(timer.isActive());
    timer.cancel();
    timer = Timer();
}

TEST(TestLoop, WorkLeftOnVirtualTimersIsAbandonedWhenTheLoopEnds) {
    Future<void> pending;
    {
        TestLoop loop;
        pending = delay(1h);
    }
    EXPECT_TRUE(isAsyncError(pending.error(), AsyncErrorKind::Abandoned));
}

TEST(GLibScheduler, ZeroDelayRunsFromTheRealLoop) {
    // The real scheduler, with no waiting for time: a zero timeout is ready at once.
    Future<void> f = delay(0ms);
    runUntilCompleted(f);
    EXPECT_TRUE(f.hasValue());
}

TEST(GLibScheduler, CancelledCallbackNeverRuns) {
    GLibScheduler scheduler;
    bool ran = false;
    bool other = false;
    TimerId id = scheduler.scheduleAfter(0ms, [&ran] { ran = true; });
    scheduler.scheduleAfter(0ms, [&other] { other = true; });
    scheduler.cancel(id);
    scheduler.cancel(id);
    runUntil([&other] { return other; });
    EXPECT_FALSE(ran);
}

// All timers share one loop source whose ready time follows the earliest timer: a timer that
// arrives earlier than the rest pulls it forward, and a cancelled earliest timer must not hold
// back the ones after it.
TEST(GLibScheduler, TimersFireByDueTimeWhateverTheOrderTheyWereSetIn) {
    GLibScheduler scheduler;
    std::vector<std::string> fired;
    // Due times 100 ms apart: each is taken when its timer is set, and on a loaded machine the
    // lines below can be a few milliseconds apart.
    scheduler.scheduleAfter(300ms, [&fired] { fired.push_back("late"); });
    scheduler.scheduleAfter(0ms, [&fired] { fired.push_back("first"); });
    scheduler.scheduleAfter(0ms, [&fired] { fired.push_back("second"); });
    TimerId cancelled = scheduler.scheduleAfter(100ms, [&fired] { fired.push_back("cancelled"); });
    scheduler.scheduleAfter(200ms, [&fired, &scheduler] {
        fired.push_back("middle");
        scheduler.scheduleAfter(0ms, [&fired] { fired.push_back("set by middle"); });
    });
    scheduler.cancel(cancelled);
    runUntil([&fired] { return fired.size() == 5; });
    // Where "set by middle" falls against "late" depends on how late the loop ran "middle".
    std::vector<std::string> byDueTime = fired;
    std::erase(byDueTime, "set by middle");
    EXPECT_EQ(byDueTime, (std::vector<std::string>{"first", "second", "middle", "late"}));
    EXPECT_EQ(std::count(fired.begin(), fired.end(), "set by middle"), 1);
}

}  // namespace
}  // namespace vostrel::async
