// Future, Completer, the microtask queue and spawn().

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/async/lifeline.h"
#include "platform/async/microtask.h"
#include "platform/async/test_loop.h"
#include "tests/support/async/handler_guard.h"

namespace vostrel::async {
namespace {

// The co_return alone makes this a coroutine; it runs to its end inside the call and hands back a
// completed future.
Future<int> immediate(int value) {
    co_return value;
}

Future<void> immediateVoid() {
    co_return;
}

// The unreachable co_return is what makes this a coroutine. Without it the exception would leave
// the call directly instead of being stored in the future.
Future<int> throwing(std::string message) {
    throw std::runtime_error(message);
    co_return 0;
}

// The future is taken by value, so the coroutine frame keeps its state alive while suspended. An
// error from the input is not caught here and so becomes the error of the returned future.
Future<int> plusOne(Future<int> input) {
    int value = co_await input;
    co_return value + 1;
}

// The log is a bare pointer, so it must outlive the coroutine, including the time it spends
// waiting for its input.
Future<void> record(Future<int> input, std::vector<int>* log) {
    int value = co_await input;
    log->push_back(value);
}

// Turns either outcome into text, so a test can compare a value or an error with one string. A
// failed input throws at the co_await, and the catch keeps that failure from becoming this
// coroutine's own.
Future<std::string> describe(Future<int> input) {
    try {
        int value = co_await input;
        co_return "value " + std::to_string(value);
    } catch (const std::exception& e) {
        co_return std::string("error ") + e.what();
    }
}

TEST(Future, CoroutineValueIsAvailableAtOnceWhenItNeverSuspends) {
    Future<int> f = immediate(7);
    ASSERT_TRUE(f.isCompleted());
    EXPECT_TRUE(f.hasValue());
    EXPECT_EQ(f.value(), 7);
}

TEST(Future, VoidCoroutineCompletesWithoutValue) {
    Future<void> f = immediateVoid();
    ASSERT_TRUE(f.hasValue());
    EXPECT_NO_THROW(f.value());
}

TEST(Future, ExceptionIsStoredAndRethrownToTheAwaiter) {
    Future<int> failed = throwing("boom");
    ASSERT_TRUE(failed.hasError());
    EXPECT_THROW(failed.value(), std::runtime_error);
    // The input has already failed, so this await checks the stored error and not one delivered to
    // a waiting coroutine.
    Future<std::string> seen = describe(failed);
    runUntilIdle();
    EXPECT_EQ(seen.value(), "error boom");
}

TEST(Future, ReadingThePendingValueIsAPreciseError) {
    Completer<int> completer;
    Future<int> f = completer.future();
    try {
        (void)f.value();
        FAIL() << "value() of a pending future must throw";
    } catch (const AsyncError& e) {
        EXPECT_EQ(e.kind(), AsyncErrorKind::NotReady);
    }
    // Unlike value(), asking a pending future for its error does not throw; it gives a null
    // pointer.
    EXPECT_FALSE(f.error());
}

TEST(Future, EmptyFutureFailsWithItsOwnKind) {
    Future<int> empty;
    EXPECT_FALSE(empty.valid());
    // Awaiting the empty future throws inside describe, so the misuse shows up as an ordinary
    // error and does not hang the coroutine.
    Future<std::string> seen = describe(empty);
    runUntilIdle();
    EXPECT_EQ(seen.value(), "error empty Future (default-constructed) was used");
    try {
        (void)empty.value();
        FAIL();
    } catch (const AsyncError& e) {
        EXPECT_EQ(e.kind(), AsyncErrorKind::EmptyFuture);
    }
}

TEST(Future, EveryWaiterGetsTheValue) {
    Completer<int> completer;
    std::vector<int> log;
    std::vector<Future<void>> waiters;
    for (int i = 0; i < 3; ++i) {
        // All three coroutines suspend on the same state, and none may use up the value that the
        // others still need.
        waiters.push_back(record(completer.future(), &log));
    }
    completer.complete(5);
    runUntilIdle();
    EXPECT_EQ(log, (std::vector<int>{5, 5, 5}));
    for (auto& w : waiters) {
        EXPECT_TRUE(w.hasValue());
    }
}

TEST(Future, EveryWaiterGetsTheError) {
    Completer<int> completer;
    Future<std::string> a = describe(completer.future());
    Future<std::string> b = describe(completer.future());
    // One stored exception serves both waiters, so rethrowing it to the first must leave it usable
    // for the second.
    completer.completeError(std::runtime_error("gone"));
    runUntilIdle();
    EXPECT_EQ(a.value(), "error gone");
    EXPECT_EQ(b.value(), "error gone");
}

TEST(Future, AwaitingAfterCompletionDoesNotSuspend) {
    Completer<int> completer;
    completer.complete(3);
    Future<int> f = plusOne(completer.future());
    // No drain: the awaiting coroutine ran to its end synchronously.
    EXPECT_TRUE(f.isCompleted());
    EXPECT_EQ(f.value(), 4);
}

TEST(Future, NestedAwaitsPropagateValuesOutward) {
    Completer<int> completer;
    // The inner futures are temporaries, kept alive only by the coroutine frames that await them.
    // The value 10 passes through three additions and comes out as 13.
    Future<int> outer = plusOne(plusOne(plusOne(completer.future())));
    EXPECT_FALSE(outer.isCompleted());
    completer.complete(10);
    runUntilIdle();
    EXPECT_EQ(outer.value(), 13);
}

// Has no default constructor, so a future has to store its result without first building an empty
// object for it.
struct NoDefault {
    explicit NoDefault(int v) : value(v) {}
    int value;
};

Future<NoDefault> makeNoDefault(Future<int> input) {
    int value = co_await input;
    co_return NoDefault(value * 2);
}

Future<int> readNoDefault(Future<NoDefault> input) {
    NoDefault v = co_await input;
    co_return v.value;
}

TEST(Future, ResultTypeNeedsNoDefaultConstructor) {
    Completer<int> completer;
    Future<int> f = readNoDefault(makeNoDefault(completer.future()));
    completer.complete(21);
    runUntilIdle();
    // The doubling in makeNoDefault gives 21 * 2 = 42.
    EXPECT_EQ(f.value(), 42);
}

Future<long> sumOfSynchronousAwaits(int count) {
    long total = 0;
    for (int i = 0; i < count; ++i) {
        // The child is complete before it is awaited, so the loop must carry on without going
        // through the microtask queue.
        int v = co_await immediate(1);
        total += v;
    }
    co_return total;
}

TEST(Future, HundredThousandSynchronousCompletionsDoNotGrowTheStack) {
    // Guards against a stack overflow when each await of an already completed child resumed the
    // parent through a nested call instead of continuing in place.
    Future<long> f = sumOfSynchronousAwaits(100000);
    // Checked without draining anything, because no await in the loop had a reason to suspend.
    ASSERT_TRUE(f.isCompleted());
    EXPECT_EQ(f.value(), 100000);
}

TEST(Future, HundredThousandChainedWaitersResumeWithoutRecursion) {
    // Guards against resuming a waiter inside the completion of the future it waited on, which
    // nests one call per link of the chain and overflows the stack.
    Completer<int> root;
    std::vector<Future<int>> chain;
    chain.reserve(100000);
    // This link plus the 99999 from the loop make 100000, each adding one, so a root value of 0
    // ends as 100000.
    chain.push_back(plusOne(root.future()));
    for (int i = 1; i < 100000; ++i) {
        // Each link waits on the one before it, so completing the root releases one coroutine at a
        // time down the whole chain.
        chain.push_back(plusOne(chain.back()));
    }
    root.complete(0);
    runUntilIdle();
    EXPECT_EQ(chain.back().value(), 100000);
}

TEST(Future, WaitersAreNotResumedInsideComplete) {
    Completer<int> completer;
    std::vector<int> log;
    Future<void> waiter = record(completer.future(), &log);
    completer.complete(1);
    log.push_back(0);  // runs before the waiter: complete() only queued it
    // The single queued task is the resumption of the waiter.
    EXPECT_EQ(pendingMicrotasks(), 1u);
    runUntilIdle();
    EXPECT_EQ(log, (std::vector<int>{0, 1}));
}

TEST(Future, MicrotasksRunInFifoOrderIncludingOnesQueuedWhileDraining) {
    std::vector<int> log;
    postMicrotask([&log] {
        log.push_back(1);
        // Queued during the drain, this task goes to the back, behind 2 and 3 which were posted
        // before the drain began.
        postMicrotask([&log] { log.push_back(4); });
    });
    postMicrotask([&log] { log.push_back(2); });
    postMicrotask([&log] { log.push_back(3); });
    // The count of 4 includes the nested task, so one drain runs until the queue is empty and not
    // just over the tasks present at its start.
    EXPECT_EQ(drainMicrotasks(), 4u);
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3, 4}));
}

