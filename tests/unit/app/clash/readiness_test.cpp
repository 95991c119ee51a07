// The readiness machine with scripted steps on the virtual clock.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "app/clash/core_readiness.h"
#include "app/ports/core_errors.h"
#include "platform/async/test_loop.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using async::Future;

// Drives CoreReadinessMachine through binding, spawning, waiting for the connect-back and
// initializing, until it is ready or failed. The steps are scripted: each returns a future the
// test controls, and the fixture records the attempts, phases and failures it is told about.
// connect() stands in for the core's hello, without which an attempt waits until its time-out.
// Time moves only through loop.advance, so waits and pauses can be checked to the millisecond.
class ReadinessTest : public ::testing::Test {
  protected:
    // The body runs after all members are built, so the machine may use those declared further
    // down.
    ReadinessTest() { makeMachine(CoreTimings{}); }

    // Replaces the machine, so it must be called before the test takes a future or an attempt from
    // it. The steps read the fixture's fields when they are called, and a test may change a result
    // afterwards.
    void makeMachine(CoreTimings timings) {
        CoreReadinessMachine::Steps steps{
            .bindGeneration = [this](int) { return bindResult; },
            .spawnAttempt =
                [this](AttemptRef attempt) {
                    spawned.push_back(attempt);
                    // Every attempt gets the same future while spawnResult is set, so one failed
                    // future makes all retries fail.
                    return spawnResult ? *spawnResult : Future<void>::ready();
                },
            .initializeAttempt = [this](AttemptRef) { return initialize.future(); },
            .teardownAttempt =
                [this](AttemptRef attempt) {
                    tornDown.push_back(attempt);
                    return Future<void>::ready();
                },
        };
        CoreReadinessMachine::Observers observers{
            .onPhaseChanged = [this](CoreBootPhase phase,
                                     const AttemptRef&) { phases.push_back(phase); },
            .onConnectBackTimeout = [this](const AttemptRef&) { ++connectBackTimeouts; },
            .onFailed =
                [this](const CoreBootException& error) { failures.push_back(error.what()); },
        };
        machine = std::make_unique<CoreReadinessMachine>(steps, observers, timings);
    }

    // Connects the current attempt, as an admitted hello does.
    void connect() {
        // The machine must have reached the connect-back wait first; before that there is no
        // attempt to accept the connection for.
        loop.runUntilIdle();
        ASSERT_TRUE(machine->acceptConnection(machine->currentAttempt()));
        loop.runUntilIdle();
    }

    async::TestLoop loop;
    Future<void> bindResult = Future<void>::ready();
    std::optional<Future<void>> spawnResult;
    // Shared by all attempts. Once completed it lets later attempts pass at once, so a test that
    // needs a new wait has to replace it.
    async::Completer<void> initialize;
    std::vector<AttemptRef> spawned;
    std::vector<AttemptRef> tornDown;
    std::vector<CoreBootPhase> phases;
    int connectBackTimeouts = 0;
    std::vector<std::string> failures;
    // Declared last and therefore destroyed first, while the fields its callbacks write to still
    // exist.
    std::unique_ptr<CoreReadinessMachine> machine;
};

TEST_F(ReadinessTest, ACoreThatNeverConnectsBackFailsAfterFourWaitsAndThreePauses) {
    auto ready = machine->ensureReady(90s);
    // Four waits of 18 s make 72 s, and the three default pauses add 7 s, so the failure is due at
    // 79 s, well inside the 90 s limit. One millisecond earlier the fourth attempt is still
    // waiting.
    loop.advance(18s * 4 + 7s - 1ms);
    EXPECT_FALSE(ready.isCompleted());
    EXPECT_EQ(spawned.size(), 4u);
    loop.advance(1ms);
    ASSERT_TRUE(ready.hasError());
    const std::string text = errorText(ready.error());
    EXPECT_EQ(text.rfind("VPN core did not answer during connect-back (generation=1 attempt=4)", 0),
              0u);
    // Compares everything from the cause to the end of the text, so nothing may follow it.
    EXPECT_EQ(text.substr(text.find(" cause=")),
              " cause=TimeoutException after 18000ms: Future not completed");
    EXPECT_EQ(connectBackTimeouts, 4);
    EXPECT_EQ(tornDown.size(), 4u);
    EXPECT_EQ(machine->phase(), CoreBootPhase::failed);
    // The observer hears of the failure once, for the generation as a whole and not for each
    // attempt, with the text the caller gets.
    EXPECT_EQ(failures, std::vector<std::string>{text});

    // A failed generation is final for ensureReady: it fails at once and starts nothing.
    auto again = machine->ensureReady(90s);
    loop.runUntilIdle();
    ASSERT_TRUE(again.hasError());
    EXPECT_EQ(errorText(again.error()), text);
    EXPECT_EQ(spawned.size(), 4u);
}

