// Record readers and writers against nlohmann's own parse and dump of the same text, side by side
// in one run: the core's group report with 10,000 proxies and a stored configuration with 200
// profiles. Target: reading (parse + record reader) and writing (record writer + dump) take at
// most twice nlohmann's parse, respectively dump, of the same text.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/models/config.h"
#include "app/models/core_reports.h"
#include "app/models/record.h"
#include "app/models/value_json.h"
#include "bench/bench_summary.h"

namespace vostrel {
namespace {

// Together these give proxy indices 0 to 9999. The summary in main prints the same constants, so
// it follows any change here.
constexpr int kGroups = 10;
constexpr int kProxiesPerGroup = 1000;
constexpr int kProfiles = 200;

// The index picks the prefix by its remainder and is also part of the name, which keeps names
// distinct: 10 % 8 is 2, so proxyName(10) is "SG 10 | premium relay".
std::string proxyName(int i) {
    static const char* const kCountries[] = {"HK", "JP", "SG", "US", "DE", "NL", "GB", "FR"};
    return std::string(kCountries[i % 8]) + " " + std::to_string(i) + " | premium relay";
}

// Builds the report from indices alone, with nothing random, so every run measures the same data.
List<Group> makeGroupReport() {
    std::vector<Group> groups;
    for (int g = 0; g < kGroups; ++g) {
        std::vector<Proxy> proxies;
        for (int p = 0; p < kProxiesPerGroup; ++p) {
            // A running index over all groups, so no proxy name repeats between them: group 3,
            // position 5 gives 3005.
            int i = g * kProxiesPerGroup + p;
            Proxy proxy{.name = proxyName(i), .type = i % 3 == 0 ? "Vless" : "Trojan"};
            // Only every fourth proxy gets this field and every second one a description, so the
            // records mix set and unset fields. The name refers to the next proxy, which is in the
            // same group because the highest multiple of 4 within a group is at position 996.
            if (i % 4 == 0)
                proxy.now = proxyName(i + 1);
            if (i % 2 == 0)
                proxy.serverDescription = "node-" + std::to_string(i) + ".example.net";
            proxies.push_back(std::move(proxy));
        }
        // Only group 0 is a Selector. Each group's current choice is its own first proxy: for
        // group 2 that is index 2000, "HK 2000 | premium relay".
        Group group{.type = g == 0 ? GroupType::Selector : GroupType::URLTest,
                    .all = List<Proxy>(std::move(proxies)),
                    .now = proxyName(g * kProxiesPerGroup),
                    .fixed = "",
                    .hidden = false,
                    .testUrl = "https://connectivity.example.net/generate_204",
                    .icon = "",
                    .name = "Group " + std::to_string(g)};
        groups.push_back(std::move(group));
    }
    return List<Group>(std::move(groups));
}

Config makeConfig() {
    std::vector<Profile> profiles;
    for (int i = 0; i < kProfiles; ++i) {
        Profile profile{};
        // Ids are consecutive numbers written as text, so each profile has its own, from
        // 1714559400000 to 1714559400199.
        profile.id = std::to_string(1714559400000LL + i);
        profile.label = "Subscription " + std::to_string(i);
        profile.url = "";
        profile.lastUpdateDate = DateTime::fromComponents(false, 2024, 5, 1, 12, 30, 0, 250, 417);
        profile.autoUpdateDuration = std::chrono::hours(24);
        profile.subscriptionInfo = SubscriptionInfo{
            .upload = 1234567, .download = 987654321, .total = 107374182400, .expire = 1735689600};
        std::vector<std::pair<std::string, std::string>> selected;
        for (int g = 0; g < 8; ++g) {
            // Eight indices are set aside per profile, so no two profiles select the same name:
            // profile 2, group 3 gives 19, "US 19 | premium relay". The highest is 199 * 8 + 7 =
            // 1599.
            selected.emplace_back("Group " + std::to_string(g), proxyName(i * 8 + g));
        }
        profile.selectedMap = Map<std::string, std::string>(std::move(selected));
        profile.unfoldSet = {"Group 0", "Group 3"};
        profile.providerHeaders = {
            {"profile-title", "base64:U3Vic2NyaXB0aW9u"},
            {"subscription-userinfo", "upload=1234567; download=987654321; total=107374182400"},
            {"profile-update-interval", "24"},
            {"content-disposition", "attachment; filename=profile.yaml"},
        };
        profile.mirrorUrls = {};
        // Profiles 0, 3, 6 and so on up to 198 are smart, 67 of the 200; the rest are standard.
        profile.workMode = i % 3 == 0 ? WorkMode::smart : WorkMode::standard;
        profiles.push_back(std::move(profile));
    }
    Config config{};
    config.profiles = List<Profile>(std::move(profiles));
    // Equals the id given to profile 0 above, so the current profile is one that exists in the
    // list. Changing the base number there means changing it here.
    config.currentProfileId = std::to_string(1714559400000LL);
    return config;
}

// Built once on first use and kept until the process ends. The write benchmark and the text below
// both start from this one object.
const List<Group>& groupReport() {
    static const List<Group> report = makeGroupReport();
    return report;
}
// The text comes from the record writer itself, so the reader is given the fields this program
// writes, and both read benchmarks parse identical bytes.
const std::string& groupReportText() {
    static const std::string text = writeValue(groupReport()).dump();
    return text;
}
const Config& config() {
    static const Config value = makeConfig();
    return value;
}
const std::string& configText() {
    static const std::string text = config().toJson().dump();
    return text;
}

void BM_GroupReport_NlohmannParse(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(Json::parse(groupReportText()));
    // Iterations times text size lets the library report bytes per second. The record reader sets
    // the same figure, so the two throughputs can be compared directly.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(groupReportText().size()));
}
void BM_GroupReport_RecordRead(benchmark::State& state) {
    for (auto _ : state) {
        // Parses anew in each iteration, so the time is the baseline's parse plus the record
        // reader. If parsing takes 40 ms and this takes 70 ms, the ratio is 1.75x and the records
        // account for 30 ms.
        benchmark::DoNotOptimize(readValue<List<Group>>(Json::parse(groupReportText())));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(groupReportText().size()));
}
void BM_GroupReport_NlohmannDump(benchmark::State& state) {
    // Parsed once before the loop, so only dump is timed.
    const Json parsed = Json::parse(groupReportText());
    for (auto _ : state)
        benchmark::DoNotOptimize(parsed.dump());
}
void BM_GroupReport_RecordWrite(benchmark::State& state) {
    // Starts from the records rather than from a ready Json value, so turning them into text is
    // counted in full against the plain dump.
    for (auto _ : state)
        benchmark::DoNotOptimize(toJsonText(groupReport()));
}
void BM_Config_NlohmannParse(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(Json::parse(configText()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(configText().size()));
}
void BM_Config_RecordRead(benchmark::State& state) {
    // Same pairing as for the group report, with the parse inside the timed expression, but
    // through Config's own fromJson.
    for (auto _ : state)
        benchmark::DoNotOptimize(Config::fromJson(Json::parse(configText())));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(configText().size()));
}
void BM_Config_NlohmannDump(benchmark::State& state) {
    const Json parsed = Json::parse(configText());
    for (auto _ : state)
        benchmark::DoNotOptimize(parsed.dump());
}
void BM_Config_RecordWrite(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(config().toJsonText());
}

// The library names each benchmark after its function, and main looks the results up by those
// names as strings. The compiler does not check them, so a rename must be made in both places.
BENCHMARK(BM_GroupReport_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupReport_RecordRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupReport_NlohmannDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupReport_RecordWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Config_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Config_RecordRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Config_NlohmannDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Config_RecordWrite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vostrel

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    vostrel::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.times();
    // Asking for the text sizes builds the data if a filter skipped the benchmarks that use it, so
    // this line is complete for any selection.
    std::printf(
        "\ngroup report: %d groups, %d proxies, %zu bytes; config: %d profiles, %zu bytes\n",
        vostrel::kGroups, vostrel::kGroups * vostrel::kProxiesPerGroup,
        vostrel::groupReportText().size(), vostrel::kProfiles, vostrel::configText().size());
    // The measured benchmark comes first, its nlohmann baseline second, then the largest ratio the
    // target allows. Swapping the names would invert the ratio.
    vostrel::bench::printRatio(t, "group report read (parse + records)",
                               "BM_GroupReport_RecordRead", "BM_GroupReport_NlohmannParse", 2.0);
    vostrel::bench::printRatio(t, "group report write (records to text)",
                               "BM_GroupReport_RecordWrite", "BM_GroupReport_NlohmannDump", 2.0);
    vostrel::bench::printRatio(t, "config read (parse + records)", "BM_Config_RecordRead",
                               "BM_Config_NlohmannParse", 2.0);
    vostrel::bench::printRatio(t, "config write (records to text)", "BM_Config_RecordWrite",
                               "BM_Config_NlohmannDump", 2.0);
    benchmark::Shutdown();
    return 0;
}
