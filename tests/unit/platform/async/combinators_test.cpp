// withTimeout, race, firstOf, all and SerialQueue, on the virtual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/combinators.h"
#include "platform/async/test_loop.h"
#include "platform/async/timer.h"
#include "tests/support/async/handler_guard.h"

namespace vostrel::async {
namespace {

using namespace std::chrono_literals;

// The coroutine runs up to its first suspension as soon as it is called, so the timer starts at
// the call and not at the first await. A test using the virtual clock must therefore create its
// TestLoop first.
Future<int> valueAfter(Duration wait, int value) {
    co_await delay(wait);
    co_return value;
}

// The co_await makes this a coroutine, so the exception is stored in the returned future and does
// not leave the call. No co_return is needed because the function always ends by throwing.
Future<int> failAfter(Duration wait, std::string message) {
    co_await delay(wait);
    throw std::runtime_error(message);
}

// Needs a non-null pointer, since rethrowing a null one is undefined; call it only for a future
// that has failed. An exception not derived from std::exception passes through to the caller.
std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(WithTimeout, ValueInTimeWins) {
    TestLoop loop;
    Future<int> f = withTimeout(valueAfter(100ms, 1), 200ms, [] { return -1; });
    // Stops one millisecond short of the value's 100ms, so the next step shows that the result
    // arrives exactly when the value does and not at the 200ms deadline.
    loop.advance(99ms);
    EXPECT_FALSE(f.isCompleted());
    loop.advance(1ms);
    ASSERT_TRUE(f.isCompleted());
    EXPECT_EQ(f.value(), 1);
    EXPECT_EQ(loop.clock().pendingTimers(), 0u) << "the time-out timer must be cancelled";
}

// The time-out wrapper sits on every core call: a reply of ten thousand proxies passes through
// it and must not be copied there.
TEST(WithTimeout, ValueInTimeIsPassedOnWithoutACopy) {
    struct Counted {
        explicit Counted(std::shared_ptr<int> counter) : copies(std::move(counter)) {}
        // Every copy shares the same counter, so a copy made anywhere inside withTimeout is
        // counted, even if that object is destroyed before the check.
        Counted(const Counted& other) : copies(other.copies) { ++*copies; }
        Counted(Counted&&) noexcept = default;
        // With assignment deleted, a Counted can only travel by construction, and each
        // construction from another object is either a counted copy or a free move.
        Counted& operator=(const Counted&) = delete;
        Counted& operator=(Counted&&) = delete;
        std::shared_ptr<int> copies;
    };
    TestLoop loop;
    auto copies = std::make_shared<int>(0);
    Completer<Counted> reply;
    Future<Counted> f = withTimeout(reply.future(), 200ms, [copies] { return Counted(copies); });
    reply.complete(Counted(copies));
    // Replacing the completer releases its hold on the shared state. While another holder could
    // still read the value, it would have to be copied instead of moved.
    reply = Completer<Counted>();
    runUntilIdle();
    ASSERT_TRUE(f.hasValue());
    Counted taken = std::move(f).takeValue();
    EXPECT_EQ(*copies, 0);
    // A moved-from Counted has a null counter, so this also shows that the value arrived whole.
    EXPECT_EQ(taken.copies, copies);
}

TEST(WithTimeout, ErrorInTimeWins) {
    TestLoop loop;
    Future<int> f = withTimeout(failAfter(50ms, "refused"), 200ms, [] { return -1; });
    loop.advance(50ms);
    ASSERT_TRUE(f.hasError());
    EXPECT_EQ(errorText(f.error()), "refused");
}

TEST(WithTimeout, OnTimeoutValueIsTheResult) {
    TestLoop loop;
    Future<int> f = withTimeout(valueAfter(1s, 1), 200ms, [] { return -1; });
    // The original would need a full second, so one millisecond before the 200ms deadline neither
    // side has produced a result.
    loop.advance(199ms);
    EXPECT_FALSE(f.isCompleted());
    loop.advance(1ms);
    ASSERT_TRUE(f.isCompleted());
    EXPECT_EQ(f.value(), -1);
}

TEST(WithTimeout, OnTimeoutMayReturnAFuture) {
    TestLoop loop;
    // The fallback is called only at the 100ms deadline, so its own 50ms timer starts there and
    // the result is due at 100 + 50 = 150ms.
    Future<int> f = withTimeout(valueAfter(1s, 1), 100ms, [] { return valueAfter(50ms, 7); });
    loop.advance(149ms);
    EXPECT_FALSE(f.isCompleted());
    loop.advance(1ms);
    EXPECT_EQ(f.value(), 7);
}

TEST(WithTimeout, VoidFutureWithVoidFallback) {
    TestLoop loop;
    bool fallbackRan = false;
    // The lambda returns nothing, so reaching the deadline completes the result as a success and
    // not as a timeout error.
    Future<void> f = withTimeout(delay(1s), 10ms, [&fallbackRan] { fallbackRan = true; });
    loop.advance(10ms);
    EXPECT_TRUE(f.hasValue());
    EXPECT_TRUE(fallbackRan);
}

TEST(WithTimeout, DefaultFailureIsTimeoutErrorWithMessageAndDuration) {
    TestLoop loop;
    Future<int> plain = withTimeout(valueAfter(1s, 1), 250ms);
    Future<int> named = withTimeout(valueAfter(10s, 1), 5s, std::string("core did not answer"));
    // Five seconds passes both deadlines, 250ms and 5s, while the second call's original work, due
    // at 10s, is still pending.
    loop.advance(5s);
    struct Row {
        const char* name;
        Future<int> future;
        std::string message;
        Duration duration;
    };
    const std::vector<Row> rows = {
        {"default message", plain, "Future not completed", 250ms},
        {"given message", named, "core did not answer", 5s},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // value() rethrows the stored error, which gives access to the fields of TimeoutError.
        try {
            (void)row.future.value();
            ADD_FAILURE() << "expected a TimeoutError";
        } catch (const TimeoutError& e) {
            EXPECT_EQ(e.kind(), AsyncErrorKind::Timeout);
            EXPECT_EQ(e.message(), row.message);
            EXPECT_EQ(e.duration(), row.duration);
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos);
        }
    }
}

TEST(WithTimeout, LateResultsAreDroppedSilently) {
    TestLoop loop;
    int reports = 0;
    // Counts the errors that reach the uncaught handler, so a late failure leaking out of
    // withTimeout would show up as a report.
    HandlerGuard guard([&reports](std::exception_ptr) { ++reports; });
    Future<int> lateValue = valueAfter(300ms, 1);
    Future<int> lateError = failAfter(300ms, "too late");
    Future<int> a = withTimeout(lateValue, 100ms, [] { return -1; });
    Future<int> b = withTimeout(lateError, 100ms, [] { return -2; });
    spawn(a);
    spawn(b);
    // Passes the deadline at 100ms and then the original completions at 300ms, so both late
    // outcomes occur while the results are already decided.
    loop.advance(1s);
    // The original work was not cancelled: it still finished ...
    EXPECT_EQ(lateValue.value(), 1);
    EXPECT_TRUE(lateError.hasError());
    // ... but its outcome changed nothing and reached nobody.
    EXPECT_EQ(a.value(), -1);
    EXPECT_EQ(b.value(), -2);
    EXPECT_EQ(reports, 0);
}

TEST(WithTimeout, CompletionAfterItsTestClockEndedIsStillDelivered) {
    // Guards against cancelling the time-out timer on a destroyed test clock.
    Completer<int> completer;
    Future<int> f;
    {
        // This loop ends while the one-second timer is still armed, so the later completion finds
        // the timer's clock gone.
        TestLoop loop;
        f = withTimeout(completer.future(), 1s, [] { return -1; });
    }
    completer.complete(3);
    // With the test loop destroyed, the free function drains what the completion queued.
    runUntilIdle();
    EXPECT_EQ(f.value(), 3);
}

TEST(WithTimeout, ThrowingFallbackFailsTheResult) {
    TestLoop loop;
    // The fallback runs from a timer with no caller to catch its exception, so the exception has
    // to become the error of the result.
    Future<int> f = withTimeout(valueAfter(1s, 1), 10ms,
                                []() -> int { throw std::runtime_error("fallback failed"); });
    loop.advance(10ms);
    EXPECT_EQ(errorText(f.error()), "fallback failed");
}

TEST(WithTimeout, LateOriginalResultLosesToAFallbackStillRunning) {
    // Symptom guarded against: after the time-out had handed over to a fallback that was still
    // pending, the original's late value became the result.
    TestLoop loop;
    // The fallback starts at 1s and is due at 1 + 5 = 6s, while the original finishes in between,
    // at 2s.
    Future<int> f = withTimeout(valueAfter(2s, 1), 1s, [] { return valueAfter(5s, 2); });
    // At 3s the original value 1 has been available for a second and must have been ignored.
    loop.advance(3s);
    EXPECT_FALSE(f.isCompleted());
    loop.advance(3s);
    EXPECT_EQ(f.value(), 2);
}

TEST(WithTimeout, EmptyFutureThrowsAtOnceAndLeavesNothingArmed) {
    // Symptom guarded against: the call threw, yet its fallback still ran at the deadline.
    TestLoop loop;
    int fallbacks = 0;
    // The refusal is a direct throw from the call, not a failed future, so it has to be caught
    // here.
    try {
        (void)withTimeout(Future<int>(), 1s, [&fallbacks] { return ++fallbacks; });
        FAIL() << "an empty future must be refused";
    } catch (const AsyncError& e) {
        EXPECT_EQ(e.kind(), AsyncErrorKind::EmptyFuture);
    }
    EXPECT_EQ(loop.clock().pendingTimers(), 0u);
    // Moves well past the one-second deadline, where a timer left behind would have called the
    // fallback.
    loop.advance(2s);
    EXPECT_EQ(fallbacks, 0);
}

TEST(WithTimeout, AbandonedCompleterNeverCompletesSoTheTimeoutDecides) {
    // Symptom guarded against: a dropped completer failed the call at once with the internal
    // abandonment error instead of giving the fallback at the deadline.
    TestLoop loop;
    Future<int> f;
    {
        // This is the only completer, so leaving the scope abandons the future. That abandonment
        // must not settle the result; only the timer may.
        Completer<int> dropped;
        f = withTimeout(dropped.future(), 1s, [] { return -1; });
    }
    loop.advance(999ms);
    EXPECT_FALSE(f.isCompleted());
    loop.advance(1ms);
    EXPECT_EQ(f.value(), -1);
}

TEST(Race, FirstCompletionWinsWhetherValueOrError) {
    TestLoop loop;
    struct Row {
        const char* name;
        std::vector<Future<int>> inputs;
        bool expectValue;
        std::string expected;
    };
    std::vector<Row> rows;
    rows.push_back({"value first", {valueAfter(30ms, 3), valueAfter(10ms, 1)}, true, "1"});
    rows.push_back({"error first", {valueAfter(30ms, 3), failAfter(10ms, "e")}, false, "e"});
    // The completed input stands second on purpose: it must win by being ready, not by its
    // position.
    rows.push_back({"already completed", {valueAfter(30ms, 3), Future<int>::ready(9)}, true, "9"});
    std::vector<Future<int>> results;
    for (auto& row : rows) {
        // The timers of the inputs were all armed at virtual time zero when the rows were built,
        // so the delays compare directly.
        results.push_back(race(row.inputs));
    }
    // Runs past the slowest input at 30ms, so the losers also finish and must leave the decided
    // result unchanged.
    loop.advance(100ms);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        ASSERT_TRUE(results[i].isCompleted());
        if (rows[i].expectValue) {
            EXPECT_EQ(std::to_string(results[i].value()), rows[i].expected);
        } else {
            EXPECT_EQ(errorText(results[i].error()), rows[i].expected);
        }
    }
}