TEST_F(ReadinessTest, AFailedStartCarriesThePathAndErrorCode) {
    spawnResult = Future<void>::failed(CoreStartError("/opt/x/VostrelCore", 2));
    auto ready = machine->ensureReady(90s);
    // A failed spawn uses up no connect-back wait; only the 7 s of pauses pass before the fourth
    // attempt fails.
    loop.advance(8s);
    ASSERT_TRUE(ready.hasError());
    try {
        std::rethrow_exception(ready.error());
    } catch (const CoreBootException& error) {
        EXPECT_EQ(error.diagnosticPhase(), "spawn");
        EXPECT_EQ(error.attempt(), 4);
        EXPECT_EQ(std::string(error.what())
                      .rfind("VPN core did not answer during spawn (generation=1 attempt=4) "
                             "path=/opt/x/VostrelCore osErrorCode=2 cause=",
                             0),
                  0u);
    }
}

TEST_F(ReadinessTest, RestartWhileBootingJoinsTheRunningGeneration) {
    auto first = machine->restart();
    connect();
    EXPECT_EQ(machine->phase(), CoreBootPhase::initializing);
    auto joined = machine->restart();
    // The very same future and not just an equal outcome; the caller joins the boot under way, and
    // the generation stays 1.
    EXPECT_TRUE(joined == first);
    EXPECT_EQ(machine->generation(), 1);
    initialize.complete();
    loop.runUntilIdle();
    EXPECT_TRUE(first.hasValue());
    EXPECT_EQ(machine->phase(), CoreBootPhase::ready);

    // Once ready, restart tears the attempt down and starts generation 2.
    const AttemptRef readyAttempt = machine->currentAttempt();
    auto second = machine->restart();
    EXPECT_FALSE(second == first);
    loop.runUntilIdle();
    EXPECT_EQ(machine->generation(), 2);
    ASSERT_FALSE(tornDown.empty());
    // The ready attempt is torn down although nothing was wrong with it, so two generations do not
    // keep a core each.
    EXPECT_EQ(tornDown.back(), readyAttempt);
    // A connect-back for the replaced attempt changes nothing.
    EXPECT_FALSE(machine->canAcceptConnection(readyAttempt));
    EXPECT_FALSE(machine->acceptConnection(readyAttempt));
}

TEST_F(ReadinessTest, EnsureReadyTimesOutWithThePhaseReachedSoFar) {
    auto ready = machine->ensureReady(5s);
    // The caller's 5 s run out long before the 18 s connect-back wait, so the error must name the
    // first attempt and the phase it was in.
    loop.advance(5s);
    ASSERT_TRUE(ready.hasError());
    try {
        std::rethrow_exception(ready.error());
    } catch (const CoreBootException& error) {
        EXPECT_EQ(error.phase(), CoreBootPhase::waitingForConnect);
        EXPECT_EQ(error.attempt(), 1);
        EXPECT_EQ(errorText(error.cause()),
                  "TimeoutException after 5000ms: core readiness await timed out");
    }
}

