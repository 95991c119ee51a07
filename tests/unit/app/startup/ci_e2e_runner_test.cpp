// The automation runner: the executor's time-out and failure rules, the step functions over a
// fake application, and the run's ways of ending. Time is virtual; the port probes use real
// loopback sockets.

#include "app/startup/ci_e2e_runner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/async/test_loop.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::readFile;
using test_support::TempDir;

// A TCP listener on a free loopback port, closed with the object or by close().
class Listener {
  public:
    // The port in the zeroed address is 0, which asks the system for a free one; getsockname then
    // tells which it chose. The order is fixed: bind picks the port, listen opens it, and the
    // number is read last. Nothing calls accept, but the system completes connections into the
    // backlog, which is enough for a probe that just connects.
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(fd_, 8);
        socklen_t length = sizeof(address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        // The address holds the port in network byte order.
        port_ = ntohs(address.sin_port);
    }
    // A copy would own the same descriptor, and the second close could hit an unrelated file that
    // got the number since.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() { close(); }
    // May be called repeatedly: the first call sets fd_ to -1, so a later one, or the destructor,
    // does nothing. port_ keeps its number.
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    std::int64_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::int64_t port_ = 0;
};

// The application as the runner sees it: profiles, a connection that opens and closes a real
// listener, the log, and a record of how the run ended.
class FakeApp final : public CiE2eApp {
  public:
    std::vector<std::string> ids{"existing"};
    std::optional<ProfileFacts> current;
    // What an import does: the profile it makes current and the lines it logs.
    std::optional<ProfileFacts> imported = ProfileFacts{"new-1", true, "https://Sub.Example/s?t=1"};
    std::vector<std::string> importLines = {"[import] validate", "[import] profile-commit",
                                            "[import] profile-apply"};
    std::vector<std::string> lines;
    std::unique_ptr<Listener> mixed;
    // Plays a stop that reports success but leaves the port open, so the disconnect step has
    // something to find.
    bool keepListeningAfterStop = false;
    bool started = false;
    std::vector<bool> connectingChanges;
    bool coreReady = true;
    // No test completes this one. With coreReady false the wait stays open, and the run has to end
    // it by its own time-out.
    async::Completer<void> coreReadiness;
    int shutdowns = 0;
    int exits = 0;
    // Empty means that exitProcess was not called, which a plain 0 could not tell apart from an
    // exit with status 0.
    std::optional<int> exitStatus;
    std::vector<std::string> importedUrls;

    async::Future<void> waitForImportScaffold() override { return async::Future<void>::ready(); }
    // The duration is ignored: the fake does not time out by itself, so the limit must come from
    // the caller.
    async::Future<void> ensureCoreReady(async::Duration) override {
        return coreReady ? async::Future<void>::ready() : coreReadiness.future();
    }
    async::Future<void> shutdownCore() override {
        ++shutdowns;
        return async::Future<void>::ready();
    }
    async::Future<void> handleExit() override {
        ++exits;
        return async::Future<void>::ready();
    }
    void exitProcess(int status) override { exitStatus = status; }
    std::string appVersion() override { return "1.0.0+7"; }
    void log(std::string_view line) override { lines.emplace_back(line); }
    // The test's loop installs its virtual clock as the current one.
    const async::Clock& clock() override { return async::currentClock(); }
    std::vector<std::string> profileIds() override { return ids; }
    // The profile and the log are changed before the future is returned already completed, so the
    // caller finds the whole import done. An empty `imported` still logs its lines but leaves no
    // current profile and adds no id.
    async::Future<void> addProfileFormURL(std::string url) override {
        importedUrls.push_back(url);
        for (const auto& line : importLines) {
            lines.push_back(line);
        }
        current = imported;
        if (current) {
            ids.push_back(current->id);
        }
        return async::Future<void>::ready();
    }
    async::Future<std::optional<ProfileFacts>> currentProfile() override {
        return async::Future<std::optional<ProfileFacts>>::ready(current);
    }
    bool tunRequested() override { return false; }
    // Keeps the last number after a stop, so a check made after the disconnect can still probe the
    // port that was open before.
    std::int64_t mixedPort() override { return mixedPort_; }
    std::int64_t socksPort() override { return 0; }
    // A start opens a new listener and takes over its port. A stop closes it by destroying the
    // object, unless the test asked for it to stay open.
    async::Future<void> updateStatus(bool isStart) override {
        started = isStart;
        if (isStart) {
            mixed = std::make_unique<Listener>();
            mixedPort_ = mixed->port();
        } else if (!keepListeningAfterStop) {
            mixed.reset();
        }
        return async::Future<void>::ready();
    }
    bool realTunEnabled() override { return false; }
    bool isStart() override { return started; }
    // The last value set counts, and before the first one the answer is false. The whole history
    // stays in connectingChanges, so a test can also see that the flag was raised in between.
    bool isConnecting() override { return !connectingChanges.empty() && connectingChanges.back(); }
    void setConnecting(bool connecting) override { connectingChanges.push_back(connecting); }
    std::vector<std::string> inAppLines() override { return lines; }
    async::Future<std::string> buildSupportBundle(std::string version,
                                                  std::vector<std::string> inApp,
                                                  std::string reason) override {
        // Version and reason go into the first line, so a test can find in the written file what
        // the step passed in.
        std::string text = "bundle " + version + " " + reason + "\n";
        for (const auto& line : inApp) {
            text += line + "\n";
        }
        return async::Future<std::string>::ready(text);
    }

