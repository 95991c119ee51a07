#pragma once
// A console reporter that also keeps the mean real time of every benchmark it reports, so that a
// benchmark program can end with summary lines that put each figure beside its target.

#include <benchmark/benchmark.h>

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
    // Mean real time per benchmark name, in each benchmark's own time unit.
    const std::map<std::string, double>& times() const { return times_; }

  private:
    std::map<std::string, double> times_;
};

}  // namespace vostrel::bench