TEST_F(ReadinessTest, RecoverPoisonedGenerationNeedsAnAttemptAndMakesASingleOne) {
    // Refused at once, without running the loop: nothing was ever started, hence generation 0 and
    // attempt 0 in the text.
    auto refused = machine->recoverPoisonedGeneration();
    ASSERT_TRUE(refused.hasError());
    EXPECT_EQ(errorText(refused.error()),
              "VPN core did not answer during idle (generation=0 attempt=0) cause=poisoned core "
              "identity is absent");

    auto first = machine->restart();
    connect();
    initialize.complete();
    loop.runUntilIdle();
    ASSERT_EQ(machine->phase(), CoreBootPhase::ready);
    // The old completer is already completed and would let the next initialization through without
    // waiting.
    initialize = async::Completer<void>();
    spawnResult = Future<void>::failed(CoreStartError("/x", 13));
    const std::size_t spawnsBefore = spawned.size();
    auto recovered = machine->recoverPoisonedGeneration();
    // Long enough for the 7 s of pauses an ordinary generation would take for its four attempts,
    // so the single spawn counted below is not just a retry still to come.
    loop.advance(10s);
    // Recovery moves the number from 1 to 3, so callers must not expect it to grow by one.
    EXPECT_EQ(machine->generation(), 3);
    EXPECT_EQ(spawned.size(), spawnsBefore + 1);
    ASSERT_TRUE(recovered.hasError());
    EXPECT_NE(errorText(recovered.error()).find("(generation=3 attempt=1)"), std::string::npos);
}

TEST_F(ReadinessTest, AReportedFailureFailsOnlyTheCurrentBootingAttempt) {
    CoreTimings timings;
    // One pause means two attempts at most.
    timings.backoff = {1s};
    makeMachine(timings);
    auto ready = machine->ensureReady(90s);
    loop.runUntilIdle();
    const AttemptRef first = machine->currentAttempt();
    EXPECT_TRUE(machine->reportAttemptFailure(
        first, std::make_exception_ptr(
                   CoreStateError(CoreBridgeErrorKind::coreDied, "process exit code=1"))));
    // The attempt has already failed, so a second report is refused and does not use up another
    // attempt.
    EXPECT_FALSE(machine->reportAttemptFailure(
        first, std::make_exception_ptr(CoreStateError(CoreBridgeErrorKind::coreDied, "twice"))));
    loop.advance(999ms);
    EXPECT_EQ(spawned.size(), 1u);
    loop.advance(1ms);
    EXPECT_EQ(spawned.size(), 2u);
    // By now the second attempt is current; a late report about the first must not harm it.
    EXPECT_FALSE(machine->reportAttemptFailure(
        first, std::make_exception_ptr(CoreStateError(CoreBridgeErrorKind::coreDied, "x"))));
    connect();
    initialize.complete();
    loop.runUntilIdle();
    EXPECT_TRUE(ready.hasValue());
    // Once the machine is ready this report is refused as well; it applies only while an attempt
    // is booting.
    EXPECT_FALSE(machine->reportAttemptFailure(
        machine->currentAttempt(),
        std::make_exception_ptr(CoreStateError(CoreBridgeErrorKind::coreDied, "late"))));
}

// Destroying the machine while a generation waited used to resume the generation in freed
// memory. Now every waiter ends with the gone error at once, and a step completing later
// neither calls another step nor an observer.
struct DestroyCase {
    // Becomes part of the test's name, where GoogleTest takes no blanks or punctuation.
    const char* name;
    CoreBootPhase phase;
    // The wait is a pause between two attempts (the phase stays where the failure happened).
    bool pausing = false;
};

class DestroyedMachineTest : public ReadinessTest,
                             public ::testing::WithParamInterface<DestroyCase> {};

