#pragma once
// The summary line of a benchmark program: each figure beside its baseline of the same run and
// its target. SummaryReporter passes every run on to the console and keeps the mean real time
// and the user counters per benchmark; printRatio prints "ours vs baseline = ratio (target)
// ok|OVER TARGET", of two benchmarks' times or of two counters of one benchmark. Header only.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vostrel::bench {

class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
                counters_[run.benchmark_name()] = run.counters;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& times() const { return times_; }
    const std::map<std::string, benchmark::UserCounters>& counters() const { return counters_; }

  private:
    std::map<std::string, double> times_;
    std::map<std::string, benchmark::UserCounters> counters_;
};

// A target of 0 or less prints the ratio alone.
inline void printRatioLine(const char* what, double ours, double baseline, const char* unit,
                           double target) {
    const double ratio = ours / baseline;
    if (target <= 0) {
        std::printf("%-52s %9.3f %s vs %9.3f %s = %.2fx   (no target)\n", what, ours, unit,
                    baseline, unit, ratio);
        return;
    }
    std::printf("%-52s %9.3f %s vs %9.3f %s = %.2fx   (target: at most %gx) %s\n", what, ours, unit,
                baseline, unit, ratio, target, ratio <= target ? "ok" : "OVER TARGET");
}

// Two benchmarks' mean times (in the unit they ran in, milliseconds here). Nothing when either
// did not run.
inline void printRatio(const std::map<std::string, double>& times, const char* what,
                       const char* ours, const char* baseline, double target) {
    auto a = times.find(ours);
    auto b = times.find(baseline);
    if (a == times.end() || b == times.end() || b->second <= 0) {
        return;
    }
    printRatioLine(what, a->second, b->second, "ms", target);
}

// Two counters in microseconds of one benchmark, measured side by side in the same iterations.
// Nothing when the benchmark did not run or lacks either counter.
inline void printRatio(const std::map<std::string, benchmark::UserCounters>& counters,
                       const char* what, const char* benchmarkName, const char* ours,
                       const char* baseline, double target) {
    auto run = counters.find(benchmarkName);
    if (run == counters.end()) {
        return;
    }
    auto a = run->second.find(ours);
    auto b = run->second.find(baseline);
    if (a == run->second.end() || b == run->second.end() || b->second.value <= 0) {
        return;
    }
    printRatioLine(what, a->second.value, b->second.value, "us", target);
}

}  // namespace vostrel::bench
