// Connected and idle: the client connected through the controller's connect service to the real
// stand-in core, nothing else running. CPU time of the client process (getrusage) and of the core
// process (/proc/<pid>/stat) over a period (default 20 s, first argument), once with the update
// loop running its 2 s cycles and once with it paused, as the lifecycle does while the window is
// hidden. Target: the client under 0.5 % of one core. Prints each figure beside its target.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/clash/clash_core.h"
#include "app/clash/clash_message.h"
#include "app/clash/clash_service.h"
#include "app/common/app_path.h"
#include "app/common/preferences.h"
#include "app/control_root.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/models/action_params.h"
#include "app/models/core_reports.h"
#include "app/providers/state.h"
#include "app/services/connect_service.h"
#include "app/state/global_state.h"
#include "bench/process_cpu.h"
#include "bench/standin_client.h"
#include "platform/async/test_loop.h"
#include "platform/reactive/reactive.h"
#include "platform/services/http/soup_http_client.h"
#include "platform/services/process/command_runner.h"
#include "platform/services/store/secret_store.h"
#include "tests/support/harness/standin_core.h"

namespace vostrel {
namespace {

using async::Future;
using namespace std::chrono_literals;

// User and system seconds of another process; 0 when it cannot be read.
double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields 3..; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index >= 14) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

template <class T>
const Future<T>& settled(const Future<T>& future) {
    async::runUntilCompleted(future, 60s);
    if (future.hasError()) {
        std::fprintf(stderr, "failed: %s\n", errorText(future.error()).c_str());
        std::exit(1);
    }
    return future;
}

struct Figures {
    double client = 0;
    double core = 0;
    int cycles = 0;
};

int run(int seconds) {
    char pattern[] = "/tmp/vostrel-connect-idle-XXXXXX";
    const std::string home = ::mkdtemp(pattern);
    std::unique_ptr<harness::StandinCore> standin;

    auto environment = std::make_unique<AppEnvironment>(
        bench::standinPorts(home, VOSTREL_CORE_EXECUTABLE, standin));
    ControlRoot control(*environment, bench::standinPlatform());
    GlobalState& state = control.state();
    settled(state.initApp(0));
    reactive::Container& container = control.bindContainer();
    AppController* controller = &control.makeController();

    settled(environment->core().ensureCoreReady(20s));
    settled(environment->core().setupConfig(harness::listenerSetup({}, Json::object(), "")));

    int cycles = 0;
    auto counting = container.listen(providers::runTimeProvider,
                                     [&cycles](const std::optional<std::optional<std::int64_t>>&,
                                               const std::optional<std::int64_t>&) { ++cycles; });
    settled(controller->connectService().updateStatus(true));
    if (!state.isConnecting().value() && !state.startTime()) {
        std::fprintf(stderr, "not connected\n");
        return 1;
    }
    const pid_t corePid = standin->service().corePid().value_or(0);
    bench::runLoopFor(3s);  // settle: the first cycles, the exit-address debounce

    auto measure = [&] {
        Figures figures;
        const int before = cycles;
        const double coreBefore = corePid != 0 ? processCpuSeconds(corePid) : 0;
        figures.client = bench::cpuSecondsOver(std::chrono::seconds(seconds));
        figures.core = corePid != 0 ? processCpuSeconds(corePid) - coreBefore : 0;
        figures.cycles = cycles - before;
        return figures;
    };
    const Figures running = measure();
    state.pauseUpdateTasks();
    bench::runLoopFor(3s);
    const Figures paused = measure();

    const auto print = [seconds](const char* what, const Figures& figures) {
        const double share = figures.client / seconds * 100;
        std::printf(
            "%-44s client %5.3f %% of a core (%.3f s over %d s, %d cycles), core %5.3f %% "
            " (target: client under 0.5 %%) %s\n",
            what, share, figures.client, seconds, figures.cycles, figures.core / seconds * 100,
            share < 0.5 ? "ok" : "OVER TARGET");
    };
    print("connected, idle, update loop running", running);
    print("connected, idle, window hidden (loop paused)", paused);

    // Disconnect while paused: no cycle is in flight when the controller and its service go.
    settled(controller->connectService().updateStatus(false));
    control.dropController();
    settled(standin->service().shutdown());
    settled(standin->service().destroy());
    environment.reset();
    std::filesystem::remove_all(home);
    return 0;
}

}  // namespace
}  // namespace vostrel

int main(int argc, char** argv) {
    return vostrel::run(argc > 1 ? std::atoi(argv[1]) : 20);
}