  private:
    std::int64_t mixedPort_ = 0;
};

// For futures that finish without the test moving the clock. Tests of time limits advance the loop
// by hand instead, so they can look just before and just after the limit.
template <class T>
T settle(const async::Future<T>& future) {
    async::runUntilCompleted(future);
    return future.value();
}

CiE2ePlanStep stepOf(CiE2eOperation op) {
    CiE2ePlanStep step;
    step.op = op;
    return step;
}

// An outcome with a single true check; the name makes it recognisable if it turns up where it
// should not.
CiE2eStepOutcome passing(const char* check) {
    CiE2eJson checks = CiE2eJson::object();
    checks[check] = true;
    return CiE2eStepOutcome::pass(checks);
}

TEST(CiE2eExecutor, StopsAtTheFirstFailureAndMergesPortsInOrder) {
    async::TestLoop loop;
    std::vector<std::string> ran;
    std::map<CiE2eOperation, CiE2ePlanExecutor::StepFunction> table;
    table[CiE2eOperation::connect] = [&](CiE2ePlanStep) {
        ran.push_back("connect");
        CiE2ePorts ports;
        // Traced: connect reports mixed 1 and socks 2, then waitFile reports mixed 3 alone. The
        // merged ports are mixed 3 and socks 2, so the later value wins, an unnamed port keeps its
        // number, and a failing step's ports count too.
        ports["mixed"] = 1;
        ports["socks"] = 2;
        return async::Future<CiE2eStepOutcome>::ready(
            CiE2eStepOutcome::pass(CiE2eJson::object(), std::nullopt, ports));
    };
    table[CiE2eOperation::waitFile] = [&](CiE2ePlanStep) {
        ran.push_back("waitFile");
        CiE2ePorts ports;
        ports["mixed"] = 3;
        return async::Future<CiE2eStepOutcome>::ready(CiE2eStepOutcome::fail(
            CiE2eJson{{"fileAppeared", false}}, "waitFile timed out", "file-timeout", ports));
    };
    // Throws from the call itself instead of returning a failed future, so the executor must guard
    // the call as well. The return type is spelled out because the body has no return to take it
    // from.
    table[CiE2eOperation::disconnect] = [&](CiE2ePlanStep) -> async::Future<CiE2eStepOutcome> {
        ran.push_back("disconnect");
        throw std::runtime_error("boom");
    };
    CiE2ePlanExecutor executor("9+9", table, loop.clock());
    CiE2ePlan plan;
    plan.stepTimeout = 5s;
    // The third step would throw, but the second one fails first, so it must not appear in `ran`.
    plan.steps = {stepOf(CiE2eOperation::connect), stepOf(CiE2eOperation::waitFile),
                  stepOf(CiE2eOperation::disconnect)};
    const CiE2ePlanResult result = settle(executor.execute(plan));
    EXPECT_EQ(ran, (std::vector<std::string>{"connect", "waitFile"}));
    EXPECT_EQ(result.status, CiE2eResultStatus::fail);
    EXPECT_EQ(result.firstFailure, "waitFile:file-timeout");
    ASSERT_EQ(result.steps.size(), 2u);
    EXPECT_EQ(result.toJson()["ports"].dump(), R"({"mixed":3,"socks":2})");
    EXPECT_EQ(result.appVersion, "9+9");

    plan.steps = {stepOf(CiE2eOperation::disconnect)};
    // The same executor runs a second plan. steps[0] is the thrown step, so nothing of the first
    // run is carried over.
    const CiE2ePlanResult thrown = settle(executor.execute(plan));
    EXPECT_EQ(thrown.firstFailure, "disconnect:exception");
    // Names the type of the exception and not its text "boom", which could contain anything.
    EXPECT_EQ(thrown.steps[0].detail, "step threw runtime_error");
    EXPECT_EQ(thrown.steps[0].checks.dump(), R"({"completedWithoutException":false})");
}

