#pragma once
// A Google Benchmark console reporter that also keeps each benchmark's mean real time, and the
// line that prints one figure against another beside its target ratio.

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
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Mean real time per benchmark name, in the benchmark's own time unit.
    const std::map<std::string, double>& times() const { return times_; }

  private:
    std::map<std::string, double> times_;
};

// "<what>  <ours> <unit> vs <theirs> <unit> = <ratio>x   (target: at most <target>x) ok".
inline void printRatio(const std::map<std::string, double>& times, const char* what,
                       const char* ours, const char* theirs, double target, const char* unit) {
    auto a = times.find(ours);
    auto b = times.find(theirs);
    if (a == times.end() || b == times.end() || b->second <= 0)
        return;
    const double ratio = a->second / b->second;
    std::printf("%-44s %8.2f %s vs %8.2f %s = %.2fx   (target: at most %gx) %s\n", what, a->second,
                unit, b->second, unit, ratio, target, ratio <= target ? "ok" : "OVER TARGET");
}

}  // namespace vostrel::bench