TEST(Race, OfNothingFailsWithInvalidArgument) {
    // Nothing could ever complete such a race, so it must fail at once instead of staying pending;
    // no loop is needed to see the error.
    Future<int> f = race(std::vector<Future<int>>{});
    EXPECT_TRUE(isAsyncError(f.error(), AsyncErrorKind::InvalidArgument));
}

TEST(FirstOf, SkipsErrorsUntilAValueArrives) {
    TestLoop loop;
    std::vector<Future<int>> inputs = {failAfter(10ms, "a"), valueAfter(20ms, 2),
                                       valueAfter(30ms, 3)};
    Future<int> f = firstOf(inputs);
    // At 15ms the failure from 10ms has already happened and must have been skipped, leaving the
    // result pending until the value at 20ms.
    loop.advance(15ms);
    EXPECT_FALSE(f.isCompleted());
    loop.advance(5ms);
    EXPECT_EQ(f.value(), 2);
}

TEST(FirstOf, FailsWithTheLastErrorWhenEveryInputFails) {
    TestLoop loop;
    // The last error is the last in time, not in position: the first element fails at 20ms, after
    // the second at 10ms.
    std::vector<Future<int>> inputs = {failAfter(20ms, "second"), failAfter(10ms, "first")};
    Future<int> f = firstOf(inputs);
    loop.advance(20ms);
    EXPECT_EQ(errorText(f.error()), "second");
}