TEST(CiE2eExecutor, ATimedOutStepRunsOnButItsLateResultIsDropped) {
    async::TestLoop loop;
    // Stands for a step whose work goes on after its limit; the test decides when it finishes.
    async::Completer<CiE2eStepOutcome> slow;
    bool laterRan = false;
    std::map<CiE2eOperation, CiE2ePlanExecutor::StepFunction> table;
    table[CiE2eOperation::importUrl] = [&](CiE2ePlanStep) { return slow.future(); };
    table[CiE2eOperation::disconnect] = [&](CiE2ePlanStep) {
        laterRan = true;
        return async::Future<CiE2eStepOutcome>::ready(passing("x"));
    };
    CiE2ePlanExecutor executor("v", table, loop.clock());
    CiE2ePlan plan;
    plan.stepTimeout = 3s;
    plan.steps = {stepOf(CiE2eOperation::importUrl), stepOf(CiE2eOperation::disconnect)};
    auto running = executor.execute(plan);
    // 2999 ms is one short of the 3 s limit; the next millisecond reaches it, and the duration is
    // reported as exactly 3000.
    loop.advance(2999ms);
    EXPECT_FALSE(running.isCompleted());
    loop.advance(1ms);
    ASSERT_TRUE(running.isCompleted());
    // The step now succeeds although its time-out has already been recorded. The finished result
    // must stay as it was, and the following step must not start because of it.
    slow.complete(passing("late"));
    loop.runUntilIdle();
    const CiE2ePlanResult& result = running.value();
    EXPECT_EQ(result.firstFailure, "importUrl:timeout");
    EXPECT_EQ(result.steps[0].durationMs, 3000);
    EXPECT_EQ(result.steps[0].detail, "step timed out");
    EXPECT_EQ(result.steps[0].checks.dump(), R"({"completedBeforeTimeout":false})");
    EXPECT_FALSE(laterRan);
}

TEST(CiE2eExecutor, WritesTheConnectCheckpointOrFailsTheStepWhenItCannot) {
    async::TestLoop loop;
    TempDir dir;
    // A plain file where the second half of the test needs a folder, so that the checkpoint there
    // cannot be written.
    std::ofstream(dir.path() / "file") << "x";
    std::map<CiE2eOperation, CiE2ePlanExecutor::StepFunction> table;
    table[CiE2eOperation::connect] = [](CiE2ePlanStep) {
        CiE2ePorts ports;
        ports["mixed"] = 7890;
        CiE2eJson checks = CiE2eJson::object();
        checks["tunRequested"] = false;
        checks["mixedListening"] = true;
        return async::Future<CiE2eStepOutcome>::ready(
            CiE2eStepOutcome::pass(checks, "connection observations recorded", ports));
    };
    CiE2ePlanExecutor executor("v", table, loop.clock());
    CiE2ePlan plan;
    plan.stepTimeout = 3s;
    CiE2ePlanStep connect = stepOf(CiE2eOperation::connect);
    // The folder "cp" does not exist yet; writing the checkpoint has to create it.
    connect.checkpointPath = (dir.path() / "cp" / "checkpoint.json").string();
    plan.steps = {connect};
    const CiE2ePlanResult good = settle(executor.execute(plan));
    EXPECT_EQ(good.status, CiE2eResultStatus::pass);
    // The step gave just two checks. The fields it did not report come out as null, not as false,
    // so "not observed" can be told from "observed to be off".
    EXPECT_EQ(readFile(*connect.checkpointPath),
              R"({"status":"PASS","ports":{"mixed":7890},"requestedTun":false,)"
              R"("effectiveTunObserved":null,"tunListenerFailed":null,"startCompleted":null,)"
              R"("mixedListening":true,"socksListening":null})");

    // Just the path changes, so the step itself passes again. The failed write turns that pass
    // into a failure, but keeps what was learnt: both checks stay, checkpointWritten is added
    // after them, and the port is still in the result.
    plan.steps[0].checkpointPath = (dir.path() / "file" / "checkpoint.json").string();
    const CiE2ePlanResult bad = settle(executor.execute(plan));
    EXPECT_EQ(bad.firstFailure, "connect:checkpoint-write");
    EXPECT_EQ(bad.steps[0].checks.dump(),
              R"({"tunRequested":false,"mixedListening":true,"checkpointWritten":false})");
    EXPECT_EQ(bad.steps[0].detail, "connect checkpoint could not be written");
    EXPECT_EQ(bad.toJson()["ports"].dump(), R"({"mixed":7890})");
}

