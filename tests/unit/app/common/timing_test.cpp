// Debouncer, Throttler, KeyedDebouncer, retry and the time-out helpers, on the virtual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/debounce_throttle.h"
#include "app/common/future_ext.h"
#include "platform/async/test_loop.h"
#include "platform/async/timer.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using async::Completer;
using async::Future;
using async::TestLoop;

// An exception_ptr can be inspected only by rethrowing it. The text is copied into the returned
// string before the handler ends; an error not derived from std::exception leaves this function
// and fails the test.
std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(Debouncer, BurstRunsOnceAfterTheLastCallWithItsArguments) {
    TestLoop loop;
    Debouncer debouncer;
    std::vector<std::pair<int, std::chrono::milliseconds>> runs;
    auto start = loop.clock().monotonicNow();
    for (int i = 1; i <= 3; ++i) {
        // `i` and `start` are captured by value, so a run reports the number of the call that
        // supplied it, even though the loop variable has moved on.
        debouncer.call(FunctionTag::applyProfile, [&runs, &loop, start, i] {
            runs.emplace_back(i, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     loop.clock().monotonicNow() - start));
        });
        // The calls fall at 0, 200 and 400 ms. There is no wait after the third, so the 599 ms
        // below end at 999 ms, one short of the due time.
        if (i < 3) {
            loop.advance(200ms);
        }
    }
    loop.advance(599ms);
    EXPECT_TRUE(runs.empty());
    loop.advance(10s);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first, 3);
    // The clock stops at each timer's due time on its way, so the run records 1000 ms although the
    // advance goes on to 10.999 s.
    EXPECT_EQ(runs[0].second, 400ms + 600ms);
    EXPECT_FALSE(debouncer.isPending(FunctionTag::applyProfile));
}

TEST(Debouncer, TagsRunIndependently) {
    TestLoop loop;
    Debouncer debouncer;
    std::vector<std::string> runs;
    debouncer.call(FunctionTag::updateGroups, [&runs] { runs.push_back("groups"); });
    // The 100 ms given here replaces the default of 600 ms that the first tag uses, so the later
    // call runs first.
    debouncer.call(
        FunctionTag::savePreferences, [&runs] { runs.push_back("save"); }, 100ms);
    loop.advance(100ms);
    EXPECT_EQ(runs, (std::vector<std::string>{"save"}));
    loop.advance(500ms);
    EXPECT_EQ(runs, (std::vector<std::string>{"save", "groups"}));
}

TEST(Debouncer, CancelLeavesTheTagWithoutATimer) {
    TestLoop loop;
    Debouncer debouncer;
    int runs = 0;
    debouncer.call(FunctionTag::checkIp, [&runs] { ++runs; });
    debouncer.cancel(FunctionTag::checkIp);
    // The second cancel finds no timer for the tag and must do nothing.
    debouncer.cancel(FunctionTag::checkIp);
    EXPECT_FALSE(debouncer.isPending(FunctionTag::checkIp));
    loop.advance(1s);
    EXPECT_EQ(runs, 0);
}

TEST(Debouncer, FunctionMayDebounceItsOwnTagAgain) {
    TestLoop loop;
    Debouncer debouncer;
    int runs = 0;
    // The function captures itself by reference, so `again` has to outlive the advance below. It
    // re-arms its own tag while running, which works only if the debouncer is done with the old
    // timer by then. The runs come at 5, 10 and 15 s, and the third does not re-arm.
    std::function<void()> again = [&] {
        if (++runs < 3) {
            debouncer.call(FunctionTag::updateDelay, again, 5s);
        }
    };
    debouncer.call(FunctionTag::updateDelay, again, 5s);
    loop.advance(15s);
    EXPECT_EQ(runs, 3);
}

// call() returns true when the call was ignored because a window is open, and false when it opened
// one.
TEST(Throttler, SecondCallInTheWindowIsIgnoredAndTheFirstRunsAtTheEnd) {
    TestLoop loop;
    Throttler throttler;
    std::vector<int> runs;
    EXPECT_FALSE(throttler.call(
        FunctionTag::renderPause, [&runs] { runs.push_back(1); }, 5s));
    loop.advance(1s);
    EXPECT_TRUE(throttler.call(
        FunctionTag::renderPause, [&runs] { runs.push_back(2); }, 5s));
    // 1 s + 3999 ms is 4999 ms, the last moment before the window of 5 s ends. The ignored second
    // call did not extend it.
    loop.advance(3999ms);
    EXPECT_TRUE(runs.empty()) << "the function runs at the end of the window, not its start";
    loop.advance(1ms);
    EXPECT_EQ(runs, (std::vector<int>{1}));
    EXPECT_FALSE(throttler.call(
        FunctionTag::renderPause, [&runs] { runs.push_back(3); }, 5s));
}