TEST(All, CollectsValuesInInputOrder) {
    TestLoop loop;
    // The inputs finish in the order 2, 3, 1, so collecting values as they arrive would give the
    // wrong vector.
    std::vector<Future<int>> inputs = {valueAfter(30ms, 1), valueAfter(10ms, 2),
                                       valueAfter(20ms, 3)};
    Future<std::vector<int>> f = all(inputs);
    loop.advance(30ms);
    EXPECT_EQ(f.value(), (std::vector<int>{1, 2, 3}));
}

TEST(All, ReportsTheFirstErrorOnlyAfterEveryInputFinished) {
    TestLoop loop;
    std::vector<Future<int>> inputs = {failAfter(10ms, "early"), valueAfter(50ms, 2),
                                       failAfter(20ms, "later")};
    Future<std::vector<int>> f = all(inputs);
    // Both failures, at 10ms and 20ms, are known by now, yet the result must wait for the value
    // due at 50ms.
    loop.advance(49ms);
    EXPECT_FALSE(f.isCompleted());
    loop.advance(1ms);
    // Among several failures the earliest in time is kept, so the one at 20ms must not overwrite
    // it.
    EXPECT_EQ(errorText(f.error()), "early");
}

TEST(All, VoidFuturesCompleteTogether) {
    TestLoop loop;
    Future<void> f = all(std::vector<Future<void>>{delay(10ms), delay(20ms)});
    loop.advance(10ms);
    EXPECT_FALSE(f.isCompleted());
    loop.advance(10ms);
    EXPECT_TRUE(f.hasValue());
}

