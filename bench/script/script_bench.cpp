// The override script's whole path on a 10,000-proxy configuration: start the vostrel-script
// helper, hand it the configuration and a trivial script, evaluate, and read and parse its answer;
// against serialising that configuration to JSON and parsing it back once with nlohmann. Target:
// within 3x of the reference.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/services/helper_script_evaluator.h"
#include "bench/bench_summary.h"
#include "platform/async/test_loop.h"

namespace vostrel {
namespace {

using Json = nlohmann::ordered_json;

const Json& largeProfile() {
    static const Json tree = [] {
        std::ifstream file(VOSTREL_LARGE_PROFILE);
        std::stringstream content;
        content << file.rdbuf();
        return Json::parse(content.str());
    }();
    return tree;
}

constexpr const char* kTrivialScript =
    "function main(config) {\n  config['log-level'] = 'info';\n  return config;\n}\n";

// CPU time of the reaped children (the helpers), in milliseconds.
double childCpuMs() {
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_Script_HelperEvaluate(benchmark::State& state) {
    HelperScriptEvaluator evaluator(
        HelperScriptEvaluatorOptions{.helperPath = VOSTREL_SCRIPT_HELPER});
    const double childStart = childCpuMs();
    for (auto _ : state) {
        state.PauseTiming();  // the copy stands for the assembled map the evaluation is handed
        Json input = largeProfile();
        state.ResumeTiming();
        auto future = evaluator.evaluate(kTrivialScript, std::move(input));
        async::runUntilCompleted(future);
        // Taken, as the client's assembly takes it: a copy here would be the harness's, not the
        // path's.
        Json answer = std::move(future).takeValue();
        if (answer["proxies"].size() != largeProfile()["proxies"].size()) {
            state.SkipWithError("the script's answer lost proxies");
            break;
        }
        benchmark::DoNotOptimize(answer);
    }
    state.counters["helper_cpu_ms"] =
        benchmark::Counter(childCpuMs() - childStart, benchmark::Counter::kAvgIterations);
}

void BM_Script_NlohmannDumpAndParse(benchmark::State& state) {
    for (auto _ : state) {
        std::string text = largeProfile().dump();
        Json tree = Json::parse(text);
        benchmark::DoNotOptimize(tree);
    }
}

BENCHMARK(BM_Script_HelperEvaluate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Script_NlohmannDumpAndParse)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vostrel

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    vostrel::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nconfiguration: %zu proxies, %zu bytes of JSON\n",
                vostrel::largeProfile()["proxies"].size(), vostrel::largeProfile().dump().size());
    vostrel::bench::printRatio(reporter.times(), "override script path (vs one dump and parse)",
                               "BM_Script_HelperEvaluate/real_time",
                               "BM_Script_NlohmannDumpAndParse/real_time", 3.0);
    benchmark::Shutdown();
    return 0;
}