TEST(CiE2eSteps, ImportChecksTheNewProfileAndItsJournal) {
    async::TestLoop loop;
    TempDir dir;
    const fs::path urlFile = dir.path() / "url.txt";
    // The blanks and the line end around the address must be gone when it reaches the application,
    // while the capitals in it stay, as the check on importedUrls shows.
    std::ofstream(urlFile) << "  https://Sub.Example/s?t=1\n";
    CiE2ePlanStep step = stepOf(CiE2eOperation::importUrl);
    step.urlFile = urlFile.string();
    step.expectHost = "sub.example";

    struct Row {
        const char* name;
        // Changes the fake before the import; the first row leaves it alone as the good case.
        std::function<void(FakeApp&)> arrange;
        std::optional<std::string> failureCode;
    };
    // The failure code names one check even where several are wrong. Two validations also upset
    // the journal order, yet the code is validateOnce. In the second row "new-1" is in the list
    // before the import, so the profile that becomes current is not new. The good row has
    // "Sub.Example" in its address and "sub.example" in the step, so the host is compared without
    // regard to case.
    const std::vector<Row> rows = {
        {"a new validated profile", [](FakeApp&) {}, std::nullopt},
        {"already present", [](FakeApp& app) { app.ids.push_back("new-1"); },
         "currentProfileIsNew"},
        {"another host", [](FakeApp& app) { app.imported->url = "https://other.example/s"; },
         "subscriptionHostMatches"},
        {"nothing imported", [](FakeApp& app) { app.imported.reset(); }, "currentProfileExists"},
        {"validated twice",
         [](FakeApp& app) { app.importLines.insert(app.importLines.begin(), "[import] validate"); },
         "validateOnce"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // New for each row, since the import changes the profile list and the log.
        auto app = std::make_shared<FakeApp>();
        row.arrange(*app);
        const CiE2eStepOutcome outcome = settle(_importUrl(app, step));
        // Holds in the failing rows too: the import is made once and judged afterwards, not tried
        // again.
        EXPECT_EQ(app->importedUrls, std::vector<std::string>{"https://Sub.Example/s?t=1"});
        EXPECT_EQ(outcome.failureCode, row.failureCode);
        EXPECT_EQ(outcome.status, row.failureCode ? CiE2eStepStatus::fail : CiE2eStepStatus::pass);
        // The same number in passing and failing rows, so a failure does not cut the list of
        // checks short.
        EXPECT_EQ(outcome.checks.size(), 11u);
        if (row.failureCode) {
            EXPECT_EQ(outcome.detail, "import verification failed");
        }
    }
}

TEST(CiE2eSteps, ConnectRecordsObservationsAndDisconnectVerifiesTheTeardown) {
    async::TestLoop loop;
    auto app = std::make_shared<FakeApp>();
    CiE2ePlanStep connect = stepOf(CiE2eOperation::connect);
    // The fake answers that no TUN was requested, and the step still passes: it records expected
    // and observed values side by side and leaves the comparison to the reader of the result.
    connect.expectTun = true;
    const CiE2eStepOutcome connected = settle(_connect(app, connect));
    EXPECT_EQ(connected.status, CiE2eStepStatus::pass);
    EXPECT_EQ(connected.checks.dump(),
              R"({"expectTun":true,"tunRequested":false,"tunEffective":false,)"
              R"("tunListenerFailed":false,"startCompleted":true,"mixedListening":true,)"
              R"("socksListening":false})");
    // The listener's port is chosen when the connection starts, so the number must have been read
    // after the start.
    EXPECT_EQ(connected.ports.at("mixed"), app->mixedPort());
    // The fake has no socks port. 0 is reported as it is and counts as not listening here and as
    // closed after the disconnect.
    EXPECT_EQ(connected.ports.at("socks"), 0);
    ASSERT_EQ(app->lines.size(), 1u);
    // rfind with position 0 tests for a prefix; what follows the marker is not fixed here.
    EXPECT_EQ(app->lines[0].rfind("[ci-e2e] connect-start ", 0), 0u);

    // Works on the same application, whose listener the connect step opened; a fresh one would
    // have nothing to tear down.
    const CiE2eStepOutcome closed = settle(_disconnect(app, stepOf(CiE2eOperation::disconnect)));
    EXPECT_EQ(closed.status, CiE2eStepStatus::pass);
    EXPECT_EQ(
        closed.checks.dump(),
        R"({"teardownCompleted":true,"mixedListenerClosed":true,"socksListenerClosed":true})");

    auto stubborn = std::make_shared<FakeApp>();
    stubborn->keepListeningAfterStop = true;
    (void)settle(_connect(stubborn, connect));
    const CiE2eStepOutcome open = settle(_disconnect(stubborn, stepOf(CiE2eOperation::disconnect)));
    // The stop itself reported success; the failure comes from probing the port, which still
    // answers.
    EXPECT_EQ(open.failureCode, "mixedListenerClosed");
    EXPECT_EQ(open.detail, "disconnect teardown was incomplete");
}

TEST(CiE2eSteps, HoldConnectingWritesReadyThenWaitsForReleaseAndAlwaysClearsTheFlag) {
    async::TestLoop loop;
    TempDir dir;
    CiE2ePlanStep step = stepOf(CiE2eOperation::holdConnecting);
    step.readyPath = (dir.path() / "ready.json").string();
    step.releasePath = (dir.path() / "release").string();
    // The hold gets one second less than its step, so it can end with its own failure before the
    // executor's time-out: 30 s give 29 s. One second would leave nothing, so the result is raised
    // to 1 ms.
    EXPECT_EQ(ciE2eHoldTime(1s), 1ms);
    EXPECT_EQ(ciE2eHoldTime(30s), 29s);

    auto app = std::make_shared<FakeApp>();
    auto holding = runCiE2eHoldConnecting(app, step, ciE2eHoldTime(30s));
    // Read before the loop has moved, so the marker is written during the call itself. Whoever
    // waits for it may then create the release file.
    EXPECT_EQ(readFile(*step.readyPath), R"({"status":"ready"})");
    loop.advance(1s);
    EXPECT_FALSE(holding.isCompleted());
    std::ofstream(*step.releasePath) << "";
    loop.advance(100ms);
    ASSERT_TRUE(holding.isCompleted());
    EXPECT_EQ(holding.value().checks.dump(), R"({"releaseObserved":true})");
    // Raised once and lowered once. The same pair is checked after the time-out and after the
    // error, because a flag left on would show the application as connecting for good.
    EXPECT_EQ(app->connectingChanges, (std::vector<bool>{true, false}));

    // A one-second step time-out: looked for twice, 100 ms apart, then given up.
    fs::remove(*step.releasePath);
    // The release file of the first hold has just been removed; otherwise this one would find it
    // at its first look and pass.
    auto brief = std::make_shared<FakeApp>();
    auto timingOut = runCiE2eHoldConnecting(brief, step, ciE2eHoldTime(1s));
    EXPECT_FALSE(timingOut.isCompleted());
    loop.advance(100ms);
    ASSERT_TRUE(timingOut.isCompleted());
    EXPECT_EQ(timingOut.value().failureCode, "release-timeout");
    EXPECT_EQ(brief->connectingChanges, (std::vector<bool>{true, false}));

    // The ready marker cannot be written: the error reaches the executor, the flag is cleared.
    step.readyPath = "/proc/vostrel-test/ready.json";
    auto failing = std::make_shared<FakeApp>();
    auto failed = runCiE2eHoldConnecting(failing, step, 1s);
    // No time has to pass here: the write fails before the hold starts to wait.
    loop.runUntilIdle();
    EXPECT_TRUE(failed.hasError());
    EXPECT_EQ(failing->connectingChanges, (std::vector<bool>{true, false}));
}

// The files and the application of one run. The members are initialised in the order they are
// declared, so `dir` must stay above the paths built from it.
struct RunFixture {
    TempDir dir;
    fs::path planPath = dir.path() / "plan.json";
    // The folder "out" is not created here; writing the result has to do it.
    fs::path resultPath = dir.path() / "out" / "result.json";
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();

    // The temporary stream is closed at the end of the statement, so the plan is on the disk
    // before the run reads it.
    void writePlan(const std::string& text) { std::ofstream(planPath) << text; }
    // Puts the current resultPath into the text, so a test that wants another path must set it
    // before calling this.
    std::string plan(bool exitAfter, const std::string& steps, int timeout = 10) const {
        return R"({"schema":1,"resultPath":")" + resultPath.string() + R"(","exitAfter":)" +
               (exitAfter ? "true" : "false") + R"(,"stepTimeoutSeconds":)" +
               std::to_string(timeout) + R"(,"steps":[)" + steps + "]}";
    }
};

TEST(CiE2eRun, APassingPlanWritesItsResultAndThenExits) {
    async::TestLoop loop;
    RunFixture run;
    const fs::path urlFile = run.dir.path() / "url.txt";
    // Carries a query, as a real subscription address would; the run below has to pass with it.
    std::ofstream(urlFile) << "https://sub.example/s?t=secret";
    const fs::path bundle = run.dir.path() / "bundle" / "support.txt";
    // The steps share one application and depend on their order: the disconnect closes the
    // listener that the connect opened. The host is written "SUB.example" and still matches, as
    // the parser lowers it.
    run.writePlan(run.plan(true, R"({"op":"importUrl","urlFile":")" + urlFile.string() +
                                     R"(","expectHost":"SUB.example"},)"
                                     R"({"op":"connect","expectTun":false},)"
                                     R"({"op":"buildSupportBundle","outPath":")" +
                                     bundle.string() + R"("},{"op":"disconnect"})"));
    auto running = runCiE2ePlan(run.planPath.string(), run.app);
    // The port probes use real sockets, so the loop is run until the end instead of being moved by
    // a fixed time.
    async::runUntilCompleted(running);
    ASSERT_TRUE(running.hasValue());

    const auto result = CiE2eJson::parse(readFile(run.resultPath));
    EXPECT_EQ(result["result"], "PASS");
    EXPECT_EQ(result["firstFailure"], nullptr);
    std::vector<std::string> ops;
    for (const auto& step : result["steps"]) {
        ops.push_back(step["op"]);
        EXPECT_EQ(step["status"], "PASS");
    }
    EXPECT_EQ(ops, (std::vector<std::string>{"importUrl", "connect", "buildSupportBundle",
                                             "disconnect"}));
    EXPECT_TRUE(result["ports"].contains("mixed"));
    EXPECT_EQ(result["appVersion"], "1.0.0+7");
    EXPECT_NE(readFile(bundle).find("bundle 1.0.0+7 ci-e2e"), std::string::npos);
    // exitAfter is true, so the run leaves through handleExit. exitProcess, the way out with a
    // status, is not used after a regular run.
    EXPECT_EQ(run.app->exits, 1);
    EXPECT_EQ(run.app->exitStatus, std::nullopt);
}