TEST(Throttler, CancelClosesTheWindowWithoutRunning) {
    TestLoop loop;
    Throttler throttler;
    int runs = 0;
    throttler.call(FunctionTag::renderPause, [&runs] { ++runs; });
    throttler.cancel(FunctionTag::renderPause);
    loop.advance(1s);
    EXPECT_EQ(runs, 0);
    // The false result shows that cancel freed the tag, not merely its function.
    EXPECT_FALSE(throttler.call(FunctionTag::renderPause, [&runs] { ++runs; }));
}

TEST(Throttler, WindowLeftOpenByAnEndedTestClockDoesNotBlockTheTag) {
    // Guards against a tag staying "pending" for ever (every later call ignored) when its timer was
    // made under a clock that no longer exists.
    Throttler throttler;
    {
        // This loop ends with the 5 s timer still pending, while the throttler lives on into the
        // second loop.
        TestLoop first;
        throttler.call(
            FunctionTag::renderPause, [] {}, 5s);
    }
    TestLoop loop;
    int runs = 0;
    EXPECT_FALSE(throttler.call(
        FunctionTag::renderPause, [&runs] { ++runs; }, 5s));
    loop.advance(5s);
    EXPECT_EQ(runs, 1);
}

// Key "a" is called at 0 and again at 300 ms, which moves it to 900 ms, while "b" stays due at 600
// ms. Restarting one key must not touch another.
TEST(KeyedDebouncer, KeysOfAnyOrderedTypeDebounceSeparately) {
    TestLoop loop;
    KeyedDebouncer<std::string> debouncer;
    std::vector<std::string> runs;
    debouncer.call("a", [&runs] { runs.push_back("a1"); });
    debouncer.call("b", [&runs] { runs.push_back("b"); });
    loop.advance(300ms);
    debouncer.call("a", [&runs] { runs.push_back("a2"); });
    loop.advance(300ms);
    EXPECT_EQ(runs, (std::vector<std::string>{"b"}));
    loop.advance(300ms);
    EXPECT_EQ(runs, (std::vector<std::string>{"b", "a2"}));
}

TEST(KeyedDebouncer, DestroyingItCancelsPendingTimers) {
    TestLoop loop;
    int runs = 0;
    {
        // The inner scope ends before the timer is due. A timer left behind would still raise
        // `runs` when the loop advances.
        KeyedDebouncer<int> debouncer;
        debouncer.call(1, [&runs] { ++runs; });
    }
    loop.advance(1s);
    EXPECT_EQ(runs, 0);
}

// The nth call gives the nth result, so `results` needs an entry for each attempt a test may
// cause. It is taken by value because a coroutine can outlive the temporary list at the call, and
// `calls` must point to something that outlives the task.
Future<int> countedTask(int* calls, std::vector<int> results) {
    int value = results[static_cast<std::size_t>(*calls)];
    ++*calls;
    co_await async::delay(10ms);
    co_return value;
}

// -1 asks for a retry and 7 does not, so the 8 is left unused and the count stays at two.
TEST(Retry, StopsAtTheFirstResultThatNeedsNoRetry) {
    TestLoop loop;
    int calls = 0;
    Future<int> f = retry(
        [&calls] {
            return countedTask(&calls, {-1, 7, 8});
        },
        [](const int& v) { return v < 0; });
    loop.advance(1s);
    EXPECT_EQ(f.value(), 7);
    EXPECT_EQ(calls, 2);
}

TEST(Retry, ThreeRetryResultsFailWithUnknownError) {
    TestLoop loop;
    int calls = 0;
    Future<int> f = retry(
        [&calls] {
            // Three attempts are expected; the fourth result is there so that an extra attempt
            // shows up as a wrong count instead of reading past the list.
            return countedTask(&calls, {1, 2, 3, 4});
        },
        [](const int&) { return true; });
    loop.advance(1s);
    EXPECT_EQ(calls, 3);
    ASSERT_TRUE(f.hasError());
    // value() rethrows the stored error. The hasError check above keeps the test from passing
    // silently when nothing is thrown, and an error of another type leaves this block and fails
    // the test.
    try {
        (void)f.value();
    } catch (const CommonError& e) {
        EXPECT_EQ(e.kind(), CommonErrorKind::retryExhausted);
        EXPECT_STREQ(e.what(), "unknown error");
    }
}

