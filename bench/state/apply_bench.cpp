// Applying the 10,000-proxy profile end to end on the real stand-in core (the core parses the
// profile file, the assembly with the country work mode, setupConfig, the groups read back and
// stored, the providers read), against the core round trips the apply makes, timed alone in the
// same run: the profile parsed by the core (getConfig), setupConfig with the same runtime
// configuration and getProxies. Target: within 1.5x.
//
// Beside the ratio it prints where an apply's time goes: the client's own CPU (its main thread and
// its workers), the core's CPU, and the rest, in which neither works (timers, polls, hand-offs);
// then the same per step of the pipeline, with the time the main loop sat waiting in each, and
// the longest the main loop was held at a stretch during an apply.
//
// Runs the VostrelCore of this build's bundle (its path is compiled in, so the program needs no
// environment).

#include <benchmark/benchmark.h>

#include <glib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/clash/clash_core.h"
#include "app/common/app_path.h"
#include "app/control_root.h"
#include "app/controller/app_controller.h"
#include "app/controller/profile_apply_pipeline.h"
#include "app/environment.h"
#include "app/l10n/group_texts.h"
#include "app/ports/core_errors.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/state/global_state.h"
#include "bench/bench_summary.h"
#include "bench/counting_secret_store.h"
#include "bench/temp_dir.h"
#include "platform/async/test_loop.h"
#include "platform/services/http/soup_http_client.h"
#include "platform/services/process/command_runner.h"
#include "platform/services/store/key_value_store.h"
#include "tests/support/harness/quiet_core_host.h"
#include "tests/support/harness/standin_apply_ports.h"
#include "tests/support/harness/standin_core.h"
#include "tests/support/harness/test_platform.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using async::Future;

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The user and system CPU seconds of another process so far; 0 when it cannot be read.
double childCpuSeconds(std::optional<pid_t> pid) {
    if (!pid) {
        return 0;
    }
    std::ifstream stat("/proc/" + std::to_string(*pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14 || index == 15) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double cpuClockSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Where each step of the apply pipeline spends its time, summed over the runs: the main thread's
// CPU, the other threads' (workers), the core's (in clock ticks: the core's workers come and go,
// so only the process's own count has them all; averaged over the runs), and the rest of the
// step's wall time, in which the main loop sat waiting.
class StepSplit {
  public:
    explicit StepSplit(std::optional<pid_t> core) : core_(core) {}

    void mark(std::string_view step) {
        const Sample now = sample();
        if (!current_.empty()) {
            Totals& totals = totalsOf(current_);
            ++totals.runs;
            totals.wall += now.wall - last_.wall;
            totals.main += now.main - last_.main;
            totals.process += now.process - last_.process;
            totals.core += now.core - last_.core;
        }
        current_ = step == "done" ? std::string() : std::string(step);
        last_ = now;
    }

    void print() const {
        std::printf("%-22s %9s %9s %9s %9s %12s\n", "apply step (ms per run)", "wall", "main cpu",
                    "workers", "core cpu", "main waits");
        for (const auto& [name, totals] : order_) {
            const double per = 1000.0 / totals.runs;
            const double workers = std::max(0.0, totals.process - totals.main);
            std::printf("%-22s %9.2f %9.2f %9.2f %9.2f %12.2f\n", name.c_str(), totals.wall * per,
                        totals.main * per, workers * per, totals.core * per,
                        std::max(0.0, totals.wall - totals.main) * per);
        }
    }

  private:
    struct Sample {
        double wall = 0;
        double main = 0;
        double process = 0;
        double core = 0;
    };
    struct Totals {
        int runs = 0;
        double wall = 0;
        double main = 0;
        double process = 0;
        double core = 0;
    };
    Sample sample() const {
        return Sample{
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                .count(),
            cpuClockSeconds(CLOCK_THREAD_CPUTIME_ID), cpuClockSeconds(CLOCK_PROCESS_CPUTIME_ID),
            childCpuSeconds(core_)};
    }
    Totals& totalsOf(const std::string& step) {
        for (auto& [name, totals] : order_) {
            if (name == step) {
                return totals;
            }
        }
        order_.emplace_back(step, Totals{});
        return order_.back().second;
    }

    std::optional<pid_t> core_;
    std::string current_;
    Sample last_;
    // In the order the steps first ran.
    std::vector<std::pair<std::string, Totals>> order_;
};

// The longest the main loop went without running a source due every millisecond: how long one
// piece of work held it at a stretch.
class LoopHoldProbe {
  public:
    LoopHoldProbe() {
        source_ = g_timeout_source_new(1);
        g_source_set_priority(source_, G_PRIORITY_HIGH);
        g_source_set_callback(
            source_,
            [](gpointer data) -> gboolean {
                static_cast<LoopHoldProbe*>(data)->tick();
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
        g_source_attach(source_, nullptr);
        last_ = std::chrono::steady_clock::now();
    }
    ~LoopHoldProbe() {
        tick();
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    LoopHoldProbe(const LoopHoldProbe&) = delete;
    LoopHoldProbe& operator=(const LoopHoldProbe&) = delete;

    static double& longest() {
        static double seconds = 0;
        return seconds;
    }

  private:
    void tick() {
        const auto now = std::chrono::steady_clock::now();
        longest() = std::max(longest(), std::chrono::duration<double>(now - last_).count());
        last_ = now;
    }
    GSource* source_ = nullptr;
    std::chrono::steady_clock::time_point last_;
};

std::unique_ptr<StepSplit>& stepSplit() {
    static std::unique_ptr<StepSplit> split;
    return split;
}

// Where the time of a benchmark's iterations went, summed over them.
struct Split {
    int runs = 0;
    double wall = 0;
    double client = 0;
    double core = 0;

    void print(const char* what) const {
        if (runs == 0) {
            return;
        }
        const double per = 1000.0 / runs;
        const double neither = std::max(0.0, wall - client - core);
        std::printf(
            "%-52s %7.1f ms per run: client working %.1f ms, core working %.1f ms, neither "
            "(waiting) %.1f ms\n",
            what, wall * per, client * per, core * per, neither * per);
    }
};

Split& splitOf(const char* name) {
    static std::map<std::string, Split> splits;
    return splits[name];
}

// Measures the CPU of the client and of the core across one iteration.
class SplitScope {
  public:
    SplitScope(Split& split, std::optional<pid_t> core)
        : split_(split),
          core_(core),
          start_(std::chrono::steady_clock::now()),
          client_(processCpuSeconds()),
          coreCpu_(childCpuSeconds(core)) {}
    ~SplitScope() {
        ++split_.runs;
        split_.wall +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        split_.client += processCpuSeconds() - client_;
        split_.core += childCpuSeconds(core_) - coreCpu_;
    }

  private:
    Split& split_;
    std::optional<pid_t> core_;
    std::chrono::steady_clock::time_point start_;
    double client_;
    double coreCpu_;
};

template <class T>
void settle(const Future<T>& future) {
    async::runUntilCompleted(future, 120s);
    if (!future.isCompleted() || future.hasError()) {
        std::fprintf(stderr, "apply bench: %s\n",
                     future.isCompleted() ? errorText(future.error()).c_str() : "timed out");
        std::abort();
    }
}

// Everything one apply needs, over the real core.
struct Stand {
    Stand() {
        const std::string home = dir.string();
        std::filesystem::create_directories(dir / "profiles");
        std::filesystem::copy_file(VOSTREL_LARGE_PROFILE, dir / "profiles" / "p1.yaml");

        AppEnvironment::Ports ports;
        ports.paths = std::make_unique<AppPath>(Future<std::string>::ready(home),
                                                Future<std::string>::ready(home + "/Downloads"),
                                                home + "/bin/vostrel");
        ports.openPreferenceStore = [home](const AppPath&) {
            return services::openJsonFileStore(home + "/prefs.json");
        };
        ports.secrets = std::make_shared<bench::CountingSecretStore>();
        ports.commands = services::makeProcessCommandRunner();
        ports.makeHttpClient = [](http::HttpClientOptions o) {
            return http::makeSoupHttpClient(std::move(o));
        };
        ports.makeCore = [this, home](AppEnvironment&) {
            harness::StandinCore::Options options;
            options.corePath = VOSTREL_CORE_EXECUTABLE;
            options.dir = dir;
            options.home = home;
            options.host = std::make_shared<harness::QuietCoreHost>();
            standin = std::make_unique<harness::StandinCore>(std::move(options));
            core = &standin->core();
            return standin->takeCore();
        };
        ports.console = [](std::string_view) {};
        environment = std::make_unique<AppEnvironment>(std::move(ports));

        Profile profile;
        profile.id = "p1";
        profile.workMode = WorkMode::country;
        profile.staticCountry = "\xF0\x9F\x87\xA6\xF0\x9F\x87\xAA";
        Config config;
        config.profiles = List<Profile>{profile};
        config.currentProfileId = "p1";
        config.appSetting.overrideNetworkSettings = true;
        config.patchClashConfig.tun.enable = false;
        config.patchClashConfig.mixedPort = 0;
        // The root's platform facts, as the tests give them.
        StatePlatform platform = harness::testPlatform();
        platform.coreVersion = "standin";
        control = std::make_unique<ControlRoot>(*environment, std::move(platform));
        state = &control->state();
        settle(state->initApp(0));
        state->setConfig(config);
        container = &control->bindContainer();
        controller = &control->makeController();
        controller->applyPipeline().replacePorts(std::make_unique<harness::StandinApplyPorts>(
            *controller, harness::StandinApplyPorts::FileCheck::skipped));
        settle(core->ensureCoreReady(60s));
    }

    ~Stand() {
        control.reset();
        standin->stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::filesystem::path dir = bench::makeTempDir();
    std::unique_ptr<harness::StandinCore> standin;
    ClashCore* core = nullptr;
    std::unique_ptr<AppEnvironment> environment;
    std::unique_ptr<ControlRoot> control;
    GlobalState* state = nullptr;
    reactive::Container* container = nullptr;
    AppController* controller = nullptr;
};

std::unique_ptr<Stand>& standSlot() {
    static std::unique_ptr<Stand> made;
    return made;
}

Stand& stand() {
    if (!standSlot()) {
        standSlot() = std::make_unique<Stand>();
    }
    return *standSlot();
}

void BM_Apply_EndToEnd(benchmark::State& benchState) {
    Stand& s = stand();
    stepSplit() = std::make_unique<StepSplit>(s.standin->service().corePid());
    s.controller->applyPipeline().setStepProbe(
        [](std::string_view step) { stepSplit()->mark(step); });
    for (auto _ : benchState) {
        s.controller->applyPipeline().forgetSetupHash();  // a full setup every time
        SplitScope measured(splitOf("apply"), s.standin->service().corePid());
        LoopHoldProbe holds;
        auto applied = s.controller->applyProfile(true);
        settle(applied);
    }
    s.controller->applyPipeline().setStepProbe(nullptr);
    benchState.counters["groups"] =
        static_cast<double>(s.container->read(providers::groupsProvider).size());
}

void BM_Apply_CoreRoundTrips(benchmark::State& benchState) {
    Stand& s = stand();
    auto assembled = s.state->getSetupParams(s.state->config().patchClashConfig);
    settle(assembled);
    const SetupParams params = assembled.value();
    for (auto _ : benchState) {
        SplitScope measured(splitOf("round trips"), s.standin->service().corePid());
        auto parsed = s.core->getConfig("p1");
        settle(parsed);
        benchmark::DoNotOptimize(parsed.value());
        auto setup = s.core->setupConfig(params);
        settle(setup);
        if (!setup.value().empty()) {
            std::fprintf(stderr, "apply bench: core refused: %s\n", setup.value().c_str());
            std::abort();
        }
        auto groups = s.core->getProxiesGroups();
        settle(groups);
        benchmark::DoNotOptimize(groups.value());
    }
}

BENCHMARK(BM_Apply_CoreRoundTrips)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Apply_EndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Stops the core after the runs.
void releaseStand() {
    standSlot().reset();
}

}  // namespace vostrel

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vostrel::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    vostrel::releaseStand();
    vostrel::bench::printRatio(
        reporter.times(), "apply end to end (vs the core's getConfig + setupConfig + getProxies)",
        "BM_Apply_EndToEnd/real_time", "BM_Apply_CoreRoundTrips/real_time", 1.5);
    vostrel::splitOf("apply").print("apply end to end");
    vostrel::splitOf("round trips").print("the core's getConfig + setupConfig + getProxies");
    if (vostrel::stepSplit()) {
        vostrel::stepSplit()->print();
    }
    std::printf("longest main-loop hold during an apply: %.1f ms\n",
                vostrel::LoopHoldProbe::longest() * 1000.0);
    benchmark::Shutdown();
    return 0;
}
