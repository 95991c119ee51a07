// The subscription rules on provider-sized input, each beside a reference measured in the same
// run: the whole work-mode patch on a 10,000-proxy profile against one nlohmann parse of that
// profile as JSON, and the share-link conversion of 10,000 links against one libfyaml parse of the
// YAML it produces. Target for both: within 1x of the reference.

#include <benchmark/benchmark.h>
#include <libfyaml.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "app/common/share_link_profile.h"
#include "app/common/work_mode_patch.h"
#include "app/enum/enum.h"
#include "app/models/json.h"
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

Json wholePatch(Json tree, WorkMode mode, const std::optional<std::string>& country) {
    auto [pruned, removals] = pruneDanglingGroupMembers(std::move(tree));
    auto [demoted, names] = demoteSmartGroups(std::move(pruned));
    Json tunneled = applyFullTunnel(std::move(demoted));
    return applyWorkModePatch(std::move(tunneled), country, mode);
}

void BM_LargeProfile_NlohmannParse(benchmark::State& state) {
    for (auto _ : state) {
        Json tree = Json::parse(largeProfileText());
        benchmark::DoNotOptimize(tree);
        state.PauseTiming();  // freeing is left out here as in the patch figure
        tree = Json();
        state.ResumeTiming();
    }
}

void patchBenchmark(benchmark::State& state, WorkMode mode, std::optional<std::string> country) {
    for (auto _ : state) {
        state.PauseTiming();  // the copy stands for the assembled tree the patch is handed
        Json input = largeProfile();
        state.ResumeTiming();
        Json out = wholePatch(std::move(input), mode, country);
        benchmark::DoNotOptimize(out);
        state.PauseTiming();
        out = Json();
        state.ResumeTiming();
    }
}

void BM_LargeProfile_PatchSmart(benchmark::State& state) {
    patchBenchmark(state, WorkMode::smart, std::nullopt);
}

void BM_LargeProfile_PatchCountry(benchmark::State& state) {
    // The flag of the generator's first country block (U+1F1E6 U+1F1EA).
    patchBenchmark(state, WorkMode::country, std::string("\xF0\x9F\x87\xA6\xF0\x9F\x87\xAA"));
}

const std::string& shareLinkBody() {
    static const std::string body = [] {
        std::string text;
        for (int i = 0; i < 10000; ++i) {
            text += "vless://0d9f6a4e-2222-4000-8000-" + std::to_string(100000000000 + i) + "@n" +
                    std::to_string(i) +
                    ".example.net:443?type=ws&security=reality&pbk=" + std::string(43, 'Q') +
                    "&sid=ab12&fp=chrome&sni=cdn.example.net&path=%2Fws%3Fed%3D2048"
                    "#%F0%9F%87%A9%F0%9F%87%AA%20Node%20" +
                    std::to_string(i) + "\n";
        }
        return text;
    }();
    return body;
}

const std::string& convertedYaml() {
    static const std::string yaml = *convertShareLinkSubscriptionToMihomo(shareLinkBody());
    return yaml;
}

void BM_ShareLinks_Convert(benchmark::State& state) {
    for (auto _ : state) {
        auto yaml = convertShareLinkSubscriptionToMihomo(shareLinkBody());
        benchmark::DoNotOptimize(yaml);
    }
}

void BM_ShareLinks_LibfyamlParse(benchmark::State& state) {
    const std::string& yaml = convertedYaml();
    fy_parse_cfg cfg{};
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_DEFAULT_VERSION_1_2);
    for (auto _ : state) {
        fy_document* doc = fy_document_build_from_string(&cfg, yaml.data(), yaml.size());
        benchmark::DoNotOptimize(doc);
        fy_document_destroy(doc);
    }
}

// The client's own acceptance check of a downloaded body (its share of an import before the
// core's validation), on the 10,000-proxy YAML; beside BM_ShareLinks_LibfyamlParse.
void BM_SubscriptionBody_Check(benchmark::State& state) {
    const std::string& yaml = convertedYaml();
    for (auto _ : state) {
        auto reason = subscriptionBodyRejectReason(yaml);
        benchmark::DoNotOptimize(reason);
    }
}

BENCHMARK(BM_LargeProfile_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeProfile_PatchSmart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeProfile_PatchCountry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShareLinks_Convert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShareLinks_LibfyamlParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubscriptionBody_Check)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vostrel

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    vostrel::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.times();
    std::printf(
        "\nprofile: %zu proxies, %zu bytes of JSON; share links: 10000, %zu bytes of YAML\n",
        vostrel::largeProfile()["proxies"].size(), vostrel::largeProfileText().size(),
        vostrel::convertedYaml().size());
    vostrel::bench::printRatio(t, "work-mode patch, smart (vs one JSON parse)",
                               "BM_LargeProfile_PatchSmart", "BM_LargeProfile_NlohmannParse", 1.0);
    vostrel::bench::printRatio(t, "work-mode patch, country (vs one JSON parse)",
                               "BM_LargeProfile_PatchCountry", "BM_LargeProfile_NlohmannParse",
                               1.0);
    vostrel::bench::printRatio(t, "share-link conversion (vs one libfyaml parse)",
                               "BM_ShareLinks_Convert", "BM_ShareLinks_LibfyamlParse", 1.0);
    benchmark::Shutdown();
    return 0;
}
