// The runtime configuration assembly on a provider-sized profile: the 10,000-proxy profile as the
// core's parse gives it, with the user's overrides (network and DNS override, hosts, added rules,
// full tunnel) and the country work mode, against one libfyaml parse of that profile's text in
// the same run. Target: within 2x of the parse.

#include <benchmark/benchmark.h>
#include <libfyaml.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/models/json.h"
#include "app/state/runtime_config.h"
#include "bench/bench_summary.h"

namespace vostrel {
namespace {

const std::string& largeProfileText() {
    static const std::string text = [] {
        std::ifstream file(VOSTREL_LARGE_PROFILE);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }();
    return text;
}

const Json& largeProfile() {
    static const Json tree = Json::parse(largeProfileText());
    return tree;
}

RuntimeConfigInputs overriddenInputs() {
    RuntimeConfigInputs inputs;
    inputs.secret = apiSecret();
    inputs.overrideNetworkSettings = true;
    inputs.overrideDns = true;
    inputs.openLogs = true;
    inputs.patch.hosts = Map<std::string, std::string>{{"router.lan", "192.168.1.1, 192.168.1.2"},
                                                       {"nas.lan", "192.168.1.10"}};
    inputs.profile.id = "1700000000000";
    inputs.profile.workMode = WorkMode::country;
    // The flag of the generator's first country block (U+1F1E6 U+1F1EA).
    inputs.profile.staticCountry = "\xF0\x9F\x87\xA6\xF0\x9F\x87\xAA";
    inputs.profile.fullTunnel = true;
    inputs.profile.overrideData.enable = true;
    inputs.profile.overrideData.rule.addedRules =
        List<Rule>{Rule{"1", "DOMAIN-SUFFIX,corp.example,DIRECT"}, Rule{"2", "GEOIP,LAN,DIRECT"}};
    return inputs;
}

void BM_LargeProfile_LibfyamlParse(benchmark::State& state) {
    const std::string& text = largeProfileText();
    fy_parse_cfg cfg{};
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_DEFAULT_VERSION_1_2);
    for (auto _ : state) {
        fy_document* doc = fy_document_build_from_string(&cfg, text.data(), text.size());
        benchmark::DoNotOptimize(doc);
        fy_document_destroy(doc);
    }
}

void BM_LargeProfile_AssembleCountry(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();  // the copy stands for the tree the core's parse hands over
        RuntimeConfigInputs inputs = overriddenInputs();
        inputs.profileConfig = largeProfile();
        state.ResumeTiming();
        Json out = assembleRuntimeConfig(std::move(inputs));
        benchmark::DoNotOptimize(out);
        state.PauseTiming();
        out = Json();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_LargeProfile_LibfyamlParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeProfile_AssembleCountry)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vostrel

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vostrel::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    vostrel::bench::printRatio(
        reporter.times(), "runtime configuration assembly (vs one libfyaml parse)",
        "BM_LargeProfile_AssembleCountry", "BM_LargeProfile_LibfyamlParse", 2.0);
    benchmark::Shutdown();
    return 0;
}