TEST(Future, WaitersResumeInTheOrderTheyStartedWaiting) {
    Completer<int> first;
    Completer<int> second;
    std::vector<int> log;
    Future<void> a = record(second.future(), &log);
    Future<void> b = record(first.future(), &log);
    Future<void> c = record(second.future(), &log);
    // Completing a future queues its waiters in the order they began waiting, so a and c are
    // queued here, ahead of b, although b started before c.
    second.complete(2);
    first.complete(1);
    runUntilIdle();
    EXPECT_EQ(log, (std::vector<int>{2, 2, 1}));
}

TEST(Future, MicrotasksRunBeforeOtherLoopSourcesOnTheGLibLoop) {
    std::vector<std::string> log;
    // The source is added before the microtask and at high priority, so neither insertion order
    // nor a low priority can explain why it runs second.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            static_cast<std::vector<std::string>*>(data)->push_back("source");
            // Removing the source after one run lets the iteration loop below come to an end.
            return G_SOURCE_REMOVE;
        },
        &log, nullptr);
    postMicrotask([&log] { log.push_back("microtask"); });
    // Iterates without blocking until nothing is ready, so the test ends as soon as both entries
    // are logged.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(log, (std::vector<std::string>{"microtask", "source"}));
}

}  // namespace
}  // namespace vostrel::async

