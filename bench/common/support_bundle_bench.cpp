// The support bundle over a day of full log files (three files of 10 MiB each) against reading
// those files once.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "app/common/support_bundle.h"
#include "app/models/date_time.h"
#include "bench/bench_summary.h"
#include "bench/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 3;
// 10 * 1024 * 1024 is 10,485,760 bytes per file. The label in main repeats both numbers by hand.
constexpr std::size_t kFileBytes = 10 * 1024 * 1024;

struct DayOfLogs {
    fs::path dir = vostrel::bench::makeTempDir();
    std::vector<fs::path> files;

    // Names carry today's local date, and only later files get a number: vostrel_<date>.log, then
    // _1 and _2.
    DayOfLogs() {
        std::time_t now = std::time(nullptr);
        std::tm fields{};
        localtime_r(&now, &fields);
        char date[16];
        std::strftime(date, sizeof date, "%Y-%m-%d", &fields);
        std::string line =
            "12:00:00.000 [vostrel] [connect] fetch https://sub.example.com/api/v1/x?token=abc "
            "took 120 ms\n";
        for (int i = 0; i < kFiles; ++i) {
            std::string name = std::string("vostrel_") + date +
                               (i == 0 ? std::string() : "_" + std::to_string(i)) + ".log";
            files.push_back(dir / name);
            std::ofstream out(files.back(), std::ios::binary);
            // Lines are written whole, so a file ends slightly over the limit: 111,551 lines of 94
            // bytes make 10,485,794.
            for (std::size_t written = 0; written < kFileBytes; written += line.size()) {
                out << line;
            }
        }
    }
    ~DayOfLogs() {
        // The error_code overload reports a failed removal here instead of throwing out of a
        // destructor.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

// Both benchmarks share this one set of files, which is deleted at program exit.
DayOfLogs& logs() {
    static DayOfLogs day;
    return day;
}

void BM_ReadFilesOnce(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t total = 0;
        for (const auto& path : logs().files) {
            std::ifstream in(path, std::ios::binary);
            std::string bytes(fs::file_size(path), '\0');
            // The byte counts actually read are summed and passed to DoNotOptimize, so the
            // compiler cannot drop the work.
            in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            total += static_cast<std::size_t>(in.gcount());
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ReadFilesOnce)->Unit(benchmark::kMillisecond);

// The builder and the 500 in-app lines are prepared outside the loop; each iteration times one
// complete build.
void BM_SupportBundle(benchmark::State& state) {
    vostrel::SupportBundleBuilder builder(logs().dir.string());
    std::vector<std::string> inApp(500, "12:00:00 [INFO] in-app line");
    for (auto _ : state) {
        auto bundle = builder.build("1.0.0+1", inApp, "ready");
        benchmark::DoNotOptimize(bundle);
    }
}
BENCHMARK(BM_SupportBundle)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vostrel::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.times();
    // These registrations set no iteration count or minimum time, so the names carry no suffix.
    vostrel::bench::printRatio(t, "support bundle, 3 x 10 MiB of today's logs (vs reading once)",
                               "BM_SupportBundle", "BM_ReadFilesOnce", 2.0);
    benchmark::Shutdown();
    return 0;
}
