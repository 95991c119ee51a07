// The start-up sequence over recording steps: the order of the steps, the second instance that
// ends before touching anything, the core bridge that is not ready, the automation run's
// disclaimer and a failing later step that must not leave a process holding the lock.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/startup/startup_sequence.h"
#include "platform/async/test_loop.h"

namespace vostrel {
namespace {

using async::Future;

// The tests hand runStartup a set of callbacks that append their names to calls and answer from
// the fixture's flags. A test sets lockGranted, bridgeReady or failing, starts the sequence, and
// compares the outcome with the recorded calls and log lines. The callbacks read the flags when
// they are called, not when steps() builds them. Their futures are complete from the start, so
// running the loop until idle is enough to finish a run.
class StartupSequenceTest : public ::testing::Test {
  protected:
    // Steps that record their names into `calls`; `failing` names a step that throws.
    StartupSteps steps() {
        StartupSteps made;
        made.acquireLock = [this] {
            calls.push_back("lock");
            return Future<bool>::ready(lockGranted);
        };
        made.systemVersion = [this] {
            calls.push_back("version");
            // The 7 has to come back as "initApp 7", which shows that the version is passed on to
            // initApp.
            return Future<std::int64_t>::ready(7);
        };
        made.preloadCore = [this] {
            calls.push_back("preload");
            return Future<bool>::ready(bridgeReady);
        };
        made.initApp = [this](std::int64_t version) {
            calls.push_back("initApp " + std::to_string(version));
            // initApp and window fail through their future, while http and show throw from the
            // call itself, so the failure test covers both ways.
            return step<void>("initApp");
        };
        made.acceptDisclaimerInMemory = [this] { calls.push_back("disclaimer"); };
        made.initWindow = [this] {
            calls.push_back("window");
            return step<void>("window");
        };
        made.installHttpOverrides = [this] {
            // Recorded before the throw, so a failing step still appears in calls.
            calls.push_back("http");
            throwIf("http");
        };
        made.showApplication = [this] {
            calls.push_back("show");
            throwIf("show");
        };
        made.shutdownCore = [this] {
            calls.push_back("shutdown");
            return Future<bool>::ready(true);
        };
        made.releaseLock = [this] { calls.push_back("release"); };
        // The view is copied into a string, as its text need not outlive the call.
        made.log = [this](std::string_view line) { lines.emplace_back(line); };
        return made;
    }

    StartupOutcome run(std::optional<std::string> planPath = std::nullopt) {
        auto outcome = runStartup(steps(), std::move(planPath));
        loop.runUntilIdle();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile
        // in a function that returns one.
        EXPECT_TRUE(outcome.isCompleted());
        return outcome.value();
    }

    template <class T>
    Future<T> step(const std::string& name) {
        // The name must match exactly: "initApp" fails the step, "initApp 7" would not.
        if (failing == name) {
            return Future<T>::failed(std::make_exception_ptr(std::runtime_error(name + " broke")));
        }
        return Future<T>::ready();
    }
    void throwIf(const std::string& name) {
        if (failing == name) {
            throw std::runtime_error(name + " broke");
        }
    }

    async::TestLoop loop;
    bool lockGranted = true;
    bool bridgeReady = true;
    std::string failing;
    std::vector<std::string> calls;
    std::vector<std::string> lines;
};

TEST_F(StartupSequenceTest, StepsRunInOrderAndEndWithTheApplicationShown) {
    EXPECT_EQ(run(), StartupOutcome::shown);
    // No "shutdown" or "release" follows: after a successful start the lock stays held.
    EXPECT_EQ(calls, (std::vector<std::string>{"lock", "version", "preload", "initApp 7", "window",
                                               "http", "show"}));
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
}

TEST_F(StartupSequenceTest, ASecondInstanceEndsWithStatusZeroBeforeTheCoreOrTheState) {
    lockGranted = false;
    const auto outcome = run();
    EXPECT_EQ(outcome, StartupOutcome::anotherInstance);
    EXPECT_EQ(startupExitStatus(outcome), 0);
    // There is no "release" either, since this instance never got the lock.
    EXPECT_EQ(calls, std::vector<std::string>{"lock"});
}

TEST_F(StartupSequenceTest, ABridgeThatIsNotReadyIsLoggedAndTheStartGoesOn) {
    bridgeReady = false;
    EXPECT_EQ(run(), StartupOutcome::shown);
    EXPECT_EQ(lines, std::vector<std::string>{
                         "[boot] core bridge not ready \u2014 continuing to UI without it"});
    EXPECT_EQ(calls.back(), "show");
}

TEST_F(StartupSequenceTest, OnlyAnAutomationRunAcceptsTheDisclaimerAndAfterTheStateIsBuilt) {
    // The plan path is the only difference from a normal run. It adds "disclaimer" after initApp
    // and before the window.
    EXPECT_EQ(run("/tmp/plan.json"), StartupOutcome::shown);
    EXPECT_EQ(calls, (std::vector<std::string>{"lock", "version", "preload", "initApp 7",
                                               "disclaimer", "window", "http", "show"}));
    // calls grows across runs; without the clear, the count below would find the first run's
    // entry.
    calls.clear();
    EXPECT_EQ(run(), StartupOutcome::shown);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "disclaimer"), 0);
}

// A failure after the lock used to leave a process without a window that kept the lock, so
// every later launch ended at once as a "second instance".
TEST_F(StartupSequenceTest, AFailingLaterStepShutsTheCoreDownReleasesTheLockAndFails) {
    // step is both the value for failing and the start of the error text; before lists the calls
    // up to and including the failing step.
    struct Row {
        const char* step;
        std::vector<std::string> before;
    };
    const Row rows[] = {
        {"initApp", {"lock", "version", "preload", "initApp 7"}},
        {"window", {"lock", "version", "preload", "initApp 7", "window"}},
        {"http", {"lock", "version", "preload", "initApp 7", "window", "http"}},
        {"show", {"lock", "version", "preload", "initApp 7", "window", "http", "show"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        failing = row.step;
        calls.clear();
        lines.clear();
        const auto outcome = run();
        EXPECT_EQ(outcome, StartupOutcome::failed);
        EXPECT_NE(startupExitStatus(outcome), 0);
        auto expected = row.before;
        // The core goes down while the lock is still held. For "http" the whole list is lock,
        // version, preload, initApp 7, window, http, shutdown, release.
        expected.push_back("shutdown");
        expected.push_back("release");
        EXPECT_EQ(calls, expected);
        // Stops the test before lines[0] is read from an empty list.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], std::string("[boot] start-up failed, ending the process: ") + row.step +
                                " broke");
    }
}

TEST_F(StartupSequenceTest, AFailingCoreShutdownStillReleasesTheLock) {
    failing = "window";
    StartupSteps made = steps();
    // Replaces one step only; the others keep recording. run() builds its own steps, so this test
    // calls runStartup itself.
    made.shutdownCore = [this] {
        calls.push_back("shutdown");
        return Future<bool>::failed(std::make_exception_ptr(std::runtime_error("socket gone")));
    };
    auto outcome = runStartup(std::move(made), std::nullopt);
    loop.runUntilIdle();
    ASSERT_TRUE(outcome.isCompleted());
    EXPECT_EQ(outcome.value(), StartupOutcome::failed);
    EXPECT_EQ(calls.back(), "release");
    // The first line reports the window failure and the second the shutdown failure, so neither
    // hides the other.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "[boot] core shutdown after the failed start-up failed: socket gone");
}

}  // namespace
}  // namespace vostrel
