// The application state under load: a global state holding 200 profiles, with 10,000 proxies in
// 20 groups reported by the core, every derived provider and the per-group and per-proxy
// families watched as the screens watch them. Figures:
//   - one settings toggle propagated to every watcher (target: under 0.2 ms);
//   - one core traffic tick (run time, traffic sample, totals) with the dashboard's watchers
//     attached (target: under 0.05 ms);
//   - the heap the built state takes against the JSON text of its records (target: within 2x).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/file_logger.h"
#include "app/common/preferences.h"
#include "app/common/print.h"
#include "app/common/secure_profile_store.h"
#include "app/models/core_reports.h"
#include "app/providers/preferences_save.h"
#include "app/providers/state.h"
#include "app/state/global_state.h"
#include "bench/bench_summary.h"
#include "bench/no_secrets.h"
#include "platform/async/clock.h"
#include "platform/async/test_loop.h"

namespace vostrel {
namespace {

using namespace providers;

// The sizes multiply out to 20 × 500 = 10,000 proxies. The labels printed by main spell out "200
// profiles, 10,000 proxies" as plain text, so a change here has to be made there too.
constexpr int kProfiles = 200;
constexpr int kGroups = 20;
constexpr int kProxiesPerGroup = 500;

// Nothing is stored: the state is filled in memory.
class AutoText final : public GroupTexts {
  public:
    std::string smartAuto() const override { return "Auto"; }
};

// The result depends on nothing but i, so the two passes in Built make equal records. The index is
// added to a 13-digit base to keep ids distinct: i = 5 gives "1700000000005".
Profile makeProfile(int i) {
    Profile profile;
    profile.id = std::to_string(1700000000000 + i);
    profile.label = "Subscription " + std::to_string(i);
    profile.url = "https://sub" + std::to_string(i) + ".example/api/v1/client/token0123456789";
    profile.autoUpdateDuration = Profile::kDefaultAutoUpdateDuration;
    std::vector<std::pair<std::string, std::string>> selected;
    // The ten keys, "Group 0" to "Group 9", are spelled as makeGroups names its groups, so each
    // profile holds a selection for the first half of the 20 groups.
    for (int g = 0; g < 10; ++g) {
        selected.emplace_back("Group " + std::to_string(g), "Node " + std::to_string(g));
    }
    profile.selectedMap = Map<std::string, std::string>(std::move(selected));
    profile.providerHeaders = Map<std::string, std::string>{
        {"profile-title", "Subscription " + std::to_string(i)},
        {"subscription-userinfo", "upload=1024; download=2048; total=107374182400; expire=0"},
        {"pumvale-servicename", "Service"},
    };
    // The same four numbers as in the subscription-userinfo header above, in its order: upload,
    // download, total, expire. The total is 100 × 1024³ bytes.
    profile.subscriptionInfo = SubscriptionInfo{1024, 2048, 107374182400, 0};
    return profile;
}

// Names follow a fixed pattern, such as "G3 Node 7" inside "Group 3". The watchers in Built
// rebuild these strings to pick their family members, so the spelling must change in both places
// together.
List<Group> makeGroups() {
    std::vector<Group> groups;
    for (int g = 0; g < kGroups; ++g) {
        std::vector<Proxy> proxies;
        for (int p = 0; p < kProxiesPerGroup; ++p) {
            Proxy proxy;
            proxy.name = "G" + std::to_string(g) + " Node " + std::to_string(p);
            proxy.type = "Vless";
            proxies.push_back(std::move(proxy));
        }
        Group group;
        group.name = "Group " + std::to_string(g);
        group.type = g % 2 == 0 ? GroupType::Selector : GroupType::URLTest;
        // Read before the vector is moved into group.all below; after that move there would be no
        // first proxy to take the name from.
        group.now = proxies.front().name;
        group.hidden = false;
        group.testUrl = "https://cp.example/generate_204";
        group.all = List<Proxy>(std::move(proxies));
        groups.push_back(std::move(group));
    }
    return List<Group>(std::move(groups));
}

// A reading for the whole process, including whatever temporaries are alive at that moment. It has
// meaning here as the difference between two calls, so what is freed or kept between them decides
// the figure.
std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

// The outside of the state, then the state, its container and the watchers.
struct Built {
    Built() {
        // The loop is run until idle before value() reads the result, so start-up has finished
        // before the first heap reading and is not counted as part of the records or the built
        // state.
        async::Future<void> started = state.initApp(0);
        async::runUntilIdle();
        started.value();
        {
            // The records alone, as the data model lays them out.
            const std::size_t start = heapInUse();
            std::vector<Profile> profiles;
            for (int i = 0; i < kProfiles; ++i) {
                profiles.push_back(makeProfile(i));
            }
            List<Group> groups = makeGroups();
            // Taken while both the profiles and the groups are still in scope. They are released
            // at the end of this block, before heapBefore is read, so this trial copy does not
            // count towards the built state.
            heapRecords = heapInUse() - start;
        }
        heapBefore = heapInUse();
        {
            // Starts from the state's own configuration, so the settings other than the profiles
            // and the current id stay as initApp left them.
            Config config = state.config();
            std::vector<Profile> profiles;
            for (int i = 0; i < kProfiles; ++i) {
                profiles.push_back(makeProfile(i));
                // The JSON text is a temporary that is gone after the statement; its length is
                // kept and its memory does not reach heapBuilt. The groups add their text to the
                // same sum below.
                jsonBytes += profiles.back().toJsonText().size();
            }
            config.profiles = List<Profile>(std::move(profiles));
            config.currentProfileId = config.profiles[0].id;
            state.setConfig(std::move(config));
        }
        // The container is handed the address of state, not a state of its own, so state has to
        // outlive it. The navigation catalogue is overridden with an empty value.
        container = std::make_unique<reactive::Container>(
            std::vector<reactive::Override>{globalStateProvider.overrideWithValue(&state),
                                            navigationCatalogueProvider.overrideWithValue({})});
        {
            List<Group> groups = makeGroups();
            for (const Group& group : groups) {
                jsonBytes += group.toJsonText().size();
            }
            container->read(groupsProvider.notifier()).setState(std::move(groups));
        }
        // The watchers are attached before the last reading, so the built figure covers the
        // providers they bring to life as well as the records.
        watchManagersAndScreens();
        heapBuilt = heapInUse();
    }

