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

    BareCore() {
        const std::string path = scratch("bare.sock");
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

void BM_BridgeInvokeRoundTrip(benchmark::State& state) {
    Bridge bridge;
    for (auto _ : state) {
        auto reply = bridge.service->invoke<bool>(ActionMethod::getIsInit);
        iterateUntilCompleted(reply);
        benchmark::DoNotOptimize(reply.value());
    }
}

void BM_BareRoundTrip(benchmark::State& state) {
    BareCore core;
    const std::string line = R"({"method":"getIsInit","data":null,"id":"bench"})"
                             "\n";
    for (auto _ : state) {
        (void)!::write(core.fd, line.data(), line.size());
        std::string reply = core.readLine();
        benchmark::DoNotOptimize(reply);
    }
}

// The bare socket answered the way a client with an event loop reads it: the line is sent, then
// the default context is iterated until its descriptor is readable and the reply line is in. The
// bridge cannot be cheaper than this; the blocking read above is the floor of any client.
void BM_BareLoopRoundTrip(benchmark::State& state) {
    BareCore core;
    g_unix_set_fd_nonblocking(core.fd, TRUE, nullptr);
    struct Reading {
        BareCore* core;
        bool lineIn = false;
    } reading{&core};
    const guint watch = g_unix_fd_add(
        core.fd, G_IO_IN,
        [](int fd, GIOCondition, gpointer data) -> gboolean {
            auto* r = static_cast<Reading*>(data);
            char buffer[65536];
            ssize_t count = 0;
            while ((count = ::read(fd, buffer, sizeof buffer)) > 0) {
                r->core->pending.append(buffer, static_cast<std::size_t>(count));
            }
            r->lineIn = r->core->pending.find('\n') != std::string::npos;
            return G_SOURCE_CONTINUE;
        },
        &reading);
    const std::string line = R"({"method":"getIsInit","data":null,"id":"bench"})"
                             "\n";
    for (auto _ : state) {
        (void)!::write(core.fd, line.data(), line.size());
        while (!reading.lineIn) {
            g_main_context_iteration(nullptr, TRUE);
        }
        reading.lineIn = false;
        std::string reply = core.readLine();
        benchmark::DoNotOptimize(reply);
    }
    g_source_remove(watch);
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
BENCHMARK(BM_BridgeInvokeRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BareRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BareLoopRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(1.0);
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
    vostrel::bench::printRatio(t, "invoke round trip (vs the same line on a bare socket)",
                               "BM_BridgeInvokeRoundTrip/min_time:1.000",
                               "BM_BareRoundTrip/min_time:1.000", 1.2);
    // How much of the round trip's ratio any client that reads through an event loop pays.
    vostrel::bench::printRatio(t, "  the bare line read through the event loop (vs blocking)",
                               "BM_BareLoopRoundTrip/min_time:1.000",
                               "BM_BareRoundTrip/min_time:1.000", 0);
    vostrel::bench::printRatio(t, "getProxies conversion, 10,000 proxies (vs one parse)",
                               "BM_ProxiesGroupsConversion/min_time:1.000",
                               "BM_ProxiesReplyParse/min_time:1.000", 2.0);
    std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                ("vostrel-bench-" + std::to_string(::getpid())));
    return 0;
}
