// The global state's listener start and stop over the fake core on the virtual clock: refusals
// while a transition runs, the TUN rollback, failures passed on with the flags cleared, and the
// update loop's cycles, pauses and generations.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "app/common/connect_trace.h"
#include "app/ports/core_errors.h"
#include "platform/async/combinators.h"
#include "tests/support/fakes/fake_core.h"
#include "tests/support/state/state_fixture.h"

namespace vostrel::state_test {
namespace {

using async::Completer;
using async::Future;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs handleStart and handleStop of a GlobalState against a FakeCore whose replies are set before
// the call under test. A reply built from an open Completer keeps a transition in flight, so a
// test can look at the flags halfway and then let it finish. Queued continuations run in
// runUntilIdle, while timers fire only when loop_.advance moves the virtual clock. The update
// tasks write their names to `ran`, which makes the order and number of loop cycles visible, and
// refusals are read from the log.
constexpr const char* kStartRefused = "handleStart ignored: transition already in flight";
constexpr const char* kStopRefused = "handleStop ignored: transition already in flight";

// Holds the fake core and the records the tests compare. The state reaches the core through a raw
// pointer in its deps; the fixture keeps ownership. `ran`, `holding` and `held` survive restart(),
// so a test that loops over rows resets what it needs itself.
class ConnectionTest : public StateTest {
  protected:
    void SetUp() override {
        // The handler captures the fixture, so it may stay installed only as long as the fixture
        // lives; TearDown puts the earlier one back.
        previousHandler_ = async::setUncaughtErrorHandler(
            [this](std::exception_ptr error) { uncaught.push_back(errorText(error)); });
        restart();
    }
    void TearDown() override {
        // Drained while the collecting handler is still installed, so an error from a leftover
        // continuation lands in `uncaught` and not in the handler of whoever ran before.
        async::runUntilIdle();
        async::setUncaughtErrorHandler(previousHandler_);
    }

    // A fresh state over a fresh fake core.
    void restart() {
        core = std::make_unique<fakes::FakeCore>();
        GlobalStateDeps withCore = deps();
        withCore.core = core.get();
        start(std::move(withCore));
        // Start-up writes log lines of its own; dropping them lets a test compare logged() with
        // the exact lines of the transition.
        lines_.clear();
    }
    GlobalState& state() { return *state_; }
    // The state's log lines without the log's own prefix.
    std::vector<std::string> logged() const {
        std::vector<std::string> lines;
        for (const auto& line : logLines()) {
            const std::string prefix = "[vostrel] ";
            // rfind with position 0 matches only at the very start: "[vostrel] handleStop ignored:
            // ..." loses its first ten characters, and a line without the prefix is kept whole.
            lines.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
        }
        return lines;
    }

    // An update task that records its name each time it runs; while `holding` is set, each run
    // waits until the test releases it.
    GlobalState::UpdateTask task(const std::string& name) {
        // The name is captured by value, because the state keeps the task long after this call has
        // returned.
        return [this, name] {
            // Recorded before the wait, so `ran` counts runs that began, not runs that finished.
            ran.push_back(name);
            if (!holding) {
                return Future<void>::ready();
            }
            // New waits go to the back and releaseOne takes from the front, so runs are released
            // in the order they began.
            held.emplace_back();
            return held.back().future();
        };
    }
    std::vector<GlobalState::UpdateTask> tasks() { return {task("runTime"), task("traffic")}; }
    // Completes the oldest held task run.
    void releaseOne() {
        // A fatal assertion in a helper leaves only the helper; the calling test goes on with a
        // recorded failure.
        ASSERT_FALSE(held.empty());
        // The entry is taken out before it is completed, because finishing a run can start the
        // next task, which adds its own entry to `held` while `holding` is set.
        Completer<void> next = held.front();
        held.pop_front();
        next.complete();
        async::runUntilIdle();
    }
    int runsOf(const std::string& name) const {
        return static_cast<int>(std::count(ran.begin(), ran.end(), name));
    }
    int count(const std::string& operation) const {
        // Kept in a local so that begin and end belong to the same sequence.
        const auto operations = core->operations();
        return static_cast<int>(std::count(operations.begin(), operations.end(), operation));
    }

    // A started connection with the two tasks, first cycle done.
    void connect() {
        // Relies on the fake core's unscripted answer to startListener, so replies that should
        // stay pending are set after this call.
        auto started = state().handleStart(tasks());
        async::runUntilIdle();
        ASSERT_TRUE(started.isCompleted());
        ASSERT_EQ(started.value(), std::optional<bool>(true));
    }

