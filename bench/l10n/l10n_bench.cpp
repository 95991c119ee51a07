// Message lookup against a plain hash map, in one run. Figures: the first use of a language
// (building its table), a lookup by accessor and a lookup by key string, each beside a
// std::unordered_map lookup of the same keys giving the same texts. Target: a lookup by accessor
// within 2x of the map lookup.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/l10n/intl/messages_all.h"
#include "app/l10n/l10n.h"
#include "bench/bench_summary.h"

namespace vostrel {
namespace {

using Accessor = std::string (AppLocalizations::*)() const;

// Texts the client shows on every run and in its settings, short and long.
constexpr std::array<std::pair<Accessor, std::string_view>, 16> kKeys = {{
    {&AppLocalizations::start, "start"},
    {&AppLocalizations::stop, "stop"},
    {&AppLocalizations::show, "show"},
    {&AppLocalizations::exit, "exit"},
    {&AppLocalizations::autoLaunch, "autoLaunch"},
    {&AppLocalizations::cabinet, "cabinet"},
    {&AppLocalizations::tools, "tools"},
    {&AppLocalizations::errorTitle, "errorTitle"},
    {&AppLocalizations::genericErrorMessage, "genericErrorMessage"},
    {&AppLocalizations::running, "running"},
    {&AppLocalizations::stopped, "stopped"},
    {&AppLocalizations::smartAuto, "smartAuto"},
    {&AppLocalizations::disclaimerDesc, "disclaimerDesc"},
    {&AppLocalizations::settingsSendDeviceDataSubtitle, "settingsSendDeviceDataSubtitle"},
    {&AppLocalizations::vpnDisclosureTitle, "vpnDisclosureTitle"},
    {&AppLocalizations::allowLanDesc, "allowLanDesc"},
}};

// Loads the texts on the first call and returns the same object from then on. The three lookup
// benchmarks call it before their timed loops, so the load is not counted and all of them read the
// same texts.
const AppLocalizations& japanese() {
    static const AppLocalizations texts = AppLocalizations::load(Locale{"ja", std::nullopt, "JP"});
    return texts;
}

// Calls a language's table builder directly, without going through load, so each iteration pays
// for building a table and destroying the result.
void BM_BuildTable(benchmark::State& state) {
    using Build = intl::MessageLookup (*)();
    constexpr std::array<Build, 4> kBuilds = {
        &intl::messages_en::_notInlinedMessages, &intl::messages_ja::_notInlinedMessages,
        &intl::messages_ru::_notInlinedMessages, &intl::messages_zh_CN::_notInlinedMessages};
    // The argument is an unchecked index into kBuilds: 0 is en, 1 ja, 2 ru, 3 zh_CN. The range at
    // the registration below must change together with the array.
    const Build build = kBuilds[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        benchmark::DoNotOptimize(build());
    }
}

void BM_LookupByAccessor(benchmark::State& state) {
    const AppLocalizations& texts = japanese();
    std::size_t i = 0;
    for (auto _ : state) {
        // Calls through a pointer to member, so the timing covers the indirect call and the
        // std::string the accessor returns by value.
        benchmark::DoNotOptimize((texts.*kKeys[i].first)());
        // Steps through the keys in order and wraps from 15 back to 0, so short and long texts
        // weigh equally over many iterations.
        i = (i + 1) % kKeys.size();
    }
}

void BM_LookupByKeyString(benchmark::State& state) {
    const AppLocalizations& texts = japanese();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(texts.byKey(kKeys[i].second));
        i = (i + 1) % kKeys.size();
    }
}

// The baseline: its map is filled from the accessors themselves, so it returns exactly the texts
// the other lookups are compared on.
void BM_UnorderedMapLookup(benchmark::State& state) {
    const AppLocalizations& texts = japanese();
    std::unordered_map<std::string, std::string> map;
    std::vector<std::string> names;
    for (const auto& [accessor, name] : kKeys) {
        map.emplace(name, (texts.*accessor)());
        // Keys are turned into std::string before the loop, because find on this map needs one and
        // building it there would add to the baseline.
        names.emplace_back(name);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        // Copies the text on purpose, to match the accessors' return by value. The iterator is
        // dereferenced unchecked because names and map are filled from the same keys.
        std::string text = map.find(names[i])->second;
        benchmark::DoNotOptimize(text);
        i = (i + 1) % names.size();
    }
}

BENCHMARK(BM_BuildTable)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupByAccessor);
BENCHMARK(BM_LookupByKeyString);
BENCHMARK(BM_UnorderedMapLookup);

// The very first use of each language in this process: its table is built and registered.
void printFirstUses() {
    for (const auto& [language, country] : std::array<std::pair<const char*, const char*>, 4>{
             {{"en", nullptr}, {"ja", nullptr}, {"ru", nullptr}, {"zh", "CN"}}}) {
        auto begin = std::chrono::steady_clock::now();
        // A null country has to become nullopt here, since a std::string cannot be built from a
        // null pointer.
        auto texts = AppLocalizations::load(Locale{
            language, std::nullopt, country ? std::optional<std::string>(country) : std::nullopt});
        // The lookup sits inside the timed span, before the clock is read again, so work put off
        // until a text is first asked for is counted too.
        benchmark::DoNotOptimize(texts.tools());
        std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - begin;
        std::printf(
            "first use of %-3s (load + build + one lookup) %8.1f us   (target: none; "
            "loads never wait)\n",
            language, took.count());
    }
}

}  // namespace
}  // namespace vostrel

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Must run before the benchmarks: they load Japanese and look texts up, after which these
    // would no longer be first uses.
    vostrel::printFirstUses();
    vostrel::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.times();
    auto accessor = t.find("BM_LookupByAccessor");
    auto byKey = t.find("BM_LookupByKeyString");
    auto map = t.find("BM_UnorderedMapLookup");
    // A benchmark filter on the command line can leave a name out, so the ratios are printed only
    // when all three ran and the divisor is above zero.
    if (accessor != t.end() && byKey != t.end() && map != t.end() && map->second > 0) {
        // For example, 60 ns by accessor against 40 ns for the map gives 1.50x, which is ok. Going
        // over the target changes only the printed word, not the exit code.
        double ratio = accessor->second / map->second;
        std::printf(
            "\nlookup by accessor   %7.1f ns vs unordered_map %7.1f ns = %.2fx   "
            "(target: at most 2x) %s\n",
            accessor->second, map->second, ratio, ratio <= 2.0 ? "ok" : "OVER TARGET");
        std::printf(
            "lookup by key string %7.1f ns vs unordered_map %7.1f ns = %.2fx   "
            "(target: none)\n",
            byKey->second, map->second, byKey->second / map->second);
    }
    return 0;
}
