// The connect service on the virtual clock, over a fake core and a recording host: the connect
// road and its failure table, the disconnect, the TUN gate with its restart budget, core restarts
// and the policy for a core that dies.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/error_mapper.h"
#include "app/enum/enum.h"
#include "app/models/app_state.h"
#include "app/ports/core_errors.h"
#include "app/services/connect_service.h"
#include "platform/async/test_loop.h"
#include "tests/support/fakes/fake_core.h"
#include "tests/support/fakes/recording_connect_host.h"

namespace vostrel {
namespace {

using async::Completer;
using async::Future;
using fakes::FakeCore;
using fakes::RecordingConnectHost;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Drives the connect service with scripted replies and reads the effect from the calls recorded by
// the host, the operations recorded by the core and the log lines. A test queues replies, calls a
// service method and runs the virtual loop until the returned future settles, so time moves just
// where a test advances it. Tests on the fixture reuse one service across table rows, which is why
// rows clear the records and reset the state they read. The tests about an open password question
// build their own service, whose authorisation stays unanswered until the test completes it.
constexpr const char* kTimeoutToast =
    "The VPN interface is taking longer than usual. Wait a moment and try again.";

// The failure that earns a recovery restart and a second start; the other start failures in the
// table end the connect after one attempt.
std::exception_ptr startTimeout() {
    return std::make_exception_ptr(StartListenerTimeoutException());
}
// Expected log lines and toasts are built from the text of an exception made here, so they follow
// its own wording instead of repeating it.
CoreBootException bootFailure() {
    return CoreBootException(CoreBootPhase::waitingForConnect, 3, 2, nullptr);
}
// An answered start has three values: true for started, false for rolled back, and null for
// refused because another transition is running.
Future<std::optional<bool>> started(std::optional<bool> value) {
    return Future<std::optional<bool>>::ready(value);
}

// The service works on the fixture's own host and core, so a test can assign a fresh fake to
// either member and the service sees it at once.
class ConnectServiceTest : public ::testing::Test {
  protected:
    ConnectServiceTest()
        : service(
              host, core,
              [this] {
                  ++authorizations;
                  // Answers are taken from the front of the queue, one for each authorisation. An
                  // empty queue answers `none`, meaning that the core already has its rights, so
                  // tests that don't care about the gate need no setup.
                  auto code = codes.empty() ? AuthorizeCode::none : codes.front();
                  if (!codes.empty()) {
                      codes.pop_front();
                  }
                  return Future<AuthorizeCode>::ready(code);
              },
              [this](std::string_view line) { logs.emplace_back(line); }) {}

    // Runs `future` to its end; its error text, or "" when it succeeded.
    template <class T>
    std::string settle(const Future<T>& future) {
        // A future that still waits for an unanswered completer stays incomplete after the loop
        // runs dry. It is reported as "pending", which fails an expectation of "" with a readable
        // text instead of reading a result that isn't there.
        loop.runUntilIdle();
        if (!future.isCompleted()) {
            return "pending";
        }
        return future.hasError() ? errorText(future.error()) : "";
    }

