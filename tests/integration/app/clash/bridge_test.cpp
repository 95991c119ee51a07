// The bridge against the real VostrelCore: boot, hello refusals, deaths, teardown and the line
// protocol, with the core's fault scenarios and shortened timings.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <variant>

#include "app/clash/clash_core.h"
#include "app/clash/clash_message.h"
#include "app/clash/core_socket_server.h"
#include "app/models/action_params.h"
#include "app/models/core_protocol.h"
#include "app/models/core_reports.h"
#include "app/ports/core_errors.h"
#include "platform/async/test_loop.h"
#include "platform/async/timer.h"
#include "tests/support/harness/loopback.h"
#include "tests/support/harness/quiet_core_host.h"
#include "tests/support/harness/standin_core.h"
#include "tests/support/recording_listener.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using async::Future;

// Runs the loop until `future` has completed; returns it (a reference, so it may be ignored).
template <class T>
const Future<T>& settled(const Future<T>& future) {
    async::runUntilCompleted(future, 60s);
    return future;
}

template <class T>
std::string failureText(const Future<T>& future) {
    settled(future);
    if (!future.hasError()) {
        return "(no failure)";
    }
    return errorText(future.error());
}

void pause(async::Duration duration) {
    auto done = async::delay(duration);
    async::runUntilCompleted(done, 60s);
}

using harness::QuietCoreHost;

using test_support::RecordingListener;

CoreTimings fastTimings() {
    CoreTimings timings;
    timings.connectBackTimeout = 4s;
    timings.backoff = {};
    timings.helloTimeout = 1s;
    timings.spawnSignalTimeout = 1s;
    timings.teardownExitTimeout = 500ms;
    return timings;
}

class BridgeTest : public ::testing::Test {
  protected:
    // Starts the core with `scenario`; an earlier start of the test goes first, as it is.
    void boot(const std::string& scenario, CoreTimings timings = fastTimings(),
              std::string corePath = {}) {
        standin_.reset();
        host_ = std::make_shared<QuietCoreHost>();
        harness::StandinCore::Options options;
        options.corePath = std::move(corePath);
        options.dir = dir_.path();
        options.log = [this](std::string_view line) { record(line); };
        options.scenario = scenario;
        options.host = host_;
        options.tune = [this, &timings](ClashServiceOptions& service, ClashCore::Options&) {
            if (heldHome_) {
                service.homeDirPath = [this] { return heldHome_->future(); };
            }
            service.timings = std::move(timings);
            if (tuneOptions_) {
                tuneOptions_(service);
            }
        };
        standin_ = std::make_unique<harness::StandinCore>(std::move(options));
        home_ = standin_->home();
        standin_->hub().addListener(&listener_);
        service_ = &standin_->service();
        core_ = &standin_->core();
    }

    void TearDown() override {
        if (standin_) {
            standin_->stop();
            pause(50ms);
        }
    }

    void record(std::string_view line) { lines_.emplace_back(line); }
    std::size_t countLines(std::string_view part) const {
        return static_cast<std::size_t>(std::count_if(
            lines_.begin(), lines_.end(),
            [part](const std::string& line) { return line.find(part) != std::string::npos; }));
    }
    std::string allLines() const {
        std::string text;
        for (const auto& line : lines_) {
            text += line + "\n";
        }
        return text;
    }
    void ready() {
        auto waited = settled(core_->ensureCoreReady(20s));
        ASSERT_FALSE(waited.hasError()) << errorText(waited.error()) << "\n" << allLines();
    }
    void waitForPhase(CoreBootPhase phase) {
        async::runUntil([&] { return service_->machine().phase() == phase; }, 20s);
    }