TEST_P(DestroyedMachineTest, EndsItsWaitsAndResumesNothingAfterwards) {
    const DestroyCase& row = GetParam();
    CoreTimings timings;
    timings.backoff = {1s};
    makeMachine(timings);
    async::Completer<void> bind;
    async::Completer<void> spawn;
    // An unfinished step is what holds the machine in the wanted phase. Without one, binding and
    // spawning succeed at once and it goes on to wait for the connection.
    if (row.phase == CoreBootPhase::binding) {
        bindResult = bind.future();
    }
    if (row.phase == CoreBootPhase::spawning) {
        spawnResult = spawn.future();
    }
    auto ready = machine->ensureReady(90s);
    loop.runUntilIdle();
    if (row.pausing) {
        ASSERT_TRUE(machine->reportAttemptFailure(
            machine->currentAttempt(),
            std::make_exception_ptr(CoreStateError(CoreBridgeErrorKind::coreDied, "exit"))));
        loop.runUntilIdle();
        // The failed attempt is torn down before the pause begins, so the machine is now waiting
        // on the backoff timer alone.
        ASSERT_EQ(tornDown.size(), 1u);
    }
    if (row.phase == CoreBootPhase::initializing || row.phase == CoreBootPhase::ready) {
        connect();
    }
    if (row.phase == CoreBootPhase::ready) {
        initialize.complete();
        loop.runUntilIdle();
    }
    ASSERT_EQ(machine->phase(), row.phase);
    const auto stepsBefore = spawned.size() + tornDown.size();
    // These vectors and the counter only grow, so an unchanged sum at the end means that none of
    // them changed.
    const auto observedBefore = phases.size() + connectBackTimeouts + failures.size();

    machine.reset();
    // The steps complete after the machine is gone, and every timer falls due.
    if (!bind.isCompleted()) {
        bind.complete();
    }
    if (!spawn.isCompleted()) {
        spawn.complete();
    }
    if (!initialize.isCompleted()) {
        initialize.complete();
    }
    // Longer than the 18 s connect-back wait, the pause and the caller's 90 s, so any timer left
    // behind would fire here.
    loop.advance(100s);

    ASSERT_TRUE(ready.isCompleted());
    if (row.phase == CoreBootPhase::ready) {
        // The caller had its answer before the machine went, and destruction does not turn it into
        // an error.
        EXPECT_TRUE(ready.hasValue());
    } else {
        ASSERT_TRUE(ready.hasError());
        EXPECT_EQ(coreBridgeErrorKind(ready.error()), CoreBridgeErrorKind::gone);
        EXPECT_EQ(errorText(ready.error()), "core bridge is gone");
    }
    EXPECT_EQ(spawned.size() + tornDown.size(), stepsBefore);
    EXPECT_EQ(phases.size() + connectBackTimeouts + failures.size(), observedBefore);
}

// One case for each place a generation can be waiting, and Ready as the case where no wait is left
// to end.
INSTANTIATE_TEST_SUITE_P(
    Phases, DestroyedMachineTest,
    ::testing::Values(DestroyCase{"Binding", CoreBootPhase::binding},
                      DestroyCase{"Spawning", CoreBootPhase::spawning},
                      DestroyCase{"WaitingForConnect", CoreBootPhase::waitingForConnect},
                      DestroyCase{"PausingBetweenAttempts", CoreBootPhase::waitingForConnect, true},
                      DestroyCase{"Initializing", CoreBootPhase::initializing},
                      DestroyCase{"Ready", CoreBootPhase::ready}),
    [](const auto& row) { return std::string(row.param.name); });

// The text carries the type name in front. The boot errors above write the bare phase instead, as
// in "during idle".
TEST(CoreBootPhase, TextNamesThePhase) {
    const std::pair<CoreBootPhase, std::string> names[] = {
        {CoreBootPhase::idle, "CoreBootPhase.idle"},
        {CoreBootPhase::binding, "CoreBootPhase.binding"},
        {CoreBootPhase::spawning, "CoreBootPhase.spawning"},
        {CoreBootPhase::waitingForConnect, "CoreBootPhase.waitingForConnect"},
        {CoreBootPhase::initializing, "CoreBootPhase.initializing"},
        {CoreBootPhase::ready, "CoreBootPhase.ready"},
        {CoreBootPhase::failed, "CoreBootPhase.failed"},
    };
    for (const auto& [phase, text] : names) {
        EXPECT_EQ(toString(phase), text);
    }
}

}  // namespace
}  // namespace vostrel
