// CancelToken and background workers.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/cancel.h"
#include "platform/async/test_loop.h"
#include "platform/async/worker.h"

namespace vostrel::async {
namespace {

TEST(CancelToken, CancelCarriesTheFirstReasonAndCancelsTheGCancellable) {
    CancelToken token;
    // Copies share one state, so a cancel through either is seen by both.
    CancelToken copy = token;
    EXPECT_FALSE(token.isCancelled());
    EXPECT_NO_THROW(token.throwIfCancelled());
    copy.cancel("user closed the window");
    // A later cancel is accepted without an error but must not replace the first reason.
    token.cancel("second reason");
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(token.reason(), "user closed the window");
    EXPECT_TRUE(g_cancellable_is_cancelled(token.cancellable()));
    try {
        token.throwIfCancelled();
        FAIL() << "expected CancelledError";
    } catch (const CancelledError& e) {
        EXPECT_EQ(e.kind(), AsyncErrorKind::Cancelled);
        EXPECT_EQ(e.reason(), "user closed the window");
    }
}

TEST(CancelToken, WhenCancelledCompletesOnCancel) {
    CancelToken token;
    Future<void> cancelled = token.whenCancelled();
    EXPECT_FALSE(cancelled.isCompleted());
    // No loop runs between this call and the check below, so cancel() itself has to complete the
    // future.
    token.cancel();
    EXPECT_TRUE(cancelled.hasValue());
}

TEST(CancelToken, GioCallGivenTheCancellableStopsWithCancelledError) {
    CancelToken token;
    // Cancelling before the call makes the outcome certain: GIO finds the cancellable already set,
    // and since the root directory exists, no missing file can explain the failure.
    token.cancel("stop");
    GError* error = nullptr;
    GFile* file = g_file_new_for_path("/");
    GFileInfo* info =
        g_file_query_info(file, "standard::*", G_FILE_QUERY_INFO_NONE, token.cancellable(), &error);
    EXPECT_EQ(info, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
    g_error_free(error);
    g_object_unref(file);
}

// Takes the vector by value so the worker owns its input. The thread id goes through a bare
// pointer, so the caller must keep its target alive and read it only after the future has
// completed.
int sumOnWorker(std::vector<int> values, std::thread::id* where) {
    *where = std::this_thread::get_id();
    int total = 0;
    for (int v : values) {
        total += v;
    }
    return total;
}

TEST(Worker, ValueArrivesOnTheMainThreadFromAnotherThread) {
    std::thread::id workerThread;
    std::vector<int> input = {1, 2, 3};
    Future<int> f = runInBackground(sumOnWorker, input, &workerThread);
    input.push_back(100);  // the worker got its own copy
    bool completedOnMain = false;
    const auto mainThread = std::this_thread::get_id();
    // If the callback ran on the worker thread, the flag would stay false and the condition given
    // to runUntil would never hold.
    f.onComplete([&] { completedOnMain = std::this_thread::get_id() == mainThread; });
    runUntil([&] { return completedOnMain; });
    // The sum is 1 + 2 + 3 = 6; a vector shared with the worker could have given 106.
    EXPECT_EQ(f.value(), 6);
    EXPECT_NE(workerThread, mainThread);
}

TEST(Worker, ResultFinishedWhileTheMainThreadIsBusyWaitsForTheLoop) {
    // Symptom guarded against: a worker finishing while the main thread was not iterating
    // completed the future on its own thread, then recursed until its stack overflowed.
    std::atomic<bool> returned = false;
    // The flag is set just before the return, so seeing it does not yet mean the result was handed
    // over; the sleep further down leaves time for that.
    Future<int> f = runInBackground([&returned] {
        returned = true;
        return 42;
    });
    const auto mainThread = std::this_thread::get_id();
    std::optional<std::thread::id> completedOn;
    f.onComplete([&completedOn] { completedOn = std::this_thread::get_id(); });
    // Yields instead of iterating the loop, because a loop iteration here could deliver the result
    // and defeat the test.
    while (!returned) {
        std::this_thread::yield();
    }
    // Busy, not iterating, while the worker hands its result over.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The worker has long finished, yet only a loop iteration on the main thread may complete the
    // future.
    EXPECT_FALSE(f.isCompleted());
    runUntil([&completedOn] { return completedOn.has_value(); });
    EXPECT_EQ(f.value(), 42);
    EXPECT_EQ(*completedOn, mainThread);
}

TEST(Worker, TheTestLoopIsIdleOnlyOnceEveryWorkersResultHasArrived) {
    // A test that drains the loop must not see a half-done operation because its work was on
    // another thread at that moment.
    std::atomic<bool> release = false;
    // Spinning on the flag holds the worker in flight, so the count of 1 checked below does not
    // depend on thread timing.
    Future<int> f = runInBackground([&release] {
        while (!release) {
            std::this_thread::yield();
        }
        // Keeps the work going after the main thread has entered runUntilIdle, which must then
        // wait although no loop source is ready yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 7;
    });
    EXPECT_EQ(workersInFlight(), 1u);
    release = true;
    runUntilIdle();
    ASSERT_TRUE(f.isCompleted());
    EXPECT_EQ(f.value(), 7);
    EXPECT_EQ(workersInFlight(), 0u);
}

TEST(Worker, ExceptionIsDeliveredAsTheFutureError) {
    // The exception is thrown on the worker thread and must come out of value() on the main thread
    // with its type intact.
    Future<std::string> f = runInBackground(
        [](std::string text) -> std::string {
            throw std::invalid_argument("cannot encode " + text);
        },
        std::string("params"));
    runUntilCompleted(f);
    ASSERT_TRUE(f.hasError());
    EXPECT_THROW(f.value(), std::invalid_argument);
}

TEST(Worker, VoidWorkCompletes) {
    int* counter = new int(0);
    Future<void> f = runInBackground([counter] { *counter = 5; });
    // The worker writes through the raw pointer, so the counter may be read and deleted only after
    // this wait.
    runUntilCompleted(f);
    EXPECT_TRUE(f.hasValue());
    EXPECT_EQ(*counter, 5);
    delete counter;
}

}  // namespace
}  // namespace vostrel::async