TEST(CiE2eRun, EndsEachWayTheRunCanFail) {
    async::TestLoop loop;
    {
        SCOPED_TRACE("plan file missing: no result, core shut down, status 1");
        // No plan is written. Without one, neither the result path nor exitAfter is known, so the
        // run can just log the failure, shut the core down and end with status 1.
        RunFixture run;
        auto running = runCiE2ePlan(run.planPath.string(), run.app);
        async::runUntilCompleted(running);
        EXPECT_FALSE(fs::exists(run.resultPath));
        EXPECT_EQ(run.app->shutdowns, 1);
        EXPECT_EQ(run.app->exitStatus, 1);
        // The log names the type of the error and not its text, which could contain a path.
        EXPECT_EQ(run.app->lines.back(), "[ci-e2e] hook failed (runtime_error)");
    }
    {
        SCOPED_TRACE("invalid step with exitAfter false: invalid result, keeps running");
        RunFixture run;
        // The unknown step is found after the top-level fields were read, so the result path and
        // exitAfter false are known and both are respected.
        run.writePlan(run.plan(false, R"({"op":"fly"})"));
        auto running = runCiE2ePlan(run.planPath.string(), run.app);
        async::runUntilCompleted(running);
        EXPECT_EQ(readFile(run.resultPath),
                  R"({"schema":1,"result":"FAIL","firstFailure":"plan-invalid",)"
                  R"("detail":"step 0 has unknown op"})");
        EXPECT_EQ(run.app->exits, 0);
        EXPECT_EQ(run.app->exitStatus, std::nullopt);
    }
    {
        SCOPED_TRACE("invalid before exitAfter was known: invalid result, status 1");
        RunFixture run;
        // The unknown field stops the parser before exitAfter is known. The result path could
        // still be read, so the failure is written there, and the run then ends as it does without
        // a plan.
        run.writePlan(R"({"schema":1,"resultPath":")" + run.resultPath.string() +
                      R"(","extra":1})");
        auto running = runCiE2ePlan(run.planPath.string(), run.app);
        async::runUntilCompleted(running);
        EXPECT_NE(readFile(run.resultPath).find("unknown top-level field: extra"),
                  std::string::npos);
        EXPECT_EQ(run.app->shutdowns, 1);
        EXPECT_EQ(run.app->exitStatus, 1);
    }
    {
        SCOPED_TRACE("the core never gets ready: bootstrap result, then exit");
        RunFixture run;
        run.app->coreReady = false;
        // The step time-out of 2 s also limits the wait for the core, which is why advancing by 2
        // s ends the run.
        run.writePlan(run.plan(true, R"({"op":"disconnect"})", 2));
        auto running = runCiE2ePlan(run.planPath.string(), run.app);
        loop.advance(2s);
        ASSERT_TRUE(running.isCompleted());
        // The failure is charged to the first step of the plan although it did not run: its
        // duration is 0 and its checks tell which part of the start was missing.
        EXPECT_EQ(readFile(run.resultPath),
                  R"({"schema":1,"result":"FAIL","firstFailure":"disconnect:bootstrap",)"
                  R"("steps":[{"op":"disconnect","status":"FAIL","durationMs":0,)"
                  R"("checks":{"homeScaffoldMounted":true,"coreReady":false},)"
                  R"("detail":"normal bootstrap did not become ready"}],)"
                  R"("appVersion":"1.0.0+7","ports":{}})");
        EXPECT_EQ(run.app->exits, 1);
    }
    {
        SCOPED_TRACE("waitFile whose own limit equals the step time-out: the executor's wins");
        RunFixture run;
        // Both limits are 1 s and fall due at the same moment. The expected code is "timeout" from
        // the executor, not the step's own "file-timeout", so a plan that wants the latter needs a
        // shorter wait than the step time-out.
        run.writePlan(
            run.plan(false, R"({"op":"waitFile","path":"/nonexistent/x","timeoutSeconds":1})", 1));
        auto running = runCiE2ePlan(run.planPath.string(), run.app);
        loop.advance(1s);
        ASSERT_TRUE(running.isCompleted());
        const auto result = CiE2eJson::parse(readFile(run.resultPath));
        EXPECT_EQ(result["firstFailure"], "waitFile:timeout");
        EXPECT_EQ(run.app->exits, 0);
    }
    {
        SCOPED_TRACE("the result cannot be written: hook failure, exit through the controller");
        RunFixture run;
        run.resultPath = run.dir.path() / "link.json";
        // The link points to a file that does not exist. The result writer refuses it all the
        // same, and the later check shows that the file was not created through it.
        fs::create_symlink(run.dir.path() / "elsewhere.json", run.resultPath);
        // Has to come after the change of resultPath, which plan() copies into the text. The plan
        // has no steps, so the write of the result is the one thing that can fail.
        run.writePlan(run.plan(true, ""));
        auto running = runCiE2ePlan(run.planPath.string(), run.app);
        async::runUntilCompleted(running);
        EXPECT_FALSE(fs::exists(run.dir.path() / "elsewhere.json"));
        EXPECT_EQ(run.app->lines.back(), "[ci-e2e] hook failed (runtime_error)");
        // The plan was valid and asked for an exit, so even this failure leaves through handleExit
        // and not with a status.
        EXPECT_EQ(run.app->exits, 1);
        EXPECT_EQ(run.app->exitStatus, std::nullopt);
    }
}

}  // namespace
}  // namespace vostrel