    std::unique_ptr<fakes::FakeCore> core;
    // One list for all tasks, so it shows their order as well as their number.
    std::vector<std::string> ran;
    // Read at the start of each run: clearing it lets later runs finish at once but does not free
    // those already waiting in `held`.
    bool holding = false;
    std::deque<Completer<void>> held;
    // Texts of errors that no future's owner picked up, such as a failing update task.
    std::vector<std::string> uncaught;

  private:
    async::UncaughtErrorHandler previousHandler_;
};

// The refused call completes by itself while the accepted one is still waiting, and must leave the
// flags of the accepted one alone.
TEST_F(ConnectionTest, ASecondStartWhileTheFirstRunsIsRefusedAndOnlyOneReachesTheCore) {
    Completer<StartListenerOutcome> listener;
    // An open future as the reply keeps the first start in flight until the listener is completed
    // further down.
    core->reply("startListener", listener.future());

    auto first = state().handleStart(tasks());
    auto second = state().handleStart(tasks());
    async::runUntilIdle();

    ASSERT_TRUE(second.isCompleted());
    // A refused start answers with no value, which a caller can tell apart from the true of a
    // start that went through.
    EXPECT_EQ(second.value(), std::nullopt);
    EXPECT_EQ(logged(), std::vector<std::string>{kStartRefused});
    // Still raised by the first start; the refusal must not lower it.
    EXPECT_TRUE(state().isConnecting().value());
    EXPECT_FALSE(first.isCompleted());

    listener.complete(StartListenerOutcome(StartListenerOk{}));
    async::runUntilIdle();
    EXPECT_EQ(first.value(), std::optional<bool>(true));
    EXPECT_EQ(count("startListener"), 1);
    EXPECT_FALSE(state().isConnecting().value());
    EXPECT_FALSE(state().transitionInFlight());
    EXPECT_TRUE(state().startTime().has_value());
}

// Each row makes the two calls back to back without running the loop between them, so the second
// one meets a transition that has only just begun.
TEST_F(ConnectionTest, ATransitionAskedForWhileAnotherRunsIsRefusedAndTheFirstFinishes) {
    struct Row {
        const char* name;
        bool startFirst;
        const char* refusal;
        // Whether the first transition leaves a running connection: true after a start, false
        // after a stop.
        bool connectedAfter;
    };
    const Row rows[] = {
        {"stop during start", true, kStopRefused, true},
        {"start during stop", false, kStartRefused, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        restart();
        if (!row.startFirst) {
            // A stop needs something to stop. The lines are cleared afterwards so that only the
            // refusal remains to compare.
            connect();
            lines_.clear();
        }
        Completer<StartListenerOutcome> listener;
        Completer<void> stopper;
        // Both replies are left open in every row, although only the one belonging to the first
        // transition is waited for; the other operation must not be called at all.
        core->reply("startListener", listener.future());
        core->reply("stopListener", stopper.future());

        Future<std::optional<bool>> started;
        Future<bool> stopped;
        if (row.startFirst) {
            started = state().handleStart(tasks());
            stopped = state().handleStop();
        } else {
            stopped = state().handleStop();
            started = state().handleStart(tasks());
        }
        async::runUntilIdle();
        EXPECT_EQ(logged(), std::vector<std::string>{row.refusal});
        if (row.startFirst) {
            ASSERT_TRUE(stopped.isCompleted());
            // A refused stop answers false, unlike a refused start, which answers with no value.
            EXPECT_FALSE(stopped.value());
            EXPECT_EQ(count("stopListener"), 0);
        } else {
            ASSERT_TRUE(started.isCompleted());
            EXPECT_EQ(started.value(), std::nullopt);
            EXPECT_EQ(count("startListener"), 1);  // the connect() before only
        }

        listener.complete(StartListenerOutcome(StartListenerOk{}));
        stopper.complete();
        async::runUntilIdle();
        if (row.startFirst) {
            EXPECT_EQ(started.value(), std::optional<bool>(true));
        } else {
            EXPECT_TRUE(stopped.value());
        }
        EXPECT_FALSE(state().transitionInFlight());
        EXPECT_FALSE(state().isConnecting().value());
        // The start time and the update loop go together here: both are present after the start
        // and both are gone after the stop.
        EXPECT_EQ(state().startTime().has_value(), row.connectedAfter);
        EXPECT_EQ(state().updateTasksRunning(), row.connectedAfter);
    }
}

// A TUN error arrives as an ordinary outcome of startListener, not as a failed future. The state
// then calls stopListener to close what was opened and fails the start with TunStartException.
// However the rollback ends, the caller gets the original cause, and the rollback's own trouble
// shows only in the log.
TEST_F(ConnectionTest, ATunErrorClosesTheListenersAgainAndFailsWithTheCoreCause) {
    struct Row {
        const char* name;
        // How the rollback's stopListener answers: "ok", "fails" or "hangs".
        std::string rollback;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        {"rollback succeeds", "ok", {"[connect] tun error: operation not permitted"}},
        {"rollback fails",
         "fails",
         {"[connect] tun error: operation not permitted",
          "[connect] tun error rollback failed: core gone; cause=operation not permitted"}},
        {"rollback hangs",
         "hangs",
         {"[connect] tun error: operation not permitted",
          "[connect] tun error rollback timed out: operation not permitted"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        restart();
        ran.clear();
        core->reply("startListener",
                    StartListenerOutcome(StartListenerTunError{"operation not permitted"}));
        // Declared outside the branch so that it lives through the whole row. It is never
        // completed, so only the time limit can end the wait.
        Completer<void> hanging;
        if (row.rollback == "fails") {
            core->fail("stopListener", std::make_exception_ptr(std::runtime_error("core gone")));
        } else if (row.rollback == "hangs") {
            core->reply("stopListener", hanging.future());
        }

        auto started = state().handleStart(tasks());
        async::runUntilIdle();
        if (row.rollback == "hangs") {
            // Checks the limit from both sides: one millisecond before it the start is still
            // waiting and still blocks other transitions, and the next millisecond ends it.
            loop_.advance(GlobalState::kTunRollbackLimit - milliseconds(1));
            EXPECT_FALSE(started.isCompleted());
            EXPECT_TRUE(state().transitionInFlight());
            loop_.advance(milliseconds(1));
        }
        ASSERT_TRUE(started.isCompleted());
        ASSERT_TRUE(started.hasError());
        try {
            // Rethrown because an exception_ptr reveals its type only in a catch clause; another
            // type ends in the last branch as a test failure.
            std::rethrow_exception(started.error());
        } catch (const TunStartException& error) {
            EXPECT_EQ(error.tunError(), "operation not permitted");
            EXPECT_STREQ(error.what(), "tun listener start failed: operation not permitted");
        } catch (...) {
            ADD_FAILURE() << "not a TunStartException: " << errorText(started.error());
        }
        // Exact comparison: one start, then one rollback, with no second attempt.
        EXPECT_EQ(core->operations(), (std::vector<std::string>{"startListener", "stopListener"}));
        EXPECT_EQ(logged(), row.lines);
        EXPECT_FALSE(state().isStart());
        EXPECT_FALSE(state().startTime().has_value());
        EXPECT_FALSE(state().isConnecting().value());
        EXPECT_FALSE(state().transitionInFlight());
        EXPECT_FALSE(state().updateTasksRunning());
        // Moves time on to show that no timer was armed that would run the tasks later.
        loop_.advance(seconds(10));
        EXPECT_TRUE(ran.empty());
    }
}

// Here the core call itself fails, so no TUN rollback is involved. The interesting part is
// ownership of the connecting flag: a start lowers it only if it was the one that raised it.
TEST_F(ConnectionTest, AFailedStartPassesItsErrorOnAndClearsOnlyTheFlagsItRaised) {
    struct Row {
        const char* name;
        std::exception_ptr failure;
        // True sets the connecting flag before the start, as a caller that spans more than the
        // listener start would; the flag must then still be up after the failure.
        bool connectingHeldBefore;
        std::string error;
    };
    const Row rows[] = {
        {"listener time-out", std::make_exception_ptr(StartListenerTimeoutException()), false,
         "TUN listener start timed out"},
        {"malformed reply", std::make_exception_ptr(StartListenerProtocolException("no ok")), false,
         "start listener protocol error: no ok"},
        {"time-out while the runner holds the connecting flag",
         std::make_exception_ptr(StartListenerTimeoutException()), true,
         "TUN listener start timed out"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        restart();
        ran.clear();
        state().setConnecting(row.connectingHeldBefore);
        core->fail("startListener", row.failure);

        auto started = state().handleStart(tasks());
        async::runUntilIdle();
        ASSERT_TRUE(started.hasError());
        // Searches for the text instead of comparing it whole, so anything placed around the
        // expected words does not matter.
        EXPECT_NE(errorText(started.error()).find(row.error), std::string::npos)
            << errorText(started.error());
        EXPECT_FALSE(state().startTime().has_value());
        EXPECT_FALSE(state().transitionInFlight());
        // Same value as before the call: false returns to false, and a flag held by someone else
        // stays true.
        EXPECT_EQ(state().isConnecting().value(), row.connectingHeldBefore);
        EXPECT_FALSE(state().updateTasksRunning());
        EXPECT_TRUE(ran.empty());
    }
}

// Follows one start through its two visible effects, the connecting flag and the trace marks, with
// the core's reply delayed by a known time.
TEST_F(ConnectionTest, AStartRaisesTheConnectingFlagWhileItRunsAndMarksTheTrace) {
    std::vector<std::string> traced;
    // The trace reads the virtual clock, so its offsets are exact: 40 ms advanced below gives
    // "+40ms".
    ConnectTrace trace([&traced](std::string_view line) { traced.emplace_back(line); },
                       loop_.clock());
    state().setConnectTrace(&trace);
    trace.start();
    Completer<StartListenerOutcome> listener;
    core->reply("startListener", listener.future());
    // Collects changes, not samples, so a flag that flickered during the start would show up as
    // extra entries.
    std::vector<bool> connecting;
    state().isConnecting().addListener([&connecting](bool value) { connecting.push_back(value); });

    auto started = state().handleStart(tasks());
    // The reply is still open after these 40 ms, so the flag is up and no start time has been set.
    loop_.advance(milliseconds(40));
    EXPECT_TRUE(state().isConnecting().value());
    EXPECT_FALSE(state().startTime().has_value());
    listener.complete(StartListenerOutcome(StartListenerOk{}));
    async::runUntilIdle();

    EXPECT_EQ(started.value(), std::optional<bool>(true));
    EXPECT_EQ(connecting, (std::vector<bool>{true, false}));
    // Both marks carry the same offset because no virtual time passes between the listener's reply
    // and the end of the start.
    EXPECT_EQ(traced,
              (std::vector<std::string>{"[trace] connect tap", "[trace] startListener.done +40ms",
                                        "[trace] startVpn.done +40ms"}));
    // isStart needs a start time strictly in the past, and the clock still stands at the instant
    // of the start; one millisecond is enough.
    loop_.advance(milliseconds(1));
    EXPECT_TRUE(state().isStart());
    // The trace is a local and the state keeps a pointer to it, so the pointer is taken back
    // before the trace goes out of scope.
    state().setConnectTrace(nullptr);
}

// After a stop that failed in the core the start time is gone, but the update loop is still alive.
// The two are therefore not interchangeable as signs of a connection.
TEST_F(ConnectionTest, AFailedStopPassesOnAndTheLoopGoesOn) {
    connect();
    core->fail("stopListener", std::make_exception_ptr(std::runtime_error("socket closed")));

    auto stopped = state().handleStop();
    async::runUntilIdle();

    ASSERT_TRUE(stopped.hasError());
    EXPECT_EQ(errorText(stopped.error()), "socket closed");
    EXPECT_FALSE(state().transitionInFlight());
    EXPECT_FALSE(state().startTime().has_value());
    EXPECT_TRUE(state().updateTasksRunning());
    // The cycle run by connect() already counted once, so the check is relative to this number.
    const int before = runsOf("traffic");
    loop_.advance(GlobalState::kUpdateTasksInterval);
    EXPECT_EQ(runsOf("traffic"), before + 1);
}

// The pause is measured from the end of a cycle, not from its beginning, and the tasks of a cycle
// run one after another.
TEST_F(ConnectionTest, TheNextCycleStartsTwoSecondsAfterTheLastOneEnded) {
    // Set before the start so that already the first cycle waits for the test.
    holding = true;
    auto started = state().handleStart(tasks());
    async::runUntilIdle();
    EXPECT_EQ(started.value(), std::optional<bool>(true));
    EXPECT_EQ(ran, std::vector<std::string>{"runTime"});  // the first cycle runs at once

    // A slow task stretches the period: nothing new starts while the cycle runs.
    loop_.advance(seconds(5));
    // Finishing "runTime" is what starts "traffic"; the five seconds before did not.
    releaseOne();
    EXPECT_EQ(ran, (std::vector<std::string>{"runTime", "traffic"}));
    loop_.advance(seconds(7));
    // Ends the cycle twelve seconds after it began. Only now is the timer armed, with the full
    // interval still to go.
    releaseOne();
    EXPECT_TRUE(state().updateTasksTimerPending());

    // One millisecond short of the interval nothing has run; the next millisecond brings the third
    // run.
    loop_.advance(GlobalState::kUpdateTasksInterval - milliseconds(1));
    EXPECT_EQ(ran.size(), 2U);
    loop_.advance(milliseconds(1));
    EXPECT_EQ(ran, (std::vector<std::string>{"runTime", "traffic", "runTime"}));
}

// Covers three cases in turn: a resume without a pause, a pause in the middle of a cycle, and a
// resume after it. Every cycle adds two runs, so the totals go 2, 4, 6, 8.
TEST_F(ConnectionTest, PauseLetsTheCycleFinishWithoutAnotherAndResumeRunsOneAtOnce) {
    connect();
    EXPECT_EQ(ran, (std::vector<std::string>{"runTime", "traffic"}));

    // Resuming a loop that is not paused does nothing.
    state().resumeUpdateTasks();
    async::runUntilIdle();
    // A resume that started a cycle regardless would make this 4.
    EXPECT_EQ(ran.size(), 2U);
    EXPECT_TRUE(state().updateTasksTimerPending());

    holding = true;
    loop_.advance(GlobalState::kUpdateTasksInterval);
    // Arrives while "runTime" of the second cycle is waiting. The first release lets "traffic"
    // begin and the second ends the cycle, which then arms no timer.
    state().pauseUpdateTasks();
    releaseOne();
    releaseOne();
    EXPECT_EQ(ran.size(), 4U);
    EXPECT_FALSE(state().updateTasksTimerPending());
    loop_.advance(seconds(30));
    EXPECT_EQ(ran.size(), 4U);
    // A paused loop still counts as running; only a missing timer tells it apart.
    EXPECT_TRUE(state().updateTasksRunning());

    holding = false;
    // Runs a cycle at once, giving 6, and returns to the normal rhythm, giving 8 one interval
    // later.
    state().resumeUpdateTasks();
    async::runUntilIdle();
    EXPECT_EQ(ran.size(), 6U);
    loop_.advance(GlobalState::kUpdateTasksInterval);
    EXPECT_EQ(ran.size(), 8U);
}

// The stop does not wait for the cycle: it completes while "runTime" is still held.
TEST_F(ConnectionTest, AStopDuringACycleLetsItFinishAndTheLoopEnds) {
    holding = true;
    auto started = state().handleStart(tasks());
    async::runUntilIdle();
    auto stopped = state().handleStop();
    async::runUntilIdle();
    EXPECT_TRUE(stopped.value());
    EXPECT_FALSE(state().updateTasksRunning());

    releaseOne();
    // "traffic" began only after the stop, so a cycle under way is carried through all its tasks,
    // and what the stop prevents is the next one.
    releaseOne();
    EXPECT_EQ(ran, (std::vector<std::string>{"runTime", "traffic"}));
    loop_.advance(seconds(30));
    EXPECT_EQ(ran.size(), 2U);
    EXPECT_FALSE(state().updateTasksTimerPending());
    (void)started.value();
}

// Passing no list is different from passing an empty one: the state then reuses the list it was
// given last, even across a stop.
TEST_F(ConnectionTest, AStartWithoutTasksKeepsTheTasksOfThePreviousStart) {
    connect();
    auto stopped = state().handleStop();
    async::runUntilIdle();
    ASSERT_TRUE(stopped.value());
    ran.clear();

    auto restarted = state().handleStart(std::nullopt);
    async::runUntilIdle();
    EXPECT_EQ(restarted.value(), std::optional<bool>(true));
    EXPECT_EQ(ran, (std::vector<std::string>{"runTime", "traffic"}));
}

// A failing task ends its cycle, arms no timer and leaves the start itself successful, since the
// start does not depend on the loop.
TEST_F(ConnectionTest, AFailingTaskEndsTheLoopWithTheUncaughtReportUntilAResume) {
    bool failing = true;
    // Written out instead of using task(), because this one must be able to fail. It reads
    // `failing` by reference, so the test can repair it later.
    std::vector<GlobalState::UpdateTask> list = {
        [&] {
            ran.push_back("runTime");
            return failing ? Future<void>::failed(std::runtime_error("traffic read failed"))
                           : Future<void>::ready();
        },
        task("traffic")};
    auto started = state().handleStart(std::move(list));
    async::runUntilIdle();
    EXPECT_EQ(started.value(), std::optional<bool>(true));
    // "traffic" is missing: the tasks after a failing one are skipped.
    EXPECT_EQ(ran, std::vector<std::string>{"runTime"});
    EXPECT_EQ(uncaught, std::vector<std::string>{"traffic read failed"});
    EXPECT_FALSE(state().updateTasksTimerPending());
    loop_.advance(seconds(30));
    EXPECT_EQ(ran.size(), 1U);

    failing = false;
    // The pause is needed first, because a resume does nothing on a loop that is not paused, even
    // one whose timer is gone.
    state().pauseUpdateTasks();
    state().resumeUpdateTasks();
    async::runUntilIdle();
    // One run from the failed cycle plus the two of the new one.
    EXPECT_EQ(ran, (std::vector<std::string>{"runTime", "runTime", "traffic"}));
    EXPECT_TRUE(state().updateTasksTimerPending());
}

// Overlapping cycles each armed a timer; the orphaned one restarted the loop after a disconnect.
TEST_F(ConnectionTest, OnlyTheNewestOfOverlappingCyclesContinuesAndNoTimerOutlivesAStop) {
    struct Row {
        const char* name;
        // Starts a second cycle while the first is still running.
        std::function<void(GlobalState&)> overlap;
    };
    const Row rows[] = {
        {"resume during a cycle",
         [](GlobalState& state) {
             // A resume alone would have no effect; the pair starts a second cycle while the first
             // still waits in `held`.
             state.pauseUpdateTasks();
             state.resumeUpdateTasks();
         }},
        {"start during a cycle", [](GlobalState& state) { state.startUpdateTasks(); }},
    };
    for (const Row& row : rows) {
        for (const bool stopAtOnce : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (stopAtOnce ? ", then a stop" : ", running on"));
            restart();
            ran.clear();
            holding = true;
            // A single task, so one release ends exactly one cycle.
            auto started =
                state().handleStart(std::vector<GlobalState::UpdateTask>{task("traffic")});
            async::runUntilIdle();
            ASSERT_EQ(started.value(), std::optional<bool>(true));
            row.overlap(state());
            async::runUntilIdle();
            ASSERT_EQ(runsOf("traffic"), 2);  // two cycles at once
            // Only runs that begin from now on finish at once; the two held ones still need their
            // release.
            holding = false;
            // The cycles end half a second apart, so neither timer finds the other pending.
            releaseOne();
            // Releases the older cycle first and the newer one half a second later, so a timer
            // armed by the older one would fire on its own, before the other.
            loop_.advance(milliseconds(500));
            releaseOne();
            EXPECT_TRUE(state().updateTasksTimerPending());

            if (stopAtOnce) {
                auto stopped = state().handleStop();
                async::runUntilIdle();
                ASSERT_TRUE(stopped.value());
                loop_.advance(seconds(60));
                // Still the two overlapping runs: no timer survived the stop to start a third.
                EXPECT_EQ(runsOf("traffic"), 2);
                EXPECT_FALSE(state().updateTasksRunning());
                EXPECT_FALSE(state().updateTasksTimerPending());
            } else {
                // One timer, one cycle per period.
                loop_.advance(GlobalState::kUpdateTasksInterval);
                // One run more than before. Had the older cycle armed a timer too, it would have
                // fired half a second earlier and made this 4.
                EXPECT_EQ(runsOf("traffic"), 3);
                loop_.advance(GlobalState::kUpdateTasksInterval);
                EXPECT_EQ(runsOf("traffic"), 4);
            }
        }
    }
}

// No start is under way, so the acknowledgement finds no waiter; it is logged with its outcome and
// the flags and start time stay as they were.
TEST_F(ConnectionTest, ATunAcknowledgementIsLoggedAndChangesNothing) {
    struct Row {
        std::optional<std::string> error;
        std::string line;
    };
    const Row rows[] = {
        {std::nullopt,
         "[ack] complete outcome=ready hasWaiter=false disposition=IGNORED_NO_WAITER"},
        {"abc",
         "[ack] complete outcome=error=\"abc\" hasWaiter=false "
         "disposition=IGNORED_NO_WAITER"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        // Both rows use the same state, so the earlier row's line has to go before the exact
        // comparison.
        lines_.clear();
        state().completeTunAck(row.error);
        EXPECT_EQ(logged(), std::vector<std::string>{row.line});
        EXPECT_FALSE(state().transitionInFlight());
        EXPECT_FALSE(state().isConnecting().value());
        EXPECT_FALSE(state().startTime().has_value());
    }
}

}  // namespace
}  // namespace vostrel::state_test
