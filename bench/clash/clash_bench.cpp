// The bridge's cost over a bare socket: cold boot to ready, one small round trip, and the
// getProxies conversion of a 10,000-proxy reply.

#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/clash/clash_core.h"
#include "app/clash/clash_message.h"
#include "app/models/core_reports.h"
#include "bench/bench_summary.h"
#include "platform/async/test_loop.h"

extern char** environ;

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using async::Future;

std::string scratch(const std::string& name) {
    auto dir =
        std::filesystem::temp_directory_path() / ("vostrel-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "home");
    return (dir / name).string();
}

template <class T>
void settle(const Future<T>& future) {
    async::runUntilCompleted(future, 30s);
    if (future.hasError()) {
        std::rethrow_exception(future.error());
    }
}

// What the client's main loop does: iterate the context until the future is done, with no
// harness timer or idle polling of the test loop around it.
template <class T>
void iterateUntilCompleted(const Future<T>& future) {
    while (!future.isCompleted()) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (future.hasError()) {
        std::rethrow_exception(future.error());
    }
}

// A bridge with its facade, booted to ready.
struct Bridge {
    std::unique_ptr<ClashMessage> hub = std::make_unique<ClashMessage>([](std::string_view) {});
    std::unique_ptr<ClashService> service;
    std::unique_ptr<ClashCore> core;

    Bridge() {
        ClashServiceOptions options;
        options.corePath = VOSTREL_CORE_EXECUTABLE;
        options.homeDirPath = [] { return Future<std::string>::ready(scratch("home")); };
        options.log = [](std::string_view) {};
        options.socketPath = scratch("bridge.sock");
        options.hub = hub.get();
        service = std::make_unique<ClashService>(std::move(options));
        ClashCore::Options coreOptions;
        coreOptions.homeDirPath = [] { return Future<std::string>::ready(scratch("home")); };
        coreOptions.log = [](std::string_view) {};
        core = std::make_unique<ClashCore>(*service, std::move(coreOptions));
        settle(core->ensureCoreReady(20s));
    }
    ~Bridge() {
        auto down = service->shutdown();
        async::runUntilCompleted(down, 30s);
        (void)down.hasError();
        auto gone = service->destroy();
        async::runUntilCompleted(gone, 30s);
    }
};

// The same core over a plain blocking socket: spawn, accept, hello.
struct BareCore {
    int listenFd = -1;
    int fd = -1;
    pid_t pid = -1;
    std::string pending;

    explicit BareCore(const std::string& socketName = "bare.sock") {
        const std::string path = scratch(socketName);
        std::filesystem::remove(path);
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listenFd, 4);
        std::string safe = "SAFE_PATHS=" + scratch("home");
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            env.emplace_back(*e);
        }
        env.push_back(safe);
        std::vector<char*> envp;
        for (auto& entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        std::string exe = VOSTREL_CORE_EXECUTABLE, token = "00112233445566778899aabbccddeeff",
                    flag = "--run-token";
        std::string socketPath = path;
        char* argv[] = {exe.data(), socketPath.data(), flag.data(), token.data(), nullptr};
        ::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data());
        fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        readLine();
    }
    ~BareCore() {
        ::close(fd);
        ::close(listenFd);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    std::string readLine() {
        for (;;) {
            auto end = pending.find('\n');
            if (end != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                return line;
            }
            char buffer[65536];
            ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count <= 0) {
                return {};
            }
            pending.append(buffer, static_cast<std::size_t>(count));
        }
    }
};

void BM_BridgeColdBootToReady(benchmark::State& state) {
    for (auto _ : state) {
        std::optional<Bridge> bridge;
        bridge.emplace();
        state.PauseTiming();
        bridge.reset();  // the teardown is not part of the boot
        state.ResumeTiming();
    }
}

void BM_BareSpawnAndHello(benchmark::State& state) {
    for (auto _ : state) {
        std::optional<BareCore> core;
        core.emplace();
        state.PauseTiming();
        core.reset();
        state.ResumeTiming();
    }
}

const std::string kIsInitLine = R"({"method":"getIsInit","data":null,"id":"bench"})"
                                "\n";