    std::vector<std::string> logsStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& line : logs) {
            // Searching backwards from position 0 can match at the very start alone, so a prefix
            // found later in a line doesn't count.
            if (line.rfind(prefix, 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }

    // Members are built in this order and destroyed in reverse. The loop comes first and the
    // service last, so the loop, both fakes and the containers used by the service's callbacks
    // exist for as long as the service does.
    async::TestLoop loop;
    FakeCore core;
    RecordingConnectHost host;
    std::deque<AuthorizeCode> codes;
    int authorizations = 0;
    std::vector<std::string> logs;
    ConnectService service;
};

struct ConnectCase {
    const char* name;
    // Replies to successive starts. Their number is also the number of `handleStart` calls the row
    // expects, so a missing or an extra retry fails it.
    std::vector<Future<std::optional<bool>>> starts;
    // Scripts the core's recovery restart.
    bool recoveryFails;
    std::vector<std::string> connectLogs;
    std::vector<std::string> toasts;
    std::vector<std::string> coreOperations;
    // Error text of the returned future; empty where the service deals with the failure itself by
    // a log line and a toast.
    std::string error;
};

TEST_F(ConnectServiceTest, ConnectEndsInTheLogLineAndToastOfEachOutcome) {
    const auto boot = bootFailure();
    const std::string bootText = boot.what();
    // A time-out leads to one recovery restart and one more start. In the row with two time-outs
    // the second one ends the connect with a toast, and no third start is tried. If the recovery
    // restart itself fails, no second start follows and the log speaks of lifecycle recovery. A
    // refused start leaves no log line or toast, and an unrelated error reaches the caller without
    // either.
    const ConnectCase cases[] = {
        {"started", {started(true)}, false, {"[connect] tun up in 0ms"}, {}, {}, ""},
        {"time-out, recovery, started",
         {Future<std::optional<bool>>::failed(startTimeout()), started(true)},
         false,
         {"[connect] tun up in 0ms"},
         {},
         {"recoverPoisonedTunGeneration"},
         ""},
        {"two time-outs",
         {Future<std::optional<bool>>::failed(startTimeout()),
          Future<std::optional<bool>>::failed(startTimeout())},
         false,
         {"[connect] start failed after 0ms: TimeoutException after 30000ms: TUN listener start "
          "timed out"},
         {std::string("showNotifier(") + kTimeoutToast + ")"},
         {"recoverPoisonedTunGeneration"},
         ""},
        {"TUN error shown as the core's text, no restart",
         {Future<std::optional<bool>>::failed(TunStartException("operation zq not permitted"))},
         false,
         {"[connect] start failed after 0ms: tun listener start failed: operation zq not "
          "permitted"},
         {"showNotifier(operation zq not permitted)"},
         {},
         ""},
        {"recovery restart fails",
         {Future<std::optional<bool>>::failed(startTimeout())},
         true,
         {"[connect] lifecycle recovery failed after 0ms: " + bootText},
         {"showNotifier(" + ErrorMapper::mapError(bootText).value_or(bootText) + ")"},
         {"recoverPoisonedTunGeneration"},
         ""},
        {"rolled back",
         {started(false)},
         false,
         {"[connect] start failed after 0ms: handleStart returned false"},
         {"showNotifier(" + ErrorMapper::vpnStartFailed() + ")"},
         {},
         ""},
        {"refused while a transition runs", {started(std::nullopt)}, false, {}, {}, {}, ""},
        {"other failure passes on",
         {Future<std::optional<bool>>::failed(std::runtime_error("socket closed"))},
         false,
         {},
         {},
         {},
         "socket closed"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        RecordingConnectHost fresh;
        host = fresh;
        core = FakeCore();
        logs.clear();
        host.startReplies.assign(row.starts.begin(), row.starts.end());
        if (row.recoveryFails) {
            // Has to come after the core was replaced above, since the new fake would drop a
            // failure scripted earlier.
            core.fail("recoverPoisonedTunGeneration", std::make_exception_ptr(bootFailure()));
        }
        auto done = service.updateStatus(true);
        EXPECT_EQ(settle(done), row.error);
        EXPECT_EQ(logsStartingWith("[connect]"), row.connectLogs);
        EXPECT_EQ(host.callsStartingWith("showNotifier"), row.toasts);
        EXPECT_EQ(core.operations(), row.coreOperations);
        // The flag must be down after each outcome, also after a refusal and when the error passes
        // on to the caller.
        EXPECT_FALSE(host.connecting);
        EXPECT_EQ(host.callsStartingWith("handleStart").size(), row.starts.size());
    }
}

// The first start and the restart are held open by completers, so the test decides how much
// virtual time each of them takes.
TEST_F(ConnectServiceTest, RecoveredConnectCountsBothStartsAndTheRestartAndKeepsAnOuterHold) {
    host.connecting = true;  // raised by an outer holder
    Completer<std::optional<bool>> first;
    Completer<void> restart;
    host.startReplies.push_back(first.future());
    core.reply("recoverPoisonedTunGeneration", restart.future());
    auto done = service.updateStatus(true);
    loop.advance(seconds(30));
    first.completeError(startTimeout());
    loop.advance(seconds(2));
    restart.complete();
    // The measured time runs from the call to the second start's success: 30 s in the first start
    // plus 2 s in the restart give 32000 ms. The second start has no scripted reply and is
    // answered at once when the restart completes, so these 500 ms aren't counted.
    loop.advance(milliseconds(500));
    EXPECT_EQ(settle(done), "");
    EXPECT_EQ(logsStartingWith("[connect]"),
              std::vector<std::string>{"[connect] tun up in 32000ms"});
    EXPECT_EQ(logsStartingWith("restart core"), std::vector<std::string>{"restart core"});
    // The flag was up before the connect began, so the service raises it again but leaves the
    // lowering to the outer holder: there is no `setConnecting(false)` among the calls.
    EXPECT_TRUE(host.connecting);
    EXPECT_EQ(host.callsStartingWith("setConnecting"),
              std::vector<std::string>{"setConnecting(true)"});
    // The retry must hand over the same number of update tasks as the first attempt; otherwise a
    // recovered connection would run without its run time and traffic updates.
    EXPECT_EQ(host.callsStartingWith("handleStart"),
              (std::vector<std::string>{"handleStart(tasks=2)", "handleStart(tasks=2)"}));
}

TEST_F(ConnectServiceTest, ConnectedClientReappliesAProfileRewrittenSinceTheLastSetupElseChecksIp) {
    struct Row {
        const char* name;
        std::optional<std::int64_t> modified;
        std::optional<std::int64_t> recorded;
        std::string followUp;
    };
    // A new apply needs both times and a file strictly newer than the recorded one: 200 against
    // 100 applies, while 100 against 100 just checks the IP. A missing time on either side also
    // leads to the IP check.
    const Row rows[] = {
        {"newer file", 200, 100, "applyProfileDebounce()"},
        {"same time", 100, 100, "addCheckIpNumDebounce()"},
        {"older file", 50, 100, "addCheckIpNumDebounce()"},
        {"no setup recorded", 100, std::nullopt, "addCheckIpNumDebounce()"},
        {"no profile", std::nullopt, 100, "addCheckIpNumDebounce()"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        host.calls.clear();
        host.profileModified = row.modified;
        host.setupProfileModified = row.recorded;
        auto done = service.updateStatus(true);
        ASSERT_EQ(settle(done), "");
        // Both kinds of follow-up are gathered into one list, so a row fails when the service asks
        // for both or for neither.
        std::vector<std::string> followUps = host.callsStartingWith("applyProfileDebounce");
        for (const auto& call : host.callsStartingWith("addCheckIpNumDebounce")) {
            followUps.push_back(call);
        }
        EXPECT_EQ(followUps, std::vector<std::string>{row.followUp});
    }
}

TEST_F(ConnectServiceTest, UpdateTasksGivenToTheStartFeedRunTimeAndTraffic) {
    auto done = service.updateStatus(true);
    ASSERT_EQ(settle(done), "");
    // The host keeps the tasks handed to `handleStart`. The first one updates the run time and the
    // second one the traffic, and the test calls them by hand in place of a timer.
    ASSERT_EQ(host.tasks.size(), 2U);

    // With no start time there is nothing to measure, and the task completes without an error and
    // leaves the run time empty.
    host.started.reset();
    auto idle = host.tasks[0]();
    ASSERT_EQ(settle(idle), "");
    EXPECT_EQ(host.runTimeMs, std::nullopt);

    // The start time is set back from the loop's clock, which stands still while the task runs, so
    // the result is exactly 1500 ms.
    host.started = async::currentClock().now() - milliseconds(1500);
    auto runTime = host.tasks[0]();
    ASSERT_EQ(settle(runTime), "");
    EXPECT_EQ(host.runTimeMs, 1500);

    // One run of the traffic task asks the core for both values: the current traffic joins the
    // list, the total replaces the stored one.
    core.reply("getTraffic", Traffic::withId(7, 10, 20));
    core.reply("getTotalTraffic", Traffic::withId(8, 1000, 2000));
    auto traffic = host.tasks[1]();
    ASSERT_EQ(settle(traffic), "");
    EXPECT_EQ(host.traffics, std::vector<Traffic>{Traffic::withId(7, 10, 20)});
    EXPECT_EQ(host.totalTraffic, Traffic::withId(8, 1000, 2000));
}

TEST_F(ConnectServiceTest, UpdateTasksAndPendingTrafficAnswersOutlivingTheServiceTouchNothing) {
    // A service of its own that can be destroyed early, while the host, which outlives it, still
    // holds the tasks it was given.
    auto owned = std::make_unique<ConnectService>(
        host, core, [] { return Future<AuthorizeCode>::ready(AuthorizeCode::none); });
    auto connected = owned->updateStatus(true);
    ASSERT_EQ(settle(connected), "");
    ASSERT_EQ(host.tasks.size(), 2U);

    async::Completer<Traffic> pendingTraffic;
    core.reply("getTraffic", pendingTraffic.future());
    auto inFlight = host.tasks[1]();
    loop.runUntilIdle();
    // Proves that the task has reached the core's answer and waits there, so the destruction below
    // falls in the middle of its work.
    ASSERT_FALSE(inFlight.isCompleted());

    owned.reset();
    // The answer arrives after the service is gone. The task's future must still complete without
    // an error, but the traffic must not reach the host.
    pendingTraffic.complete(Traffic::withId(7, 10, 20));
    EXPECT_EQ(settle(inFlight), "");
    EXPECT_TRUE(host.traffics.empty());

    // A start time is present, so a live service would write 1500 ms here. The run time staying
    // empty shows that the task noticed the end of its service.
    host.started = async::currentClock().now() - milliseconds(1500);
    host.runTimeMs.reset();
    auto afterRunTime = host.tasks[0]();
    auto afterTraffic = host.tasks[1]();
    EXPECT_EQ(settle(afterRunTime), "");
    EXPECT_EQ(settle(afterTraffic), "");
    EXPECT_EQ(host.runTimeMs, std::nullopt);
    const auto operations = core.operations();
    // The one request is the one made before the destruction; the traffic task called afterwards
    // doesn't ask the core at all.
    EXPECT_EQ(std::count(operations.begin(), operations.end(), "getTraffic"), 1);
}

TEST_F(ConnectServiceTest, DisconnectClearsRunTimeTrafficAndSetupHashOnlyWhenTheStopWasTaken) {
    for (const bool taken : {true, false}) {
        SCOPED_TRACE(taken ? "stop taken" : "stop refused");
        host.calls.clear();
        core = FakeCore();
        host.runTimeMs = 4000;
        host.traffics = {Traffic::withId(1, 5, 5)};
        host.totalTraffic = Traffic::withId(2, 50, 50);
        // The host's answer decides the rest: true means that the stop was carried out, false that
        // it was refused and the connection is still up.
        host.stopReplies.push_back(Future<bool>::ready(taken));
        auto done = service.updateStatus(false);
        ASSERT_EQ(settle(done), "");
        if (taken) {
            EXPECT_EQ(host.runTimeMs, std::nullopt);
            EXPECT_TRUE(host.traffics.empty());
            // Just the amounts are compared, because the id of the reset value is of no interest.
            EXPECT_EQ(host.totalTraffic.up().value() + host.totalTraffic.down().value(), 0);
            EXPECT_EQ(core.operations(), std::vector<std::string>{"resetTraffic"});
            EXPECT_EQ(host.callsStartingWith("clearLastSetupHash").size(), 1U);
            EXPECT_EQ(host.callsStartingWith("addCheckIpNumDebounce").size(), 1U);
        } else {
            // The whole call list is compared: after a refusal the stop request is the sole call,
            // so the setup hash stays and no IP check is asked for. Clearing anything here would
            // show a running connection as ended.
            EXPECT_EQ(host.calls, std::vector<std::string>{"handleStop()"});
            EXPECT_EQ(host.runTimeMs, 4000);
            EXPECT_TRUE(core.operations().empty());
        }
    }
}

TEST_F(ConnectServiceTest, TunGateAsksOnlyWhenTunIsWantedAndNotYetRealAndActsOnTheAnswer) {
    struct Row {
        const char* name;
        bool wanted;
        bool realBefore;
        AuthorizeCode code;
        int authorizationsAsked;
        std::string result;  // "error" or the data
        bool realAfter;
        bool declinedAfter;
        std::vector<std::string> coreOperations;
    };
    // A question is due in one case, TUN wanted and not yet real. Turning it off needs no rights,
    // and TUN that is already on keeps its state; the `error` code in that row would show up as a
    // refusal if it were asked for.
    const Row rows[] = {
        {"off wanted", false, false, AuthorizeCode::success, 0, "false", false, false, {}},
        {"off wanted while on", false, true, AuthorizeCode::success, 0, "false", false, false, {}},
        {"on while already on", true, true, AuthorizeCode::error, 0, "true", true, false, {}},
        {"already authorised", true, false, AuthorizeCode::none, 1, "true", true, false, {}},
        {"cancelled", true, false, AuthorizeCode::error, 1, "false", false, true, {}},
        {"just authorised: restart",
         true,
         false,
         AuthorizeCode::success,
         1,
         "error",
         false,
         false,
         {"reStart"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        core = FakeCore();
        // Restarts after a grant are counted in the service, which all rows share; the reset keeps
        // the rows independent of each other.
        service.resetCoreRealignBudget();
        authorizations = 0;
        codes = {row.code};
        host.realTun = row.realBefore;
        host.declined = false;
        auto result = service.requestAdmin(row.wanted);
        ASSERT_EQ(settle(result), "");
        const auto& value = result.value();
        // The error type is looked at first, since it marks a restart and not a TUN state. Missing
        // data would read as "false".
        const std::string shown = value.type == ResultType::error ? "error"
                                  : value.data.value_or(false)    ? "true"
                                                                  : "false";
        EXPECT_EQ(shown, row.result);
        // An error result without a message is how the gate says that the core was restarted and
        // this apply goes no further; there is nothing to show to the user.
        EXPECT_TRUE(value.message.empty());
        EXPECT_EQ(authorizations, row.authorizationsAsked);
        EXPECT_EQ(host.realTun, row.realAfter);
        EXPECT_EQ(host.declined, row.declinedAfter);
        EXPECT_EQ(core.operations(), row.coreOperations);
    }
}

// With TUN on, the password question came back at the start, an add, a deep-link add and a
// subscription update. Every apply passes the gate with the stored TUN setting (on all along),
// as the controller's applies do; the authorisation stands in for System::authorizeCore: no
// question while the core has its rights, else a question that the test answers.
TEST_F(ConnectServiceTest, ARefusedQuestionHoldsForTheRunUntilTunIsTurnedOnAndAGrantHolds) {
    struct Row {
        const char* name;
        bool atTheStart;  // asked in the background while the start goes on
        bool askingFails;
    };
    const Row rows[] = {{"dismissed at the start", true, false},
                        {"dismissed at an apply", false, false},
                        {"the question failed at an apply", false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeCore ownCore;
        RecordingConnectHost ownHost;
        std::vector<std::string> ownLogs;
        // Read by the authorisation and by the rights check, so the two can't disagree about what
        // the core may do.
        bool rights = false;
        std::optional<Completer<AuthorizeCode>> question;
        int questions = 0;
        // Both callbacks hold references to the locals above. The gate is declared after them and
        // so is destroyed before them.
        ConnectService gate(
            ownHost, ownCore,
            [&] {
                if (rights) {
                    return Future<AuthorizeCode>::ready(AuthorizeCode::none);
                }
                ++questions;
                // A completer takes a single answer, so each question gets a new one; `questions`
                // tells how many were put.
                question.emplace();
                return question->future();
            },
            [&](std::string_view line) { ownLogs.emplace_back(line); });
        gate.setRightsCheck([&] { return Future<bool>::ready(rights); });
        gate.deferAdminQuestion(row.atTheStart);
        // One apply, answered: "error" for a restart, else the TUN state it sends.
        auto apply = [&] {
            auto result = gate.requestAdmin(true);
            EXPECT_EQ(settle(result), "");
            // Returns before the result is read, because a pending or failed future has no value
            // to look at.
            if (!result.isCompleted() || result.hasError()) {
                return std::string("not settled");
            }
            // Missing data reads as "tun on", so "tun off" appears just for an explicit false from
            // the gate.
            return result.value().type == ResultType::error ? std::string("restart")
                   : result.value().data.value_or(true)     ? std::string("tun on")
                                                            : std::string("tun off");
        };

        // The `apply` helper can't be used while a question may come up: it expects the gate to
        // settle at once, and the answer is given only further down.
        auto first = gate.requestAdmin(true);
        loop.runUntilIdle();
        ASSERT_EQ(questions, 1);
        // The start is over before its question is answered. An answer that comes this late must
        // still count for the rest of the run.
        gate.deferAdminQuestion(false);
        if (row.askingFails) {
            question->completeError(std::make_exception_ptr(std::runtime_error("no sudo")));
        } else {
            question->complete(AuthorizeCode::error);
        }
        loop.runUntilIdle();
        ASSERT_TRUE(first.isCompleted());
        // Just a question that fails during an apply reaches the caller as an error. A dismissal,
        // and a question left in the background, give a plain false. In each case the refusal is
        // recorded, so a failed question isn't repeated either.
        if (row.atTheStart || !row.askingFails) {
            ASSERT_FALSE(first.hasError()) << errorText(first.error());
            EXPECT_EQ(first.value().data, std::optional<bool>(false));
        } else {
            EXPECT_EQ(errorText(first.error()), "no sudo");
        }
        EXPECT_FALSE(ownHost.realTun);
        EXPECT_TRUE(ownHost.declined);

        // An add, a deep-link add, a subscription update and a reconnect's apply in the same run.
        for (int i = 0; i < 4; ++i) {
            // The stored setting still wants TUN each time, yet the recorded refusal answers for
            // the user: the count stays at 1 and the core isn't restarted.
            EXPECT_EQ(apply(), "tun off");
        }
        EXPECT_EQ(questions, 1);
        EXPECT_FALSE(gate.adminQuestionOpen());
        EXPECT_TRUE(ownCore.operations().empty());
        // The line is logged once for the refusal, not again for each apply that it turns down.
        EXPECT_EQ(std::count(ownLogs.begin(), ownLogs.end(),
                             "[helper] administrator rights not given; TUN off until it is turned "
                             "on again"),
                  1);

        // The user turns TUN on again: asked once more; granted, the core restarts and its apply
        // finds the rights in place.
        gate.allowTunQuestion();
        EXPECT_FALSE(ownHost.declined);
        auto again = gate.requestAdmin(true);
        loop.runUntilIdle();
        EXPECT_EQ(questions, 2);
        // Set before the answer is delivered, because what follows a success may look at the
        // rights straight away.
        rights = true;
        question->complete(AuthorizeCode::success);
        ASSERT_EQ(settle(again), "");
        EXPECT_EQ(again.value().type, ResultType::error);
        EXPECT_EQ(ownCore.operations(), std::vector<std::string>{"reStart"});
        EXPECT_FALSE(ownHost.declined);
        EXPECT_EQ(apply(), "tun on");

        // The grant holds: more applies, and TUN turned off and on again, ask nobody.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(apply(), "tun on");
        }
        // Turning TUN off needs no question and doesn't use up the grant, so the next apply turns
        // it on with the count still at 2.
        auto off = gate.requestAdmin(false);
        ASSERT_EQ(settle(off), "");
        EXPECT_FALSE(ownHost.realTun);
        EXPECT_EQ(apply(), "tun on");
        EXPECT_EQ(questions, 2);

        // Until the core loses it (a new core file): the next time TUN is wanted, asked again.
        rights = false;
        off = gate.requestAdmin(false);
        ASSERT_EQ(settle(off), "");
        // The earlier refusal no longer stands, since TUN was granted in between, so the lost
        // rights lead to a third question. Refusing that one records a refusal again.
        auto lost = gate.requestAdmin(true);
        loop.runUntilIdle();
        EXPECT_EQ(questions, 3);
        question->complete(AuthorizeCode::error);
        ASSERT_EQ(settle(lost), "");
        EXPECT_EQ(lost.value().data, std::optional<bool>(false));
        EXPECT_TRUE(ownHost.declined);
    }
}

// A start with the TUN mode on stayed disconnected: its core init waited for the password
// question, which nobody at an unattended desktop answers, and the auto-run connect never came.
TEST_F(ConnectServiceTest, ADeferredGateGoesOnWithTunOffAndTheLaterAnswerDecidesTheRestart) {
    struct Row {
        const char* name;
        bool rights;
        AuthorizeCode answer;
        std::vector<std::string> coreOperations;
        // Number of new applies the host is asked for after the answer. It stays 0 after a grant,
        // where the core restart takes that role.
        int applyRequests;
    };
    const Row rows[] = {
        {"granted: the core restarts", false, AuthorizeCode::success, {"reStart"}, 0},
        {"dismissed: nothing more", false, AuthorizeCode::error, {}, 0},
        {"rights after all: applied again", false, AuthorizeCode::none, {}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeCore ownCore;
        RecordingConnectHost ownHost;
        Completer<AuthorizeCode> question;
        int asked = 0;
        // Each call hands out the same future, so a second question wouldn't fail by itself; the
        // counter is what reveals it.
        ConnectService deferred(ownHost, ownCore, [&] {
            ++asked;
            return question.future();
        });
        deferred.setRightsCheck([&] { return Future<bool>::ready(row.rights); });
        deferred.deferAdminQuestion(true);
        ownHost.realTun = false;

        auto first = deferred.requestAdmin(true);
        // Settling here is the point of the test: the gate answers although its question is still
        // open, so a start that waits for it can go on with TUN off.
        ASSERT_EQ(settle(first), "");
        EXPECT_EQ(first.value().type, ResultType::success);
        EXPECT_EQ(first.value().data, std::optional<bool>(false));
        EXPECT_FALSE(ownHost.realTun);
        EXPECT_TRUE(deferred.adminQuestionOpen());
        // A second gate while the question is open neither waits nor asks again, even once the
        // start is over.
        deferred.deferAdminQuestion(false);
        auto second = deferred.requestAdmin(true);
        ASSERT_EQ(settle(second), "");
        EXPECT_EQ(second.value().data, std::optional<bool>(false));
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(ownCore.operations().empty());

        // The answer comes after both gates have returned, so it can't change their results and
        // has to act by itself. A grant restarts the core, `none` asks for one more apply because
        // the earlier ones went out with TUN off, and a dismissal leaves things as they are.
        question.complete(row.answer);
        loop.runUntilIdle();
        EXPECT_FALSE(deferred.adminQuestionOpen());
        EXPECT_EQ(ownCore.operations(), row.coreOperations);
        EXPECT_EQ(ownHost.callsStartingWith("applyProfileDebounce").size(),
                  static_cast<std::size_t>(row.applyRequests));
    }
}

TEST_F(ConnectServiceTest, ADeferredGateWithTheRightsInPlaceAsksNobodyAndTurnsTunOn) {
    // With the rights in place the deferral changes nothing: the same call already answers true
    // and leaves no question open, unlike a deferred gate that still lacks them.
    service.setRightsCheck([] { return Future<bool>::ready(true); });
    service.deferAdminQuestion(true);
    codes = {AuthorizeCode::none};
    host.realTun = false;
    auto result = service.requestAdmin(true);
    ASSERT_EQ(settle(result), "");
    EXPECT_EQ(result.value().data, std::optional<bool>(true));
    EXPECT_TRUE(host.realTun);
    EXPECT_FALSE(service.adminQuestionOpen());
}

TEST_F(ConnectServiceTest, ThreeAuthorisedRestartsPerCycleThenTunOffUntilAConnectResetsTheBudget) {
    auto gate = [this] {
        // Each round is granted anew, so the change in the fourth round comes from the budget and
        // not from the answer.
        codes = {AuthorizeCode::success};
        auto result = service.requestAdmin(true);
        EXPECT_EQ(settle(result), "");
        return result.value().type == ResultType::error ? std::string("restart")
                                                        : "tun=" + std::to_string(host.realTun);
    };
    std::vector<std::string> seen;
    // Three grants lead to three restarts. The fourth is granted too, but the budget is spent: the
    // gate then gives a TUN-off result instead of another restart, which stops an endless round of
    // restart and apply.
    for (int i = 0; i < 4; ++i) {
        seen.push_back(gate());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"restart", "restart", "restart", "tun=0"}));
    EXPECT_EQ(logsStartingWith("[helper]"),
              std::vector<std::string>{"[helper] restart budget exhausted after authorize — "
                                       "degrading to TUN-off for this apply cycle"});
    EXPECT_EQ(core.operations(), (std::vector<std::string>{"reStart", "reStart", "reStart"}));

    host.stopReplies.push_back(Future<bool>::ready(false));
    auto disconnect = service.updateStatus(false);
    ASSERT_EQ(settle(disconnect), "");
    // The value counts restarts already used, so 0 means a full budget. The disconnect resets it
    // even though the host refused the stop, and the next grant may restart the core again.
    EXPECT_EQ(service.coreRealignBudget(), 0);
    EXPECT_EQ(gate(), "restart");
}

TEST_F(ConnectServiceTest, RestartCoreReplacesTheCoreInitsItAndRestartsListenersOnlyWhenConnected) {
    struct Row {
        const char* name;
        bool recover;
        std::optional<std::int64_t> runTime;
        std::string coreOperation;
        std::vector<std::string> hostCalls;
    };
    // The host calls are compared as a whole, so their order is part of the rule: the setup hash
    // is cleared before the core is initialised, and listeners start last. A run time that is set
    // stands for a connected client; without one there is no `handleStart`.
    const Row rows[] = {
        {"normal, disconnected",
         false,
         std::nullopt,
         "reStart",
         {"clearLastSetupHash()", "initCore()"}},
        {"recovery, connected",
         true,
         1000,
         "recoverPoisonedTunGeneration",
         {"clearLastSetupHash()", "initCore()", "handleStart()"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        core = FakeCore();
        host.calls.clear();
        host.runTimeMs = row.runTime;
        auto done = service.restartCore(row.recover);
        ASSERT_EQ(settle(done), "");
        EXPECT_EQ(core.operations(), std::vector<std::string>{row.coreOperation});
        EXPECT_EQ(host.calls, row.hostCalls);
    }
}

TEST_F(ConnectServiceTest, CoreDeathRestartsOncePer300SecondsAndStopsTheConnectionWithinTheWindow) {
    // Marks the client as connected, so the later death has a connection to stop.
    host.runTimeMs = 1000;
    auto first = service.handleUnexpectedCoreDeath("exit 2");
    ASSERT_EQ(settle(first), "");
    EXPECT_EQ(core.operations(), std::vector<std::string>{"reStart"});
    EXPECT_TRUE(host.callsStartingWith("handleStop").empty());

    // At 299 s the restart of the first death is still too recent. The service stops the
    // connection and shows the failure; `resetTraffic` below comes from that stop.
    loop.advance(seconds(299));
    auto second = service.handleUnexpectedCoreDeath("exit 3");
    ASSERT_EQ(settle(second), "");
    EXPECT_EQ(core.operations(), (std::vector<std::string>{"reStart", "resetTraffic"}));
    EXPECT_EQ(host.callsStartingWith("handleStop").size(), 1U);
    EXPECT_EQ(host.callsStartingWith("showNotifier"),
              std::vector<std::string>{"showNotifier(" + ErrorMapper::vpnStartFailed() + ")"});
    EXPECT_EQ(
        logsStartingWith("[core-bridge]"),
        (std::vector<std::string>{"[core-bridge] controller: core died — exit 2",
                                  "[core-bridge] controller: core died — exit 3",
                                  "[core-bridge] within cooldown — failing honest (stopped)"}));

    // Now 300 s have passed since the first death, and the limit itself already allows a restart.
    // Just 1 s lies between this death and the second one, so a death within the window doesn't
    // prolong it.
    loop.advance(seconds(1));
    auto third = service.handleUnexpectedCoreDeath("exit 4");
    ASSERT_EQ(settle(third), "");
    EXPECT_EQ(core.operations(), (std::vector<std::string>{"reStart", "resetTraffic", "reStart"}));
}

TEST_F(ConnectServiceTest, CoreDeathWhoseRestartFailsStopsTheConnectionAndShowsTheBootPhase) {
    const auto boot = bootFailure();
    const std::string text = boot.what();
    core.fail("reStart", std::make_exception_ptr(boot));
    auto done = service.handleUnexpectedCoreDeath("signal 9");
    ASSERT_EQ(settle(done), "");
    const auto exhausted = logsStartingWith("[core-bridge] automatic recovery exhausted: ");
    ASSERT_EQ(exhausted.size(), 1U);
    // Just the first line is compared with the exception's text. More text follows after the line
    // break, and the test asks for its presence but not for its content.
    EXPECT_EQ(exhausted[0].substr(0, exhausted[0].find('\n')),
              "[core-bridge] automatic recovery exhausted: " + text);
    EXPECT_NE(exhausted[0].find('\n'), std::string::npos);
    EXPECT_EQ(host.callsStartingWith("handleStop").size(), 1U);
    // The message is the mapped text, or the exception's own text if there is no mapping, with the
    // boot phase after the bar.
    EXPECT_EQ(
        host.callsStartingWith("showErrorMessage"),
        std::vector<std::string>{"showErrorMessage(" + ErrorMapper::mapError(text).value_or(text) +
                                 "|" + boot.diagnosticPhase() + ")"});

    core.fail("reStart", std::make_exception_ptr(std::runtime_error("spawn refused")));
    // Without this step the death would fall within the cooldown, where the connection is stopped
    // without trying a restart, and the failure scripted above wouldn't be met.
    loop.advance(seconds(300));
    auto other = service.handleUnexpectedCoreDeath("signal 9");
    // Just a boot failure is turned into a message and a stop; another error from the restart goes
    // on to the caller.
    EXPECT_EQ(settle(other), "spawn refused");
}

}  // namespace
}  // namespace vostrel
