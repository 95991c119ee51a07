#pragma once
// The summary line of a benchmark program: each figure beside its baseline of the same run and
// its target. SummaryReporter passes every run on to the console and keeps the mean real time
// per benchmark; printRatio prints "ours vs baseline = ratio (target) ok|OVER TARGET". Header
// only.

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
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& times() const { return times_; }

  private:
    std::map<std::string, double> times_;
};

// Nothing when either benchmark did not run; a target of 0 or less prints the ratio alone.
inline void printRatio(const std::map<std::string, double>& times, const char* what,
                       const char* ours, const char* baseline, double target) {
    auto a = times.find(ours);
    auto b = times.find(baseline);
    if (a == times.end() || b == times.end() || b->second <= 0) {
        return;
    }
    double ratio = a->second / b->second;
    if (target <= 0) {
        std::printf("%-52s %9.3f ms vs %9.3f ms = %.2fx   (no target)\n", what, a->second,
                    b->second, ratio);
        return;
    }
    std::printf("%-52s %9.3f ms vs %9.3f ms = %.2fx   (target: at most %gx) %s\n", what, a->second,
                b->second, ratio, target, ratio <= target ? "ok" : "OVER TARGET");
}

}  // namespace vostrel::bench