// The predicate would ask for a retry each time, but it judges results, not errors: a failed task
// ends the retry after one call with its own error.
TEST(Retry, TaskErrorEndsTheRetryAtOnce) {
    TestLoop loop;
    int calls = 0;
    Future<int> f = retry(
        [&calls]() -> Future<int> {
            ++calls;
            return Future<int>::failed(std::runtime_error("network down"));
        },
        [](const int&) { return true; });
    loop.advance(1s);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(errorText(f.error()), "network down");
}

TEST(SafeFuture, CleanUpRunsAfterTimeoutPlus300msEvenWhenCompletedInTime) {
    TestLoop loop;
    Completer<int> completer;
    int cleanUps = 0;
    // Clean-up is tied to the time-out, not to completion: the value arrives at 1 s, yet the
    // clean-up runs at 2 s + 300 ms. The checks below look at 2299 and 2300 ms.
    Future<int> f = CompleterExt::safeFuture(
        completer, 2s, [&cleanUps] { ++cleanUps; }, [] { return -1; });
    loop.advance(1s);
    completer.complete(5);
    loop.advance(1s);
    EXPECT_EQ(f.value(), 5);
    loop.advance(299ms);
    EXPECT_EQ(cleanUps, 0);
    loop.advance(1ms);
    EXPECT_EQ(cleanUps, 1);
}

TEST(SafeFuture, TimeoutGivesTheFallbackResult) {
    TestLoop loop;
    Completer<int> completer;
    Future<int> f = CompleterExt::safeFuture(completer, 30s, {}, [] { return -1; });
    loop.advance(30s);
    EXPECT_EQ(f.value(), -1);
    // A late completion is still allowed and changes nothing.
    completer.complete(3);
    // Lets the late completion work its way through before checking that the fallback still
    // stands.
    loop.runUntilIdle();
    EXPECT_EQ(f.value(), -1);
}

TEST(SafeFuture, DefaultTimeoutIsThirtySecondsAndFailsWithTimeoutError) {
    TestLoop loop;
    Completer<int> completer;
    Future<int> f = CompleterExt::safeFuture(completer);
    loop.advance(29999ms);
    EXPECT_FALSE(f.isCompleted());
    loop.advance(1ms);
    EXPECT_TRUE(async::isAsyncError(f.error(), async::AsyncErrorKind::Timeout));
}

Future<int> slow(std::chrono::milliseconds wait, int value) {
    co_await async::delay(wait);
    co_return value;
}

TEST(FutureExtTimeout, FallbackMayItselfBeAsynchronous) {
    TestLoop loop;
    // The fallback starts when the time-out strikes at 1 s and takes 1 s itself, so the result is
    // there at 2 s, well before the slow task's 5 s.
    Future<int> f = FutureExt::withTimeout(slow(5s, 1), 1s, [] { return slow(1s, 2); });
    loop.advance(2s);
    EXPECT_EQ(f.value(), 2);
}

TEST(GuardWithTimeout, TimeoutCallsTheCallbackAndFailsWithTheMessage) {
    TestLoop loop;
    int disposed = 0;
    // No duration is passed, so the default of 10 s applies. The "10s" in the message is plain
    // text and has to be kept in step by hand.
    Future<int> f = FutureExt::guardWithTimeout(slow(60s, 1), "script evaluation timed out (10s)",
                                                [&disposed] { ++disposed; });
    loop.advance(9999ms);
    EXPECT_FALSE(f.isCompleted());
    loop.advance(1ms);
    EXPECT_EQ(disposed, 1);
    EXPECT_EQ(errorText(f.error()), "script evaluation timed out (10s)");
}

TEST(GuardWithTimeout, OtherFailuresAndValuesPassThrough) {
    TestLoop loop;
    int disposed = 0;
    Future<int> failing =
        FutureExt::guardWithTimeout(Future<int>::failed(std::invalid_argument("syntax error")),
                                    "timed out", [&disposed] { ++disposed; });
    Future<int> fine =
        FutureExt::guardWithTimeout(slow(1s, 4), "timed out", [&disposed] { ++disposed; });
    // 20 s goes past the default limit of 10 s, so a time-out left armed after either future
    // settled would have raised `disposed`.
    loop.advance(20s);
    // The original exception type must survive; wrapping it in a time-out or general error would
    // break callers that catch by type.
    EXPECT_THROW(failing.value(), std::invalid_argument);
    EXPECT_EQ(fine.value(), 4);
    EXPECT_EQ(disposed, 0);
}

}  // namespace
}  // namespace vostrel
