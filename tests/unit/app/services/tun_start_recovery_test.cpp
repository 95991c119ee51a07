// One listener start with a single recovery: a time-out of the first start restarts the core once
// and tries once more; every other failure passes on at once.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/ports/core_errors.h"
#include "app/services/tun_start_recovery.h"
#include "platform/async/test_loop.h"

namespace vostrel {
namespace {

using async::Future;

// Drives runTunStartRecovery with scripted failures and compares how it ends with the number of
// starts and restarts it made. The helpers build the failures as exception pointers, RecoveryCase
// holds one script with its expected end, and the test runs the table row by row. Of the two
// callbacks, the restart is passed first and the start second; both count their calls, and the
// start uses its counter to pick the next scripted failure. Value and error are folded into one
// text, so one column can hold either end.
std::exception_ptr timeout() {
    return std::make_exception_ptr(StartListenerTimeoutException());
}
std::exception_ptr tunError() {
    return std::make_exception_ptr(TunStartException("device busy"));
}
std::exception_ptr bootError() {
    return std::make_exception_ptr(
        CoreBootException(CoreBootPhase::waitingForConnect, 2, 1, nullptr));
}
std::exception_ptr otherError() {
    return std::make_exception_ptr(std::runtime_error("socket closed"));
}

struct RecoveryCase {
    const char* name;
    // The failure of each start in turn (null: it completes).
    std::vector<std::exception_ptr> starts;
    // One failure for the whole row, handed out at each restart; null lets the restart complete.
    std::exception_ptr restart;
    std::string outcome;
    int startsMade;
    int restartsMade;
};

TEST(TunStartRecovery, RestartsOnceOnlyAfterAFirstTimeOutAndNeverStartsMoreThanTwice) {
    // Second row traced: start 1 takes timeout(), the restart completes, start 2 takes the null
    // and completes, so 2 starts and 1 restart.
    const RecoveryCase cases[] = {
        {"first start completes", {nullptr}, nullptr, "connected", 1, 0},
        {"time-out then start completes", {timeout(), nullptr}, nullptr, "connected", 2, 1},
        {"two time-outs", {timeout(), timeout()}, nullptr, "timedOut", 2, 1},
        {"TUN error passes on without a restart",
         {tunError()},
         nullptr,
         "error: tun listener start failed: device busy",
         1,
         0},
        {"other error passes on without a restart",
         {otherError()},
         nullptr,
         "error: socket closed",
         1,
         0},
        {"failed restart passes on, no second start",
         {timeout()},
         bootError(),
         "error: " + errorText(bootError()),
         1,
         1},
        {"other error of the second start passes on",
         {timeout(), otherError()},
         nullptr,
         "error: socket closed",
         2,
         1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        async::TestLoop loop;
        int starts = 0;
        int restarts = 0;
        auto result = runTunStartRecovery(
            [&] {
                ++restarts;
                return row.restart ? Future<void>::failed(row.restart) : Future<void>::ready();
            },
            [&] {
                // at() makes a start beyond the scripted ones throw instead of reading past the
                // vector.
                const auto& failure = row.starts.at(static_cast<std::size_t>(starts++));
                return failure ? Future<void>::failed(failure) : Future<void>::ready();
            });
        loop.runUntilIdle();
        // The result is read below, so an unfinished one must end the test here.
        ASSERT_TRUE(result.isCompleted());
        const std::string outcome = result.hasError() ? "error: " + errorText(result.error())
                                    : result.value() == TunStartRecovery::connected ? "connected"
                                                                                    : "timedOut";
        EXPECT_EQ(outcome, row.outcome);
        EXPECT_EQ(starts, row.startsMade);
        EXPECT_EQ(restarts, row.restartsMade);
    }
}

}  // namespace
}  // namespace vostrel
