// Connecting, against the bare core round trip under it: the client connected through the
// controller's connect service to the real stand-in core, timed from updateStatus(true) until the
// running state is set (the run time appears), beside the bare startListener request and reply
// on the same core in the same run. Each round disconnects (or stops the listener) untimed before
// the next; the two kinds alternate. Target: the connect within 1.3x of the bare round trip
// (medians). Prints the figure beside its target.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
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

template <class T>
const Future<T>& settled(const Future<T>& future) {
    async::runUntilCompleted(future, 60s);
    if (future.hasError()) {
        std::fprintf(stderr, "failed: %s\n", errorText(future.error()).c_str());
        std::exit(1);
    }
    return future;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

int run(int rounds) {
    char pattern[] = "/tmp/vostrel-connect-start-XXXXXX";
    const std::string home = ::mkdtemp(pattern);
    std::unique_ptr<harness::StandinCore> standin;

    auto environment = std::make_unique<AppEnvironment>(
        bench::standinPorts(home, VOSTREL_CORE_EXECUTABLE, standin));
    ControlRoot control(*environment, bench::standinPlatform());
    GlobalState& state = control.state();
    settled(state.initApp(0));
    reactive::Container& container = control.bindContainer();
    AppController* controller = &control.makeController();

    CoreApi& core = environment->core();
    settled(core.ensureCoreReady(20s));
    settled(core.setupConfig(harness::listenerSetup({}, Json::object(), "")));

    // The moment the running state is set: the run time appears.
    std::optional<std::chrono::steady_clock::time_point> running;
    auto watching = container.listen(
        providers::runTimeProvider,
        [&running](const std::optional<std::optional<std::int64_t>>& previous,
                   const std::optional<std::int64_t>& next) {
            if (next.has_value() && !(previous && previous->has_value()) && !running) {
                running = std::chrono::steady_clock::now();
            }
        });

    std::vector<double> connects;
    std::vector<double> bare;
    // One untimed round of each first: the connect service's first use, the core's first listen.
    for (int round = -1; round < rounds; ++round) {
        running.reset();
        const auto connectStart = std::chrono::steady_clock::now();
        auto connecting = controller->connectService().updateStatus(true);
        async::runUntil([&running] { return running.has_value(); }, 30s);
        if (!running) {
            std::fprintf(stderr, "the running state was never set\n");
            return 1;
        }
        const double connectMs =
            std::chrono::duration<double, std::milli>(*running - connectStart).count();
        settled(connecting);
        settled(controller->connectService().updateStatus(false));

        const auto bareStart = std::chrono::steady_clock::now();
        auto listening = core.startListener();
        async::runUntilCompleted(listening, 30s);
        const double bareMs = millisecondsSince(bareStart);
        if (listening.hasError()) {
            std::fprintf(stderr, "startListener failed: %s\n",
                         errorText(listening.error()).c_str());
            return 1;
        }
        settled(core.stopListener());
        if (round >= 0) {
            connects.push_back(connectMs);
            bare.push_back(bareMs);
        }
    }

    const double ours = median(connects);
    const double baseline = median(bare);
    const double ratio = ours / baseline;
    std::printf(
        "%-52s %9.3f ms vs %9.3f ms = %.2fx   (target: at most 1.3x) %s  [median of %d, "
        "min %.3f / %.3f ms]\n",
        "connect: updateStatus(true) vs bare startListener", ours, baseline, ratio,
        ratio <= 1.3 ? "ok" : "OVER TARGET", rounds,
        *std::min_element(connects.begin(), connects.end()),
        *std::min_element(bare.begin(), bare.end()));

    watching.close();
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
    return vostrel::run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 30);
}