    template <class P>
    void watch(const P& provider) {
        // The subscription is stored because the watcher lasts as long as it does. The callback
        // captures this, so a Built must not move once it is watching.
        subscriptions.push_back(
            container->listen(provider, [this](const auto&, const auto&) { ++notified; }));
    }

    // What the managers, the home page, the dashboard and the group cards hold.
    void watchManagersAndScreens() {
        saver = std::make_unique<PreferencesSave>(state, clock);
        subscriptions.push_back(saver->listenConfigState(*container));
        watch(needSetupProvider);
        watch(coreStateProvider);
        watch(updateParamsProvider);
        watch(autoSetSystemDnsStateProvider);
        watch(checkIpProvider);
        watch(layoutChangeProvider);
        watch(trayStateProvider);
        watch(proxyStateProvider);
        watch(homeStateProvider);
        watch(dashboardStateProvider);
        watch(startButtonSelectorStateProvider);
        watch(profilesSelectorStateProvider);
        watch(currentGroupsStateProvider);
        watch(hasServerInfoDataProvider);
        watch(hasServiceInfoDataProvider);
        watch(backgroundUrlProvider);
        watch(runTimeProvider);
        watch(trafficsProvider);
        watch(totalTrafficProvider);
        watch(genColorSchemeProvider(theme::Brightness::dark, std::nullopt, false));
        // Four family members per group, 80 watchers in all for the 20 groups, on top of the
        // single providers above.
        for (int g = 0; g < kGroups; ++g) {
            const std::string name = "Group " + std::to_string(g);
            watch(getProxyNameProvider(name));
            watch(getSelectedProxyNameProvider(name));
            watch(getProxyCardStateProvider(name));
            watch(getDelayProvider(name, std::nullopt));
        }
    }

