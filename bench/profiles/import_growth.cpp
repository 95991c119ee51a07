// Memory across repeated imports through the whole client: the controller connected through the
// stand-in core, then 20 updates of the 10,000-proxy subscription from a loopback provider, each
// downloaded, validated by the core, written, and applied (a full setup, the groups and providers
// read back). Prints the resident memory after the first import and after the last, the live heap
// (glibc's allocated bytes) after each, and the cost of the applied profile above the idle client.
// Targets: the last within 10 % of the first; the applied profile at most 10x its body above the
// idle client.
//
// Usage: bench_import_growth [imports]   (a program in bench-programs/; no display)
// For a heap profiler (heaptrack, massif): VOSTREL_BENCH_EXIT_AFTER=<n> ends the process right
// after import n without destroying the client, so what the client still holds then is reported as
// leaked, with the call stacks that allocated it.

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/control_root.h"
#include "app/controller/app_controller.h"
#include "app/controller/profile_apply_pipeline.h"
#include "app/environment.h"
#include "app/models/config.h"
#include "app/models/profile.h"
#include "app/providers/state.h"
#include "app/services/connect_service.h"
#include "app/state/global_state.h"
#include "bench/loopback_provider.h"
#include "bench/process_cpu.h"
#include "bench/standin_client.h"
#include "platform/async/test_loop.h"
#include "platform/reactive/reactive.h"
#include "tests/support/harness/loopback.h"
#include "tests/support/harness/standin_apply_ports.h"

namespace vostrel {
namespace {

using async::Future;
using namespace std::chrono_literals;

long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = field;
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::stol(line.substr(prefix.size()));
        }
    }
    return -1;
}

double liveHeapMiB() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

template <class T>
const Future<T>& settled(const Future<T>& future, const char* what) {
    async::runUntilCompleted(future, 120s);
    if (!future.isCompleted() || future.hasError()) {
        std::fprintf(stderr, "%s: %s\n", what,
                     future.isCompleted() ? errorText(future.error()).c_str() : "timed out");
        std::exit(1);
    }
    return future;
}

int run(int imports) {
    char pattern[] = "/tmp/vostrel-import-growth-XXXXXX";
    const std::string home = ::mkdtemp(pattern);
    const std::string body = bench::largeSubscription(10000);
    bench::Provider provider(body);

    std::unique_ptr<harness::StandinCore> standin;
    auto environment = std::make_unique<AppEnvironment>(
        bench::standinPorts(home, VOSTREL_CORE_EXECUTABLE, standin));
    // The debounced apply the update queued, the groups and providers it reads back and the
    // events: at least 1.5 s, then until the bridge has handed back the memory of the last large
    // line and 1 s more passed without another (at most 20 s).
    auto settle = [&standin] {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        bench::runLoopFor(1500ms);
        Clock::time_point quietSince = Clock::now();
        while (Clock::now() - start < 20s) {
            if (standin->service().memoryReleasePending()) {
                quietSince = Clock::now();
            } else if (Clock::now() - quietSince >= 1s) {
                return;
            }
            bench::runLoopFor(100ms);
        }
    };
    // Built after the environment and destroyed before it.
    auto control = std::make_unique<ControlRoot>(*environment, bench::standinPlatform());
    GlobalState& state = control->state();
    settled(state.initApp(0), "init");

    Profile profile;
    profile.id = "p1";
    profile.url = provider.url("/sub");
    Config config;
    config.profiles = List<Profile>{profile};
    config.currentProfileId = "p1";
    config.patchClashConfig.tun.enable = false;
    config.patchClashConfig.mixedPort = harness::freeLoopbackPort();
    state.setConfig(config);

    control->bindContainer();
    AppController* controller = &control->makeController();
    controller->applyPipeline().replacePorts(std::make_unique<harness::StandinApplyPorts>(
        *controller, harness::StandinApplyPorts::FileCheck::product));
    settled(environment->core().ensureCoreReady(60s), "core start");
    bench::runLoopFor(1s);
    const long idleKb = statusKb("VmRSS:");

    auto importOnce = [&](int index) {
        settled(controller->updateProfile(profile), "import");
        controller->applyPipeline()
            .forgetSetupHash();  // a full setup every time, as a changed body gives
        settled(controller->applyProfile(true), "apply");
        if (index == 0) {
            settled(controller->connectService().updateStatus(true), "connect");
        }
        settle();
    };

    const char* exitAfterText = std::getenv("VOSTREL_BENCH_EXIT_AFTER");
    const int exitAfter = exitAfterText != nullptr ? std::atoi(exitAfterText) : 0;
    auto maybeExit = [exitAfter](int done) {
        if (done == exitAfter) {
            std::fflush(stdout);
            std::exit(0);
        }
    };

    importOnce(0);
    const long firstKb = statusKb("VmRSS:");
    const double firstHeap = liveHeapMiB();
    std::printf("import %2d: rss %7.1f MiB, live heap %7.1f MiB\n", 1, firstKb / 1024.0, firstHeap);
    maybeExit(1);
    double lastHeap = firstHeap;
    for (int i = 1; i < imports; ++i) {
        importOnce(i);
        lastHeap = liveHeapMiB();
        std::printf("import %2d: rss %7.1f MiB, live heap %7.1f MiB\n", i + 1,
                    statusKb("VmRSS:") / 1024.0, lastHeap);
        maybeExit(i + 1);
    }
    const long lastKb = statusKb("VmRSS:");
    const double growth = static_cast<double>(lastKb - firstKb) / static_cast<double>(firstKb);
    const double bodyMiB = static_cast<double>(body.size()) / (1024.0 * 1024.0);
    const double perImport = imports > 1 ? (lastHeap - firstHeap) / (imports - 1) : 0;
    const double applied = static_cast<double>(firstKb - idleKb) / 1024.0;
    std::printf(
        "%d imports of the 10,000-proxy body (%.2f MB), connected: rss after the first %.1f MiB, "
        "after the last %.1f MiB (%+.1f %%; target: within 10 %%) %s\n",
        imports, body.size() / 1e6, firstKb / 1024.0, lastKb / 1024.0, growth * 100,
        growth <= 0.10 ? "ok" : "OVER TARGET");
    std::printf("live heap per import: %+.2f MiB (first %.1f MiB, last %.1f MiB)\n", perImport,
                firstHeap, lastHeap);
    std::printf(
        "applied profile above the idle client (%.1f MiB): %.1f MiB = %.1fx the body (target: at "
        "most 10x) %s\n",
        idleKb / 1024.0, applied, applied / bodyMiB,
        applied / bodyMiB <= 10 ? "ok" : "OVER TARGET");

    settled(controller->connectService().updateStatus(false), "disconnect");
    control.reset();
    settled(standin->service().shutdown(), "shutdown");
    settled(standin->service().destroy(), "destroy");
    environment.reset();
    std::filesystem::remove_all(home);
    return 0;
}

}  // namespace
}  // namespace vostrel

int main(int argc, char** argv) {
    return vostrel::run(argc > 1 ? std::atoi(argv[1]) : 20);
}