namespace vostrel::async::guarded_owner {
// An owner whose coroutines run under its lifeline, as the controller's do.
struct Owner {
    const Lifeline& lifeline() const { return life; }
    Lifeline life;
};
}  // namespace vostrel::async::guarded_owner

// Covers guardedTakeText and guardedCopyText, whose first parameter is an Owner&. It has to come
// before their definitions, because a coroutine's promise type is chosen where the coroutine is
// defined.
VOSTREL_LIFELINE_COROUTINES(vostrel::async::guarded_owner::Owner&,
                            vostrel::async::guarded_owner::Owner);

namespace vostrel::async {
namespace {

// A value that counts how often it was copied (its moves are free).
struct Counted {
    // The counter is supplied from outside so that a test can still read it after the value has
    // been moved or destroyed.
    explicit Counted(std::string value, std::shared_ptr<int> counter)
        : text(std::move(value)), copies(std::move(counter)) {}
    Counted(const Counted& other) : text(other.text), copies(other.copies) { ++*copies; }
    Counted(Counted&&) noexcept = default;
    Counted& operator=(const Counted&) = delete;
    Counted& operator=(Counted&&) = delete;
    std::string text;
    std::shared_ptr<int> copies;
};

Future<std::string> takeText(Future<Counted> input) {
    // Awaiting an rvalue gives up this coroutine's hold on the future, so the value can be moved
    // out if nobody else holds the state.
    Counted value = co_await std::move(input);
    // Only the string is copied here, not the Counted, so the counter stays untouched.
    co_return value.text;
}

Future<std::string> copyText(Future<Counted> input) {
    // The future stays usable in the frame after this await and could be read again, so the value
    // must be copied even when no other holder exists.
    Counted value = co_await input;
    co_return value.text;
}

// The owner is not used in the body; as the first parameter it selects the lifeline-guarded form
// of coroutine. The await itself must treat the value exactly as takeText does.
Future<std::string> guardedTakeText(guarded_owner::Owner& owner, Future<Counted> input) {
    (void)owner;
    Counted value = co_await std::move(input);
    co_return value.text;
}

// The guarded counterpart of copyText, needed because the guarded form has to keep the same
// copying rule for an lvalue await.
Future<std::string> guardedCopyText(guarded_owner::Owner& owner, Future<Counted> input) {
    (void)owner;
    Counted value = co_await input;
    co_return value.text;
}

// A large value (a whole configuration) must not be copied at each step of a chain of futures,
// nor be taken away from anybody who can still read it.
TEST(Future, TheLastHolderTakesTheValueEveryOtherWaiterGetsACopy) {
    struct Row {
        const char* name;
        // Awaited in a coroutine guarded by its owner's lifeline.
        bool guarded;
        bool keepAnotherHolder;
        bool awaitAsRvalue;
        int expectedCopies;
    };
    // Only the combination of an rvalue await and no other holder allows a move. Each other row
    // breaks one of the two conditions and expects exactly one copy, and the guarded rows must
    // match the unguarded ones.
    const Row rows[] = {
        {"rvalue await by the last holder moves", false, false, true, 0},
        {"rvalue await while another copy lives copies", false, true, true, 1},
        {"lvalue await copies", false, false, false, 1},
        {"guarded: rvalue await by the last holder moves", true, false, true, 0},
        {"guarded: rvalue await while another copy lives copies", true, true, true, 1},
        {"guarded: lvalue await copies", true, false, false, 1},
    };
    guarded_owner::Owner owner;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto copies = std::make_shared<int>(0);
        Completer<Counted> completer;
        std::optional<Future<Counted>> other;
        if (row.keepAnotherHolder) {
            // Taken while the value is still pending, so this holder exists before the waiting
            // coroutine decides between moving and copying.
            other = completer.future();
        }
        Future<std::string> text =
            row.guarded
                ? (row.awaitAsRvalue ? guardedTakeText(owner, completer.future())
                                     : guardedCopyText(owner, completer.future()))
                : (row.awaitAsRvalue ? takeText(completer.future()) : copyText(completer.future()));
        // The Counted is a temporary and enters the shared state by moves, so the producer's side
        // adds nothing to the count.
        completer.complete(Counted("profile", copies));
        completer = Completer<Counted>();  // the producer lets go, as a finished call does
        runUntilIdle();
        ASSERT_TRUE(text.hasValue());
        EXPECT_EQ(text.value(), "profile");
        EXPECT_EQ(*copies, row.expectedCopies);
        if (other) {
            EXPECT_EQ(other->value().text, "profile") << "the other holder keeps its value";
        }
    }
}

TEST(Future, TakeValueMovesOnlyFromTheLastHolder) {
    auto copies = std::make_shared<int>(0);
    Future<Counted> shared = Future<Counted>::ready(Counted("a", copies));
    Future<Counted> second = shared;
    // Two futures hold the state, so taking through one must copy and leave the value for the
    // other.
    Counted copied = std::move(second).takeValue();
    EXPECT_EQ(*copies, 1);
    EXPECT_FALSE(second.valid());  // NOLINT(bugprone-use-after-move): it is left empty
    EXPECT_EQ(shared.value().text, "a");
    // The earlier take emptied the second future, which makes this one the last holder. The value
    // is moved, and the count stays at 1.
    Counted taken = std::move(shared).takeValue();
    EXPECT_EQ(*copies, 1);
    EXPECT_EQ(taken.text, "a");
    EXPECT_EQ(copied.text, "a");
}

TEST(Completer, CompleteWithPassesTheValueOnWithoutACopy) {
    auto copies = std::make_shared<int>(0);
    Completer<Counted> source;
    Completer<Counted> target;
    // Linked before the source has a value, so the answer later has to travel through two shared
    // states, and neither step may copy it.
    target.completeWith(source.future());
    Future<std::string> text = takeText(target.future());
    target = Completer<Counted>();  // committed: letting go of it abandons nothing
    source.complete(Counted("answer", copies));
    // Lets go of the source state, which would otherwise still have a holder when the value is
    // passed on and so force a copy.
    source = Completer<Counted>();
    runUntilIdle();
    EXPECT_EQ(text.value(), "answer");
    EXPECT_EQ(*copies, 0);
}

TEST(Completer, CompletingTwiceThrows) {
    struct Row {
        const char* name;
        std::function<void(Completer<int>&)> second;
    };
    const std::vector<Row> rows = {
        {"value then value", [](Completer<int>& c) { c.complete(2); }},
        {"value then error",
         [](Completer<int>& c) { c.completeError(std::runtime_error("late")); }},
        {"value then future", [](Completer<int>& c) { c.completeWith(Future<int>::ready(3)); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Completer<int> completer;
        completer.complete(1);
        EXPECT_TRUE(completer.isCompleted());
        try {
            row.second(completer);
            ADD_FAILURE() << "second completion must throw";
        } catch (const AsyncError& e) {
            EXPECT_EQ(e.kind(), AsyncErrorKind::AlreadyCompleted);
        }
        // The refused second completion must not have altered the first value.
        EXPECT_EQ(completer.future().value(), 1);
    }
}

TEST(Completer, VoidCompleterReleasesItsWaiter) {
    Completer<void> completer;
    Future<void> f = completer.future();
    EXPECT_FALSE(completer.isCompleted());
    completer.complete();
    EXPECT_TRUE(completer.isCompleted());
    // The future completes inside complete() itself; only the resumption of waiting coroutines
    // needs the queue to be drained.
    EXPECT_TRUE(f.hasValue());
}

TEST(Completer, CompleteWithFollowsAnotherFuture) {
    Completer<int> source;
    Completer<int> target;
    target.completeWith(source.future());
    // The completer counts as completed once it is committed to a source, while its future stays
    // pending until that source delivers.
    EXPECT_TRUE(target.isCompleted());
    EXPECT_FALSE(target.future().isCompleted());
    source.complete(9);
    runUntilIdle();
    EXPECT_EQ(target.future().value(), 9);
}

TEST(Completer, AbandonReleasesWaitersWithAbandonedError) {
    Completer<int> completer;
    Future<std::string> seen = describe(completer.future());
    // Abandoning works while the completer is still held, and the waiting coroutine is released
    // with an error instead of being left suspended.
    completer.abandon();
    runUntilIdle();
    EXPECT_EQ(seen.value(), "error Completer abandoned before it completed");
    EXPECT_TRUE(isAsyncError(completer.future().error(), AsyncErrorKind::Abandoned));
    EXPECT_NO_THROW(completer.abandon());  // a second abandon is harmless
}

TEST(Completer, AbandonAfterCompletionKeepsTheValue) {
    Completer<int> completer;
    completer.complete(4);
    // With a value already stored there is nothing left to abandon, so the call must have no
    // effect.
    completer.abandon();
    EXPECT_EQ(completer.future().value(), 4);
}

TEST(Completer, DroppingTheLastCopyWhilePendingAbandons) {
    Future<int> f;
    {
        Completer<int> completer;
        // Both copies end with this scope, and only the end of the last one may abandon the
        // future.
        Completer<int> copy = completer;
        f = completer.future();
    }
    // No drain is needed, because the error is stored while the last completer is being destroyed.
    EXPECT_TRUE(isAsyncError(f.error(), AsyncErrorKind::Abandoned));
}

TEST(Completer, DroppingOneCopyKeepsTheCompleterAlive) {
    Completer<int> kept;
    { Completer<int> copy = kept; }
    EXPECT_FALSE(kept.future().isCompleted());
    kept.complete(1);
    EXPECT_EQ(kept.future().value(), 1);
}

// Awaits the same future twice: the first await suspends, the second finds the value still there
// because an lvalue await only copies it. With an input of 1 the log receives 1 and then 1 + 1 =
// 2. The log is shared so that it stays alive as long as the coroutine does.
Future<void> appendAfter(Future<int> input, std::shared_ptr<std::vector<int>> log) {
    int value = co_await input;
    log->push_back(value);
    int again = co_await input;
    log->push_back(again + 1);
}

TEST(Future, CoroutineRunsToItsEndWhenNobodyHoldsItsFuture) {
    Completer<int> completer;
    auto log = std::make_shared<std::vector<int>>();
    { (void)appendAfter(completer.future(), log); }
    // The returned future is already gone, so the suspended coroutine has to stay alive without it
    // to receive this value.
    completer.complete(1);
    runUntilIdle();
    EXPECT_EQ(*log, (std::vector<int>{1, 2}));
}

TEST(Spawn, UnobservedErrorReachesTheHandler) {
    ReportedErrors seen;
    Completer<int> completer;
    spawn(plusOne(completer.future()));
    completer.completeError(std::runtime_error("lost"));
    // The failing coroutine has only been queued for resumption, so there is nothing to report
    // before the drain.
    EXPECT_TRUE(seen.texts().empty());
    runUntilIdle();
    EXPECT_EQ(seen.texts(), (std::vector<std::string>{"lost"}));
}

TEST(Spawn, SuccessAndAbandonmentAreNotReported) {
    int reports = 0;
    HandlerGuard guard([&reports](std::exception_ptr) { ++reports; });
    Completer<int> fine;
    Completer<int> dropped;
    spawn(plusOne(fine.future()));
    // The abandonment error passes out through plusOne, so spawn has to recognise it as the
    // coroutine's own failure and keep quiet about it.
    spawn(plusOne(dropped.future()));
    fine.complete(1);
    dropped.abandon();
    runUntilIdle();
    EXPECT_EQ(reports, 0);
}

TEST(Spawn, DefaultHandlerLogsUncaughtLineToStderr) {
    // A null handler selects the default one, which writes to standard error.
    setUncaughtErrorHandler(nullptr);
    // Capturing has to begin before the spawn, since the future passed to it has already failed.
    testing::internal::CaptureStderr();
    spawn(throwing("bad thing"));
    runUntilIdle();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[uncaught] bad thing\n");
}

// Each row looks at the same failed future in a different way, then drops it. Any look counts as
// having noticed the failure and suppresses the report on release, while spawn takes over the
// reporting and must not cause a second one.
TEST(Future, FailureNobodyLookedAtIsReportedWhenItsStateIsReleased) {
    // Symptom guarded against: a failed future that nobody awaited or spawned vanished without
    // a trace when it was dropped.
    struct Row {
        const char* name;
        std::function<void(const Future<int>&)> look;
        std::vector<std::string> reported;
    };
    const Row rows[] = {
        {"nobody looks", [](const Future<int>&) {}, {"unseen"}},
        {"awaited", [](const Future<int>& f) { (void)describe(f); }, {}},
        {"value() read", [](const Future<int>& f) { EXPECT_ANY_THROW((void)f.value()); }, {}},
        {"error() taken", [](const Future<int>& f) { EXPECT_TRUE(f.error()); }, {}},
        {"asked whether it failed", [](const Future<int>& f) { EXPECT_TRUE(f.hasError()); }, {}},
        {"followed by onComplete", [](const Future<int>& f) { f.onComplete([] {}); }, {}},
        {"spawned (reported once, on completion)",
         [](const Future<int>& f) { spawn(f); },
         {"unseen"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ReportedErrors reported;
        {
            Completer<int> completer;
            // Awaiting the completer's future counts as looking at its error, so the failure under
            // test is the one stored for plusOne's own future.
            Future<int> f = plusOne(completer.future());
            completer.completeError(std::runtime_error("unseen"));
            // Lets plusOne fail before the row looks at it; the rows that read the error need it
            // to be there already.
            runUntilIdle();
            row.look(f);
            // Lets work begun by the look, such as the spawned report, finish while the future is
            // still held.
            runUntilIdle();
        }
        // The completer and the future were released at the end of the scope above, so a failure
        // that nobody noticed is reported by the time this drain ends.
        runUntilIdle();
        EXPECT_EQ(reported.texts(), row.reported);
    }
}

TEST(Future, AbandonedFutureDroppedUnseenIsNotReported) {
    int reports = 0;
    HandlerGuard guard([&reports](std::exception_ptr) { ++reports; });
    {
        Completer<int> dropped;
        // Destroyed before the completer, since locals are destroyed in reverse order. The
        // coroutine therefore receives the abandonment when nobody holds its result any more.
        Future<int> f = plusOne(dropped.future());
    }
    runUntilIdle();
    EXPECT_EQ(reports, 0);
}

TEST(Spawn, ThrowingMicrotaskGoesToTheHandlerAndTheQueueGoesOn) {
    ReportedErrors seen;
    bool laterRan = false;
    postMicrotask([] { throw std::runtime_error("in microtask"); });
    postMicrotask([&laterRan] { laterRan = true; });
    // The exception must be caught around each task: it may neither leave this call nor stop the
    // second task from running.
    drainMicrotasks();
    EXPECT_EQ(seen.texts(), (std::vector<std::string>{"in microtask"}));
    EXPECT_TRUE(laterRan);
}

}  // namespace
}  // namespace vostrel::async