    // Every proxy row's delay badge (a proxy list with all its rows built).
    void watchEveryProxy() {
        // The heap reading doubles as the mark that the rows are already watched. The benchmark
        // library may call a benchmark function several times while it settles on an iteration
        // count, and without this check each call would add another 10,000 watchers.
        if (heapWithProxyRows != 0) {
            return;
        }
        for (int g = 0; g < kGroups; ++g) {
            for (int p = 0; p < kProxiesPerGroup; ++p) {
                watch(getDelayProvider("G" + std::to_string(g) + " Node " + std::to_string(p),
                                       std::nullopt));
            }
        }
        heapWithProxyRows = heapInUse();
    }

    // Declaration order matters from here down, as members are initialised in that order. The time
    // override needs clock, files asks for the current clock after the override is in place,
    // preferences takes secure and print, and state takes preferences, print, clock and texts.
    async::VirtualClock clock;
    async::ScopedTimeOverride time{clock};
    FileLogger files{
        FileLogger::Options{
            [] { return async::Future<std::string>::ready(std::string("/nonexistent")); },
            [] { return false; }},
        async::currentClock()};
    CommonPrint print{files, [](std::string_view) {}};
    SecureProfileUrlStore secure{std::make_shared<bench::NoSecrets>()};
    // A store that did not open: reads give nothing, writes give false.
    Preferences preferences{async::Future<Preferences::StorePtr>::ready(nullptr), secure, print,
                            async::Future<std::string>::ready(std::string("/nonexistent"))};
    AutoText texts;
    GlobalState state{GlobalStateDeps{
        .preferences = preferences,
        .print = print,
        .clock = clock,
        .coreVersion = "1.19.31",
        .packageInfo =
            [] {
                return async::Future<PackageInfo>::ready(PackageInfo{"vostrel", "2.0.0", "1"});
            },
        .corePalette = {},
        .accentColor = {},
        .platformLocale =
            [] {
                return Locale{"en", std::nullopt, std::nullopt};
            },
        .loadLocalizations = [](const Locale&) {},
        .groupTexts = texts,
        .mapError = {},
        .genericErrorMessage = {},
        .showNotifier = {},
    }};
    // Kept below state so that destruction, which runs in reverse, would drop the subscriptions,
    // then the saver, then the container, before the state they refer to.
    std::unique_ptr<reactive::Container> container;
    std::unique_ptr<PreferencesSave> saver;
    std::vector<reactive::Subscription> subscriptions;
    long notified = 0;
    std::size_t jsonBytes = 0;
    std::size_t heapRecords = 0;
    std::size_t heapBefore = 0;
    std::size_t heapBuilt = 0;
    std::size_t heapWithProxyRows = 0;
};

// Made on the first call and shared by all the benchmarks, so what one leaves behind is there for
// the next. It is never deleted, so references to it stay valid until the process ends.
Built& built() {
    static Built* instance = new Built();
    return *instance;
}

// The row watchers are added ahead of the loop, where the timing has not started, so the figure
// covers the updates and not the subscribing.
void toggle(benchmark::State& run, bool everyProxyRow) {
    Built& b = built();
    if (everyProxyRow) {
        b.watchEveryProxy();
    }
    AppSetting& setting = b.container->read(appSettingProvider.notifier());
    for (auto _ : run) {
        // Flipping the flag makes every iteration publish a setting that differs from the one
        // before; writing a fixed value would be a change the first time at most.
        setting.updateState([](AppSettingProps s) {
            s.autoLaunch = !s.autoLaunch;
            return s;
        });
    }
    // Drops what the toggles left scheduled on the virtual clock, outside the timed loop, so it
    // does not pile up from one run to the next.
    b.clock.cancelAll();
}

void BM_SettingsToggle(benchmark::State& run) {
    toggle(run, false);
}
BENCHMARK(BM_SettingsToggle)->Unit(benchmark::kMillisecond);

void BM_TrafficTick(benchmark::State& run) {
    Built& b = built();
    // The three notifiers are looked up once here, which keeps the lookups out of the timed loop.
    RunTime& runTime = b.container->read(runTimeProvider.notifier());
    Traffics& traffics = b.container->read(trafficsProvider.notifier());
    TotalTraffic& total = b.container->read(totalTrafficProvider.notifier());
    std::int64_t tick = 0;
    for (auto _ : run) {
        ++tick;
        // All three values grow with tick, so no update repeats the last one. Tick 3 sets a run
        // time of 6000, adds a sample of 30 and 60, and sets totals of 3000 and 6000.
        runTime.setState(tick * 2000);
        traffics.addTraffic(Traffic::withId(tick, tick * 10, tick * 20));
        total.setState(Traffic::withId(tick, tick * 1000, tick * 2000));
    }
}
BENCHMARK(BM_TrafficTick)->Unit(benchmark::kMillisecond);

// Last: it adds the 10,000 row watchers for good.
void BM_SettingsToggleEveryProxyRow(benchmark::State& run) {
    toggle(run, true);
}
BENCHMARK(BM_SettingsToggleEveryProxyRow)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vostrel

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Building here keeps the set-up out of the first benchmark's time and gives the memory lines
    // below their figures even when a filter leaves benchmarks out.
    vostrel::Built& b = vostrel::built();
    vostrel::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.times();
    // Looks a result up by its benchmark name and prints nothing when that benchmark did not run.
    // The time must be strictly below the target: exactly 0.2 against 0.2 reads as over. The
    // verdict is text alone and does not change the exit code.
    auto line = [&t](const char* what, const char* name, double targetMs) {
        auto found = t.find(name);
        if (found == t.end()) {
            return;
        }
        std::printf("%-58s %9.4f ms   (target: under %g ms) %s\n", what, found->second, targetMs,
                    found->second < targetMs ? "ok" : "OVER TARGET");
    };
    std::printf("\n");
    line("settings toggle to every watcher (200 profiles, 10,000 proxies)", "BM_SettingsToggle",
         0.2);
    line("the same with a delay watcher on every proxy row", "BM_SettingsToggleEveryProxyRow", 0.2);
    line("core traffic tick with the dashboard's watchers", "BM_TrafficTick", 0.05);
    const double state = static_cast<double>(b.heapBuilt - b.heapBefore);
    // When the row benchmark did not run, heapWithProxyRows is still 0 and this unsigned
    // difference wraps round to a huge number; the check further down keeps it from being printed.
    const double rows = static_cast<double>(b.heapWithProxyRows - b.heapBuilt);
    const double json = static_cast<double>(b.jsonBytes);
    // Sizes are in units of 1,000,000 bytes. A state of 3 MB against 2 MB of JSON prints 1.50x and
    // passes; unlike the timings, exactly 2x passes too.
    std::printf("%-58s %9.2f MB vs JSON %.2f MB = %.2fx   (target: at most 2x) %s\n",
                "built state (records, providers, group watchers)", state / 1e6, json / 1e6,
                state / json, state <= 2 * json ? "ok" : "OVER TARGET");
    std::printf("%-58s %9.2f MB   (for comparison)\n", "the same records alone, in vectors",
                static_cast<double>(b.heapRecords) / 1e6);
    if (b.heapWithProxyRows != 0) {
        std::printf("%-58s %9.2f MB   (target: none)\n",
                    "plus a delay watcher on each of 10,000 proxies", rows / 1e6);
    }
    return 0;
}