    test_support::TempDir dir_;
    std::string home_;
    // When set, the bridge learns the home directory only when the test completes this.
    std::optional<async::Completer<std::string>> heldHome_;
    // Changes the service's options before boot() builds it.
    std::function<void(ClashServiceOptions&)> tuneOptions_;
    std::vector<std::string> lines_;
    RecordingListener listener_;
    std::shared_ptr<QuietCoreHost> host_;
    std::unique_ptr<harness::StandinCore> standin_;
    ClashService* service_ = nullptr;
    ClashCore* core_ = nullptr;
};

// A Unix socket bound at `path`; listening when `listen`, else closed at once (its file stays).
int socketAt(const std::string& path, bool listen) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    if (listen) {
        EXPECT_EQ(::listen(fd, 1), 0);
        return fd;
    }
    ::close(fd);
    return -1;
}

// A second client's start connected to this client's live socket while it looked for stale
// ones, and this client logged a stale connect-back each time. A start looks at its own path only.
TEST(SocketPath, TheServerReplacesOnlyTheFileAtItsOwnPathAndTouchesNoOtherSocket) {
    test_support::TempDir dir;
    const std::string base = dir.path().string() + "/";
    const std::string own = base + "vostrelSocket_own.sock";
    socketAt(own, false);  // left by an earlier run of this client
    socketAt(base + "vostrelSocket_dead.sock", false);
    const int live = socketAt(base + "vostrelSocket_live.sock", true);
    ASSERT_EQ(::fcntl(live, F_SETFL, ::fcntl(live, F_GETFL) | O_NONBLOCK), 0);
    const int boundOnly = ::socket(AF_UNIX, SOCK_STREAM, 0);
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                      (base + "vostrelSocket_starting.sock").c_str());
        ASSERT_EQ(::bind(boundOnly, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  0);
    }
    std::vector<std::string> log;
    CoreSocketServer server(own, 1024, [&log](std::string_view line) { log.emplace_back(line); });
    settled(server.ready());
    ASSERT_FALSE(server.ready().hasError()) << failureText(server.ready());

    // The earlier run's file made way for a socket this server listens on.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un ownAddress{};
    ownAddress.sun_family = AF_UNIX;
    std::snprintf(ownAddress.sun_path, sizeof ownAddress.sun_path, "%s", own.c_str());
    EXPECT_EQ(::connect(probe, reinterpret_cast<const sockaddr*>(&ownAddress), sizeof ownAddress),
              0);
    ::close(probe);

    for (const char* other :
         {"vostrelSocket_dead.sock", "vostrelSocket_live.sock", "vostrelSocket_starting.sock"}) {
        SCOPED_TRACE(other);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(base + other)));
    }
    // Nobody knocked on the other client's live socket.
    EXPECT_EQ(::accept(live, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EAGAIN);
    for (const std::string& line : log) {
        EXPECT_EQ(line.find("vostrelSocket_live"), std::string::npos) << line;
        EXPECT_EQ(line.find("vostrelSocket_dead"), std::string::npos) << line;
    }
    ::close(live);
    ::close(boundOnly);
}

TEST_F(BridgeTest, BootsToReadyBehindTheGateWithEveryLogLineOfTheHappyPath) {
    boot("");
    const std::string path = service_->socketPath();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Connected, but the gate holds initClash until readiness is asked for.
    waitForPhase(CoreBootPhase::initializing);
    pause(300ms);
    EXPECT_EQ(service_->machine().phase(), CoreBootPhase::initializing);
    EXPECT_EQ(countLines("core-ready"), 0u);

    ready();
    const std::vector<std::string> expected{
        "[boot] bridge-bind [core-bridge] server bound at " + path + ":0",
        "[core-bridge] generation=1 bridge=0",
        "[core-bridge] spawn gen=1 attempt=1 arg=" + path + " helperReady=false",
        "[boot] direct-spawn gen=1 attempt=1",
        "[core-bridge] core process spawned pid=" + std::to_string(*service_->corePid()),
        "[boot] connect-back ok [core-bridge] core connected back gen=1 attempt=1",
        "[boot] core-ready gen=1 attempt=1",
    };
    auto position = lines_.begin();
    for (const auto& line : expected) {
        SCOPED_TRACE(line);
        position = std::find(position, lines_.end(), line);
        ASSERT_NE(position, lines_.end()) << allLines();
    }
    // startLog was sent before initClash: the core's log lines arrive as events.
    async::runUntil([&] { return !listener_.seen.empty(); }, 10s);
    EXPECT_EQ(listener_.seen.front().rfind("log:", 0), 0u);
}

