// Applying the 10,000-proxy profile end to end on the real stand-in core (the core parses the
// profile file, the assembly with the country work mode, setupConfig, the groups read back and
// stored, the providers read), against the core's own setupConfig and getProxies round trips
// with the same runtime configuration in the same run. Target: within 1.5x.
//
// Runs the VostrelCore of this build's bundle (its path is compiled in, so the program needs no
// environment).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/clash/clash_core.h"
#include "app/clash/clash_message.h"
#include "app/common/app_path.h"
#include "app/control_root.h"
#include "app/controller/app_controller.h"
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

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using async::Future;

template <class T>
void settle(const Future<T>& future) {
    async::runUntilCompleted(future, 120s);
    if (!future.isCompleted() || future.hasError()) {
        std::fprintf(stderr, "apply bench: %s\n",
                     future.isCompleted() ? errorText(future.error()).c_str() : "timed out");
        std::abort();
    }
}

struct QuietCoreHost : CoreHost {
    std::int64_t appVersion() override { return 0; }
    Future<bool> currentProfileNeedsGeodata() override { return Future<bool>::ready(false); }
    void onUnexpectedDeath(const std::string&) override {}
};

// Everything one apply needs, over the real core.
struct Stand {
    Stand() {
        const std::string home = dir.string();
        std::filesystem::create_directories(dir / "profiles");
        std::filesystem::copy_file(VOSTREL_LARGE_PROFILE, dir / "profiles" / "p1.yaml");

        hub = std::make_unique<ClashMessage>([](std::string_view) {});
        ClashServiceOptions options;
        options.corePath = VOSTREL_CORE_EXECUTABLE;
        options.homeDirPath = [home] { return Future<std::string>::ready(home); };
        options.socketPath = (dir / "bridge.sock").string();
        options.hub = hub.get();
        service = std::make_unique<ClashService>(std::move(options));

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
            ClashCore::Options coreOptions;
            coreOptions.homeDirPath = [home] { return Future<std::string>::ready(home); };
            auto made = std::make_unique<ClashCore>(*service, std::move(coreOptions));
            core = made.get();
            return made;
        };
        ports.console = [](std::string_view) {};
        environment = std::make_unique<AppEnvironment>(std::move(ports));
        core->setHost(std::make_shared<QuietCoreHost>());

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
        // The root's platform facts, as the state's own benchmarks give them.
        StatePlatform platform{
            .coreVersion = "standin",
            .packageInfo =
                [] {
                    return Future<PackageInfo>::ready(PackageInfo{"vostrel", "2.0.0", "7"});
                },
            .corePalette = {},
            .accentColor = {},
            .platformLocale =
                [] {
                    return Locale{"en", std::nullopt, std::nullopt};
                },
            .loadLocalizations = [](const Locale&) {},
            .mapError = [](std::string_view) { return std::optional<std::string>(); },
            .genericErrorMessage = [] { return std::string("Something went wrong."); },
        };
        control = std::make_unique<ControlRoot>(*environment, std::move(platform));
        state = &control->state();
        settle(state->initApp(0));
        state->setConfig(config);
        container = &control->bindContainer();
        controller = &control->makeController();
        auto& services = controller->applyPipeline().ports;
        services.checkAndUpdateProfile = [](Profile) { return Future<void>::ready(); };
        services.requestAdmin = [](bool) {
            return Future<Result<bool>>::ready(Result<bool>::success(false));
        };
        services.currentProfileNeedsGeodata = [] { return Future<bool>::ready(false); };
        services.ensureGeoFilesIfNeeded = [](bool) { return Future<void>::ready(); };
        services.addCheckIpNumDebounce = [] {};
        settle(core->ensureCoreReady(60s));
    }

    ~Stand() {
        control.reset();
        auto down = service->shutdown();
        async::runUntilCompleted(down, 30s);
        async::runUntilCompleted(service->destroy(), 30s);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::filesystem::path dir = bench::makeTempDir();
    std::unique_ptr<ClashMessage> hub;
    std::unique_ptr<ClashService> service;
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
    for (auto _ : benchState) {
        s.controller->lastSetupHash.reset();  // a full setup every time
        auto applied = s.controller->applyProfile(true);
        settle(applied);
    }
    benchState.counters["groups"] =
        static_cast<double>(s.container->read(providers::groupsProvider).size());
}

void BM_Apply_CoreRoundTrips(benchmark::State& benchState) {
    Stand& s = stand();
    auto assembled = s.state->getSetupParams(s.state->config().patchClashConfig);
    settle(assembled);
    const SetupParams params = assembled.value();
    for (auto _ : benchState) {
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
        reporter.times(), "apply end to end (vs the core's setupConfig + getProxies)",
        "BM_Apply_EndToEnd/real_time", "BM_Apply_CoreRoundTrips/real_time", 1.5);
    benchmark::Shutdown();
    return 0;
}