// The start entry is written during the call itself, before any suspension, so the log shows
// exactly when the queue invoked the task. The name is taken by value because the coroutine still
// needs it after the delay. The result is the length of the name, which lets a test tell the tasks
// apart.
Future<int> loggedTask(std::vector<std::string>* log, std::string name, Duration wait, bool fail) {
    log->push_back("start " + name);
    co_await delay(wait);
    log->push_back("end " + name);
    if (fail) {
        throw std::runtime_error(name + " failed");
    }
    co_return static_cast<int>(name.size());
}

TEST(SerialQueue, RunsTasksOneAfterAnotherInOrder) {
    TestLoop loop;
    SerialQueue queue;
    std::vector<std::string> log;
    // Tasks are handed over as callables, not futures, since calling loggedTask here would start
    // both at once. In the queue the first runs from 0 to 30ms and the second from 30 to 40ms.
    Future<int> a = queue.run([&log] { return loggedTask(&log, "a", 30ms, false); });
    Future<int> b = queue.run([&log] { return loggedTask(&log, "bb", 10ms, false); });
    // The count includes the task that is already running, not only those waiting behind it.
    EXPECT_EQ(queue.pending(), 2u);
    loop.advance(100ms);
    EXPECT_EQ(log, (std::vector<std::string>{"start a", "end a", "start bb", "end bb"}));
    EXPECT_EQ(a.value(), 1);
    EXPECT_EQ(b.value(), 2);
    EXPECT_EQ(queue.pending(), 0u);
}

TEST(SerialQueue, FailingTaskFailsOnlyItsOwnCallerAndTheChainGoesOn) {
    TestLoop loop;
    SerialQueue queue;
    std::vector<std::string> log;
    Future<int> a = queue.run([&log] { return loggedTask(&log, "a", 10ms, true); });
    // This lambda is no coroutine, so it throws before any future exists. The queue has to turn
    // that into the caller's error, just as it does for a future that fails later.
    Future<int> b = queue.run([]() -> Future<int> { throw std::runtime_error("b threw"); });
    Future<int> c = queue.run([&log] { return loggedTask(&log, "ccc", 10ms, false); });
    loop.advance(100ms);
    EXPECT_EQ(errorText(a.error()), "a failed");
    EXPECT_EQ(errorText(b.error()), "b threw");
    EXPECT_EQ(c.value(), 3);
    // The third task starts only after the first has ended, even though that one failed, and the
    // second leaves no entry because it never reached loggedTask.
    EXPECT_EQ(log, (std::vector<std::string>{"start a", "end a", "start ccc", "end ccc"}));
}

TEST(SerialQueue, TaskReturningAnEmptyFutureFailsItsCallerAndTheChainGoesOn) {
    // Symptom guarded against: a task whose result was an empty Future blocked the queue for ever.
    TestLoop loop;
    SerialQueue queue;
    // An empty future can never complete, so the queue has to detect it instead of awaiting it.
    Future<int> empty = queue.run([] { return Future<int>(); });
    Future<int> next = queue.run([] { return Future<int>::ready(2); });
    loop.runUntilIdle();
    EXPECT_TRUE(isAsyncError(empty.error(), AsyncErrorKind::EmptyFuture));
    EXPECT_EQ(next.value(), 2);
    EXPECT_EQ(queue.pending(), 0u);
}

}  // namespace
}  // namespace vostrel::async