struct RefusalCase {
    const char* name;
    const char* scenario;
    const char* cause;
    // A second acceptable cause where two reports race (the exit and the closed connection).
    const char* orCause = nullptr;
};

class HelloRefusalTest : public BridgeTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HelloRefusalTest, FailsTheAttemptWithItsReason) {
    boot(GetParam().scenario);
    auto waited = settled(core_->ensureCoreReady(20s));
    ASSERT_TRUE(waited.hasError());
    const std::string text = errorText(waited.error());
    EXPECT_EQ(text.rfind("VPN core did not answer during connect-back (generation=1 attempt=1)", 0),
              0u)
        << text;
    const bool named =
        text.find(GetParam().cause) != std::string::npos ||
        (GetParam().orCause != nullptr && text.find(GetParam().orCause) != std::string::npos);
    EXPECT_TRUE(named) << text;
    ASSERT_TRUE(core_->lastBootFailure().has_value());
    EXPECT_EQ(core_->lastBootFailure()->diagnosticPhase(), "connect-back");
    EXPECT_EQ(countLines("[boot] core-failed VPN core did not answer"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, HelloRefusalTest,
    ::testing::Values(RefusalCase{"WrongToken", "hello=wrong-token",
                                  "core bridge handshake failed: hello identity mismatch"},
                      RefusalCase{"WrongPid", "hello=wrong-pid",
                                  "core bridge handshake failed: hello identity mismatch"},
                      RefusalCase{"Protocol2", "hello=protocol-2",
                                  "first frame is not a core hello"},
                      RefusalCase{"NotJson", "hello=not-json",
                                  "core bridge handshake failed: first frame is not JSON"},
                      RefusalCase{"Silent", "hello=none", "TimeoutException after 1000ms"},
                      RefusalCase{"ClosedBeforeHello", "exit=connected:3",
                                  "socket closed before hello", "cause=process exit code=3"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(BridgeTest, ACoreThatCannotStartNamesItsPathAndErrorCode) {
    const std::string missing = (dir_.path() / "no-such-core").string();
    const std::string plain = (dir_.path() / "not-executable").string();
    std::ofstream(plain) << "#!/bin/sh\n";
    for (const auto& [path, code] : {std::pair{missing, 2}, std::pair{plain, 13}}) {
        SCOPED_TRACE(path);
        if (service_) {
            TearDown();
        }
        lines_.clear();
        boot("", fastTimings(), path);
        auto waited = settled(core_->ensureCoreReady(20s));
        ASSERT_TRUE(waited.hasError());
        const std::string text = errorText(waited.error());
        EXPECT_EQ(text.rfind("VPN core did not answer during spawn (generation=1 attempt=1) path=" +
                                 path + " osErrorCode=" + std::to_string(code) + " cause=",
                             0),
                  0u)
            << text;
        EXPECT_EQ(core_->lastBootFailure()->osErrorCode(), code);
    }
}

TEST_F(BridgeTest, ACoreExitingDuringBootIsRetriedAfterItsPause) {
    CoreTimings timings = fastTimings();
    timings.backoff = {200ms};
    boot("exit=start:1", timings);
    auto waited = settled(core_->ensureCoreReady(20s));
    ASSERT_TRUE(waited.hasError());
    const std::string text = errorText(waited.error());
    EXPECT_NE(text.find("(generation=1 attempt=2)"), std::string::npos) << text;
    EXPECT_NE(text.find("cause=process exit code=1"), std::string::npos) << text;
    EXPECT_EQ(countLines("[core-bridge] boot attempt died gen=1 attempt=1: process exit code=1"),
              1u)
        << allLines();
    EXPECT_EQ(countLines("[core-bridge] spawn gen=1 attempt=2"), 1u);
}

TEST_F(BridgeTest, AReadyCoreKilledIsReportedOnceWhicheverReportComesFirst) {
    boot("");
    ready();
    const pid_t pid = *service_->corePid();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    async::runUntil([&] { return !host_->deaths.empty(); }, 10s);
    pause(300ms);
    ASSERT_EQ(host_->deaths.size(), 1u) << allLines();
    EXPECT_EQ(countLines("[core-bridge] core died unexpectedly: "), 1u);
    // The machine stays ready; a call now waits for a connection that never comes and ends by
    // its own time-out.
    EXPECT_EQ(service_->machine().phase(), CoreBootPhase::ready);
    auto memory =
        settled(service_->invoke<std::string>(ActionMethod::getMemory, std::nullopt, 200ms));
    EXPECT_EQ(memory.value(), "");
}

TEST_F(BridgeTest, ACoreIgnoringSigtermFailsTheTeardownAndIsKilled) {
    boot("sigterm=ignore");
    ready();
    const pid_t pid = *service_->corePid();
    auto down = settled(service_->shutdown());
    EXPECT_EQ(failureText(down), "direct core did not exit after kill gen=1 attempt=1");
    // Killed after all, and reaped.
    async::runUntil([&] { return ::kill(pid, 0) != 0; }, 10s);
}

TEST_F(BridgeTest, RepliesAreMatchedByIdWhateverTheirOrderAndTiming) {
    boot("delay-reply=getMemory:300;fail=getTotalTraffic:broken total;drop-reply=validateConfig");
    ready();
    auto slow = service_->invoke<std::string>(ActionMethod::getMemory);
    auto fast = service_->invoke<std::string>(ActionMethod::getTraffic);
    auto failing = service_->invoke<std::string>(ActionMethod::getTotalTraffic);
    settled(fast);
    EXPECT_FALSE(slow.isCompleted());
    settled(slow);
    EXPECT_FALSE(slow.value().empty());
    EXPECT_NE(fast.value().find("up"), std::string::npos);
    EXPECT_EQ(failureText(failing), "broken total");

    // A data type that does not fit fails the call and is logged; the connection stays.
    auto wrongType = service_->invoke<std::string>(ActionMethod::getIsInit);
    EXPECT_NE(failureText(wrongType).find("is not a subtype of type 'String'"), std::string::npos);
    EXPECT_EQ(countLines("| code=0 dataType=boolean data=true"), 1u) << allLines();

    // Unanswered: the default after the time-out; the entry stays 300 ms longer.
    const auto before = service_->pendingCallCount();
    auto dropped = service_->invoke<std::string>(ActionMethod::validateConfig, "x", 200ms);
    EXPECT_EQ(settled(dropped).value(), "");
    EXPECT_EQ(service_->pendingCallCount(), before + 1);
    pause(400ms);
    EXPECT_LT(service_->pendingCallCount(), before + 1);
    EXPECT_TRUE(host_->deaths.empty());
}

// A ten-thousand-proxy setup and its proxy list left tens of MiB freed but resident for good.
TEST_F(BridgeTest, ALargeLineHandsTheFreedMemoryBackOnceItPassed) {
    int releases = 0;
    tuneOptions_ = [&releases](ClashServiceOptions& options) {
        options.largeLineBytes = 4096;
        options.releaseDelay = 0ms;
        options.releaseFreedMemory = [&releases] { ++releases; };
    };
    boot("");
    ready();
    settled(service_->invoke<std::string>(ActionMethod::getTraffic));
    async::runUntilIdle();
    EXPECT_EQ(releases, 0) << "the boot and a small call are no large lines";

    const std::string large(8192, 'x');
    settled(service_->invoke<std::string>(ActionMethod::validateConfig, large));
    async::runUntil([&releases] { return releases > 0; }, 5s);
    EXPECT_EQ(releases, 1);
}

TEST_F(BridgeTest, LateRepliesNeverReachTheCaller) {
    boot("delay-reply=getMemory:350");
    ready();
    // Within the grace window: completes the stored entry, not the caller.
    auto withinGrace = service_->invoke<std::string>(ActionMethod::getMemory, std::nullopt, 200ms,
                                                     [] { return std::string("timed out"); });
    EXPECT_EQ(settled(withinGrace).value(), "timed out");
    // After the entry is gone: ignored.
    auto afterGrace = service_->invoke<std::string>(ActionMethod::getMemory, std::nullopt, 10ms);
    EXPECT_EQ(settled(afterGrace).value(), "");
    pause(600ms);
    EXPECT_EQ(countLines(" error "), 0u) << allLines();
    EXPECT_TRUE(host_->deaths.empty());
    auto next = settled(service_->invoke<std::string>(ActionMethod::getTraffic));
    EXPECT_FALSE(next.value().empty());
}

TEST_F(BridgeTest, ABadLineEndsTheConnectionAsASocketError) {
    for (const char* kind : {"malformed", "empty"}) {
        SCOPED_TRACE(kind);
        if (service_) {
            TearDown();
        }
        lines_.clear();
        boot(std::string("bad-line=getMemory:") + kind);
        ready();
        auto memory = settled(service_->invoke<std::string>(ActionMethod::getMemory));
        EXPECT_FALSE(memory.hasError());
        async::runUntil([&] { return !host_->deaths.empty(); }, 10s);
        EXPECT_EQ(host_->deaths, std::vector<std::string>{"bridge socket error"});
        // Calls after it are not failed by the bridge: they end by their time-out.
        auto after =
            settled(service_->invoke<bool>(ActionMethod::closeConnections, std::nullopt, 100ms));
        EXPECT_FALSE(after.value());
    }
}

// A raw client on the bridge's socket: what another local process could do.
int connectRaw(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(BridgeTest, AConnectBackFromAnotherProcessIsRefused) {
    // The started program hands its own token and pid to a child process, which connects back:
    // a perfect hello from a process that is not the one started.
    const std::string impostor = (dir_.path() / "impostor").string();
    std::ofstream(impostor) << "#!/bin/sh\n"
                               "python3 -c 'import socket,json,sys,time\n"
                               "s=socket.socket(socket.AF_UNIX)\n"
                               "s.connect(sys.argv[1])\n"
                               "s.send((json.dumps({\"type\":\"pumvale-core-hello\",\"protocol\":1,"
                               "\"runToken\":sys.argv[2],\"corePid\":int(sys.argv[3]),"
                               "\"coreCreationTime100ns\":1})+\"\\n\").encode())\n"
                               "time.sleep(3)' \"$1\" \"$3\" $$ &\n"
                               "wait\n";
    std::filesystem::permissions(impostor, std::filesystem::perms::owner_all);
    // The interpreter alone can take seconds to start on a busy machine.
    CoreTimings timings = fastTimings();
    timings.connectBackTimeout = 30s;
    boot("", timings, impostor);
    auto waited = settled(core_->ensureCoreReady(20s));
    const std::string text = failureText(waited);
    EXPECT_NE(text.find("core bridge handshake failed: peer credentials mismatch"),
              std::string::npos)
        << text << "\n"
        << allLines();
}

TEST_F(BridgeTest, AConnectBackWhileReadyIsClosedAsStale) {
    boot("");
    ready();
    int fd = connectRaw(service_->socketPath());
    ASSERT_GE(fd, 0);
    async::runUntil([&] { return countLines("stale/unexpected connect-back ignored gen=1") == 1; },
                    10s);
    char byte;
    EXPECT_EQ(::read(fd, &byte, 1), 0);  // closed by the bridge
    ::close(fd);
    EXPECT_EQ(service_->machine().phase(), CoreBootPhase::ready);
    auto traffic = settled(service_->invoke<std::string>(ActionMethod::getTraffic));
    EXPECT_FALSE(traffic.value().empty());
}

// A loopback TCP socket listening on a port of the kernel's choice; -1 when that fails.
int loopbackListener() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if (::bind(fd, raw, sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

using harness::acceptsLoopbackConnections;

std::string outcomeText(const Future<StartListenerOutcome>& outcome) {
    if (outcome.hasError()) {
        return "error: " + errorText(outcome.error());
    }
    if (const auto* tun = std::get_if<StartListenerTunError>(&outcome.value())) {
        return "tun error: " + tun->tunError;
    }
    return "ok";
}

struct ListenerCase {
    const char* name;
    const char* scenario;
    // Extra runtime configuration besides the two listener ports.
    const char* config;
    const char* outcome;
};

class StartListenerTest : public BridgeTest, public ::testing::WithParamInterface<ListenerCase> {};

// The ports come from the runtime configuration, chosen free by the test, so runs in parallel
// never fight over a fixed port.
TEST_P(StartListenerTest, ReadsTheCoresOutcomeAfterTheConfiguredPortsAreBound) {
    boot(GetParam().scenario);
    ready();
    const harness::ListenerPorts ports;
    auto applied =
        settled(core_->setupConfig(harness::listenerSetup(ports, Json::parse(GetParam().config))));
    ASSERT_FALSE(applied.hasError()) << errorText(applied.error());
    ASSERT_EQ(applied.value(), "") << allLines();
    EXPECT_FALSE(acceptsLoopbackConnections(ports.mixed)) << "no listener before startListener";

    auto outcome = settled(core_->startListener());
    EXPECT_EQ(outcomeText(outcome), GetParam().outcome);
    EXPECT_TRUE(acceptsLoopbackConnections(ports.mixed));
    EXPECT_TRUE(acceptsLoopbackConnections(ports.socks));
    EXPECT_TRUE(host_->deaths.empty()) << allLines();
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, StartListenerTest,
    ::testing::Values(ListenerCase{"Ok", "", "{}", "ok"},
                      ListenerCase{"TunRefusedByTheCore", "tun-error=operation not permitted", "{}",
                                   "tun error: operation not permitted"},
                      ListenerCase{"TunUnavailable", "", R"({"tun": {"enable": true}})",
                                   "tun error: TUN is not available in the stand-in core"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(BridgeTest, AStartListenerReplyThatIsNoOutcomeFailsWithItsReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"reply-data=startListener:{\"ok\": \"yes\"}",
         "start listener protocol error: ok is not a boolean"},
        {"reply-data=startListener:{\"ok\": true, \"tunError\": \"x\"}",
         "start listener protocol error: ok result carries a tun error"},
        {"reply-data=startListener:{\"ok\": false}",
         "start listener protocol error: failure result has no tun cause"},
        {"reply-data=startListener:listening",
         "start listener protocol error: payload is not JSON"},
    };
    for (const auto& [scenario, expected] : cases) {
        SCOPED_TRACE(scenario);
        if (service_) {
            TearDown();
        }
        lines_.clear();
        boot(scenario);
        ready();
        EXPECT_EQ(outcomeText(settled(core_->startListener())), std::string("error: ") + expected);
        EXPECT_TRUE(host_->deaths.empty()) << allLines();
    }
}

TEST_F(BridgeTest, APortTakenByAnotherProgramFailsTheStartWithTheCoresReason) {
    boot("");
    ready();
    int taken = loopbackListener();
    ASSERT_GE(taken, 0);
    const auto params =
        SetupParams::fromJson(Json{{"config", Json{{"mixed-port", boundPort(taken)}}},
                                   {"selected-map", Json::object()},
                                   {"test-url", "http://127.0.0.1/"}});
    settled(core_->setupConfig(params));
    const std::string text = outcomeText(settled(core_->startListener()));
    ::close(taken);
    EXPECT_EQ(text.rfind("error: mixed-port 127.0.0.1:", 0), 0u) << text;
    EXPECT_NE(text.find("Address already in use"), std::string::npos) << text;
}

// An event line carrying the id of a waiting call: the event goes to the hub and the call
// completes with true, whatever type it waits for.
TEST_F(BridgeTest, AnEventWithTheIdOfAWaitingCallCompletesItWithTrue) {
    boot("event-reply=getMemory");
    ready();
    listener_.seen.clear();
    auto memory = settled(service_->invoke<bool>(ActionMethod::getMemory, std::nullopt, 5s));
    ASSERT_FALSE(memory.hasError()) << errorText(memory.error());
    EXPECT_TRUE(memory.value());
    async::runUntil(
        [&] {
            return std::find(listener_.seen.begin(), listener_.seen.end(), "loaded:getMemory") !=
                   listener_.seen.end();
        },
        10s);
    EXPECT_EQ(countLines(" error "), 0u) << allLines();
    EXPECT_TRUE(host_->deaths.empty());
    // The connection goes on with ordinary replies.
    auto traffic = settled(service_->invoke<std::string>(ActionMethod::getTraffic));
    EXPECT_FALSE(traffic.value().empty());
}

// Destroying the bridge and its facade while a boot generation waited used to resume the
// generation in freed memory (heap-use-after-free in the readiness machine), or to start a core
// for a bridge that was gone.
struct DestroyCase {
    const char* name;
    const char* scenario;
    CoreBootPhase phase;
    // The spawn step waits for the home directory until after the destruction.
    bool holdHome = false;
    // Readiness is asked for first, so the boot gate is open and a waiter exists.
    bool openGate = false;
};

class DestroyWhileBootingTest : public BridgeTest,
                                public ::testing::WithParamInterface<DestroyCase> {};

TEST_P(DestroyWhileBootingTest, EndsTheWaitsAndNeverResumesTheGoneBridge) {
    const DestroyCase& row = GetParam();
    if (row.holdHome) {
        heldHome_.emplace();
    }
    boot(row.scenario);
    Future<void> readiness;
    if (row.openGate) {
        readiness = core_->ensureCoreReady(50s);
    }
    waitForPhase(row.phase);
    async::runUntilIdle();
    ASSERT_EQ(service_->machine().phase(), row.phase) << allLines();
    // While booting, a restart joins the running generation.
    Future<void> generation = service_->reStart();
    const std::optional<pid_t> core = service_->corePid();

    standin_.reset();
    service_ = nullptr;
    core_ = nullptr;
    if (heldHome_) {
        heldHome_->complete(home_);
    }
    settled(generation);
    ASSERT_TRUE(generation.hasError());
    EXPECT_EQ(errorText(generation.error()), "core bridge is gone");
    if (row.openGate) {
        settled(readiness);
        ASSERT_TRUE(readiness.hasError());
        EXPECT_EQ(errorText(readiness.error()), "core bridge is gone");
    }
    async::runUntilIdle();
    if (row.holdHome) {
        EXPECT_EQ(countLines("core process spawned"), 0u) << allLines();
    }
    EXPECT_EQ(countLines("core-ready"), 0u);
    // No core is left behind, not even one that never connected back.
    if (core) {
        async::runUntil([&] { return ::kill(*core, 0) != 0; }, 10s);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Phases, DestroyWhileBootingTest,
    ::testing::Values(
        DestroyCase{"AtTheClosedBootGate", "", CoreBootPhase::initializing},
        DestroyCase{"WaitingForTheInitReply", "drop-reply=initClash", CoreBootPhase::initializing,
                    false, true},
        DestroyCase{"WaitingForTheConnectBack", "connect=never", CoreBootPhase::waitingForConnect},
        DestroyCase{"SpawningBeforeTheHomeIsKnown", "", CoreBootPhase::spawning, true}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vostrel