// A bare core whose reply is read the way a client with an event loop reads it: the line is
// sent, then the default context is iterated until the descriptor is readable and the reply line
// is in. The bridge cannot be cheaper than this; the blocking read is the floor of any client.
class LoopReadCore {
  public:
    LoopReadCore() : core_("loop.sock") {
        g_unix_set_fd_nonblocking(core_.fd, TRUE, nullptr);
        watch_ = g_unix_fd_add(
            core_.fd, G_IO_IN,
            [](int fd, GIOCondition, gpointer data) -> gboolean {
                auto* self = static_cast<LoopReadCore*>(data);
                char buffer[65536];
                ssize_t count = 0;
                while ((count = ::read(fd, buffer, sizeof buffer)) > 0) {
                    self->core_.pending.append(buffer, static_cast<std::size_t>(count));
                }
                self->lineIn_ = self->core_.pending.find('\n') != std::string::npos;
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    ~LoopReadCore() { g_source_remove(watch_); }
    LoopReadCore(const LoopReadCore&) = delete;
    LoopReadCore& operator=(const LoopReadCore&) = delete;

    std::string roundTrip(const std::string& line) {
        (void)!::write(core_.fd, line.data(), line.size());
        while (!lineIn_) {
            g_main_context_iteration(nullptr, TRUE);
        }
        lineIn_ = false;
        return core_.readLine();
    }

  private:
    BareCore core_;
    guint watch_ = 0;
    bool lineIn_ = false;
};

// One small call three ways in every iteration, each timed on its own: through the bridge, as a
// bare line with a blocking read, and as a bare line read through the event loop. Taken in turn
// (the order rotates), a change of the machine's pace weighs on all three alike; run one after
// the other as separate benchmarks, the same build's bridge-to-bare ratio moved between 1.07x and
// 1.28x from run to run. The mean of each is a counter, in microseconds.
void BM_RoundTripsInTurn(benchmark::State& state) {
    Bridge bridge;
    BareCore blocking;
    LoopReadCore loop;
    using Clock = std::chrono::steady_clock;
    Clock::duration spent[3] = {};
    auto once = [&](int which) {
        const auto start = Clock::now();
        if (which == 0) {
            auto reply = bridge.service->invoke<bool>(ActionMethod::getIsInit);
            iterateUntilCompleted(reply);
            benchmark::DoNotOptimize(reply.value());
        } else if (which == 1) {
            (void)!::write(blocking.fd, kIsInitLine.data(), kIsInitLine.size());
            std::string reply = blocking.readLine();
            benchmark::DoNotOptimize(reply);
        } else {
            std::string reply = loop.roundTrip(kIsInitLine);
            benchmark::DoNotOptimize(reply);
        }
        spent[which] += Clock::now() - start;
    };
    int turn = 0;
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) {
            once((turn + i) % 3);
        }
        turn = (turn + 1) % 3;
    }
    const auto perCall = [&](int which) {
        return std::chrono::duration<double, std::micro>(spent[which]).count() /
               static_cast<double>(state.iterations());
    };
    state.counters["bridge_us"] = perCall(0);
    state.counters["bare_us"] = perCall(1);
    state.counters["loop_us"] = perCall(2);
}

std::string proxiesReply() {
    Json reply = Json::object();
    Json names = Json::array();
    for (int i = 0; i < 10000; ++i) {
        std::string name = "proxy-" + std::to_string(i);
        reply[name] = Json{{"name", name}, {"type", "Shadowsocks"}, {"udp", true}};
        names.push_back(name);
    }
    reply["Pick"] =
        Json{{"name", "Pick"}, {"type", "Selector"}, {"all", names}, {"now", "proxy-1"}};
    Json global = names;
    global.insert(global.begin(), "Pick");
    reply["GLOBAL"] = Json{{"name", "GLOBAL"}, {"type", "Selector"}, {"all", global}};
    return reply.dump();
}

void BM_ProxiesGroupsConversion(benchmark::State& state) {
    const Json reply = Json::parse(proxiesReply());
    for (auto _ : state) {
        auto groups = proxiesGroupsFromReply(reply);
        benchmark::DoNotOptimize(groups);
    }
}

void BM_ProxiesReplyParse(benchmark::State& state) {
    const std::string text = proxiesReply();
    for (auto _ : state) {
        auto parsed = Json::parse(text);
        benchmark::DoNotOptimize(parsed);
    }
}

BENCHMARK(BM_BridgeColdBootToReady)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BareSpawnAndHello)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_RoundTripsInTurn)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ProxiesGroupsConversion)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ProxiesReplyParse)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace vostrel

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    ::setenv("VOSTREL_CORE_SCENARIO", "", 1);
    vostrel::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.times();
    std::printf("\n");
    vostrel::bench::printRatio(t, "cold boot to ready (vs spawn + hello on a bare socket)",
                               "BM_BridgeColdBootToReady/iterations:10",
                               "BM_BareSpawnAndHello/iterations:10", 1.5);
    const auto& c = reporter.counters();
    const char* turns = "BM_RoundTripsInTurn/min_time:3.000";
    vostrel::bench::printRatio(c, "invoke round trip (vs the same line on a bare socket)", turns,
                               "bridge_us", "bare_us", 1.2);
    // How much of the round trip's ratio any client that reads through an event loop pays.
    vostrel::bench::printRatio(c, "  the bare line read through the event loop (vs blocking)",
                               turns, "loop_us", "bare_us", 0);
    vostrel::bench::printRatio(t, "getProxies conversion, 10,000 proxies (vs one parse)",
                               "BM_ProxiesGroupsConversion/min_time:1.000",
                               "BM_ProxiesReplyParse/min_time:1.000", 2.0);
    std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                ("vostrel-bench-" + std::to_string(::getpid())));
    return 0;
}
