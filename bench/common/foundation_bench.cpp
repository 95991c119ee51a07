// The foundation's two figures, each against its baseline in the same run:
// - the log pipeline (CommonPrint.log -> redaction -> console (to /dev/null) and daily file) for
//   100,000 lines of mixed text with URLs, against writing the same lines, stamped the same way
//   but unredacted, to a file; target: at most 3x.
// - Preferences.saveConfig of 200 profiles whose secrets did not change, against an atomic write
//   of the same stored JSON text; target: at most 1.5x.

#include <benchmark/benchmark.h>
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/common/file_logger.h"
#include "app/common/preferences.h"
#include "app/common/print.h"
#include "app/common/secure_profile_store.h"
#include "app/models/config.h"
#include "bench/bench_summary.h"
#include "bench/counting_secret_store.h"
#include "bench/temp_dir.h"
#include "platform/async/test_loop.h"
#include "platform/services/store/atomic_file.h"
#include "platform/services/store/key_value_store.h"
#include "platform/services/store/secret_store.h"

namespace vostrel {
namespace {

namespace fs = std::filesystem;

// Both log benchmarks walk this many lines per iteration. The label printed in main spells out
// "100,000 lines" by hand, so a change here has to be repeated there.
constexpr int kLines = 100'000;
constexpr int kProfiles = 200;

using vostrel::bench::makeTempDir;

// Built once, on the first call, and returned by reference, so both log benchmarks write identical
// strings. The index picks one of four shapes: 4 gives 4 % 4 = 0, a URL whose token ends in 4, and
// 5 gives 1, a phase line with no URL. Shapes 0 and 3 carry URLs, so half of the lines do.
const std::vector<std::string>& lines() {
    static const std::vector<std::string> made = [] {
        std::vector<std::string> result;
        result.reserve(kLines);
        for (int i = 0; i < kLines; ++i) {
            std::string n = std::to_string(i);
            switch (i % 4) {
                case 0:
                    result.push_back("[core-bridge] GET https://sub.example.com/api/v1/client/" +
                                     std::string("subscribe?token=a1b2c3d4e5f6") + n + " 200");
                    break;
                case 1:
                    result.push_back("[boot] phase " + n +
                                     " ready after 123 ms, waiting for hello");
                    break;
                case 2:
                    result.push_back("[connect] proxy HK " + n +
                                     " | premium relay selected for group Auto (delay 87 ms)");
                    break;
                default:
                    result.push_back("[trace] redirect to https://cdn.example.net/files/" + n +
                                     "/profile.yaml done");
            }
        }
        return result;
    }();
    return made;
}

// Local time to the millisecond, 23 characters for a four-digit year. Seconds and milliseconds
// both come from one clock reading, so they cannot disagree across a second boundary.
std::string timestamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t time = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&time, &tm);
    char text[48];
    // The remainder keeps the part below one second: 1,700,000,000,123 ms since the epoch gives
    // 123.
    int millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    // tm counts years from 1900 and months from 0, hence the two corrections.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return text;
}

// Each iteration logs into a new directory through a new logger, so no run appends to the file of
// an earlier one. Only the logging and the loop work it leaves behind are timed; setup, teardown
// and deletion happen while the timer is paused.
void BM_LogPipeline(benchmark::State& state) {
    std::FILE* devNull = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        state.PauseTiming();
        fs::path dir = makeTempDir();
        {
            FileLogger logger(FileLogger::Options{
                                  [dir] { return async::Future<std::string>::ready(dir.string()); },
                                  [] { return true; }},
                              async::currentClock());
            CommonPrint print(logger, CommonPrint::throttledConsole(devNull));
            state.ResumeTiming();
            for (const auto& line : lines()) {
                print.log(line);
            }
            // Work that logging has left queued on the loop is run before the timer stops, so its
            // cost counts towards the pipeline.
            async::runUntilIdle();
            // Pausing inside the scope keeps the destructors of the printer and the logger out of
            // the figure. The scope then ends before the directory is removed, so neither object
            // outlives its files.
            state.PauseTiming();
        }
        fs::remove_all(dir);
        // The timer has to be running when an iteration ends, because the next one starts by
        // pausing it.
        state.ResumeTiming();
    }
    std::fclose(devNull);
    // Five iterations of 100,000 lines count as 500,000 items, from which the library derives a
    // rate per second.
    state.SetItemsProcessed(state.iterations() * kLines);
}

// The baseline builds each line as "[stamp] [vostrel] text" and writes it through one buffered
// stream, with no redaction and no console.
void BM_UnredactedFileWrite(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        fs::path dir = makeTempDir();
        state.ResumeTiming();
        std::FILE* file = std::fopen((dir / "plain.log").c_str(), "a");
        for (const auto& line : lines()) {
            std::string stamped = timestamp();
            stamped.insert(0, 1, '[');
            stamped += "] [vostrel] ";
            stamped += line;
            stamped += '\n';
            std::fwrite(stamped.data(), 1, stamped.size(), file);
        }
        // Closing flushes the stream's buffer, so it stays inside the timed part.
        std::fclose(file);
        state.PauseTiming();
        fs::remove_all(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}

// Every profile gets its own id, URL token and mirror addresses, so no two share a secret. Profile
// 7 has id 1714559400007, token t7 and mirrors ending in /7.
Config configWithSecrets() {
    std::vector<Profile> profiles;
    for (int i = 0; i < kProfiles; ++i) {
        Profile profile;
        profile.id = std::to_string(1714559400000LL + i);
        profile.label = "Subscription " + std::to_string(i);
        profile.url = "https://sub.example.com/api/v1/client/subscribe?token=t" + std::to_string(i);
        profile.mirrorUrls = List<std::string>{"https://m1.example.net/s/" + std::to_string(i),
                                               "https://m2.example.net/s/" + std::to_string(i)};
        profile.subId = "sub-" + std::to_string(i);
        profile.providerHeaders = {
            {"profile-title", "base64:U3Vic2NyaXB0aW9u"},
            {"subscription-userinfo", "upload=1234567; download=987654321; total=107374182400"},
            {"pumvale-sub-id", "sub-" + std::to_string(i)},
        };
        profiles.push_back(std::move(profile));
    }
    Config config;
    config.profiles = List<Profile>(std::move(profiles));
    return config;
}

using bench::CountingSecretStore;

// One facade over a preference file in a temporary directory and the in-memory secret store,
// primed with one save so that every secret is already stored.
struct SaveFixture {
    // The members below are initialised in declaration order before this body runs: the secret
    // store before its wrapper, the file logger before the printer that uses it. Keep that order
    // when adding members.
    SaveFixture() : dir(makeTempDir()) {
        auto opening = services::openJsonFileStore((dir / "shared_preferences.json").string());
        prefs = std::make_unique<Preferences>(opening, secure, print,
                                              async::Future<std::string>::ready(dir.string()));
        auto primed = prefs->saveConfig(config);
        // The save is driven to completion on the loop before its result is read and the file is
        // opened.
        async::runUntilIdle();
        primed.value();
        std::ifstream in(dir / "shared_preferences.json");
        std::stringstream text;
        text << in.rdbuf();
        // The configuration is stored as a string inside the outer JSON object, so one parse
        // yields the inner text unescaped. A missing "config" key throws here.
        storedText = nlohmann::json::parse(text.str()).at("config").get<std::string>();
    }
    ~SaveFixture() { fs::remove_all(dir); }

    fs::path dir;
    Config config = configWithSecrets();
    std::shared_ptr<CountingSecretStore> memory = std::make_shared<CountingSecretStore>();
    SecureProfileUrlStore secure{memory};
    FileLogger files{
        FileLogger::Options{
            [] { return async::Future<std::string>::ready(std::string("/nonexistent")); },
            [] { return false; }},
        async::currentClock()};
    CommonPrint print{files, [](std::string_view) {}};
    std::unique_ptr<Preferences> prefs;
    std::string storedText;
};

// One fixture serves both save benchmarks. The library may call a benchmark function several times
// while it looks for an iteration count, and the static keeps those calls from priming again.
SaveFixture& saveFixture() {
    static SaveFixture fixture;
    return fixture;
}

void BM_SaveConfigUnchangedSecrets(benchmark::State& state) {
    SaveFixture& fixture = saveFixture();
    // Priming and earlier runs have already raised these counts, so they are subtracted below. A
    // total of 600 before the loop and 600 after it reports 0; the figure covers the whole run,
    // not one iteration.
    int calls = fixture.memory->writes + fixture.memory->reads;
    for (auto _ : state) {
        auto saved = fixture.prefs->saveConfig(fixture.config);
        async::runUntilIdle();
        benchmark::DoNotOptimize(saved.value());
    }
    state.counters["secret_calls"] =
        static_cast<double>(fixture.memory->writes + fixture.memory->reads - calls);
}

void BM_AtomicWriteSameText(benchmark::State& state) {
    SaveFixture& fixture = saveFixture();
    // A separate file in the same directory leaves the preference file alone while writing to the
    // same file system.
    std::string path = (fixture.dir / "baseline.json").string();
    // The store writes the whole file: the configuration text inside its JSON object.
    std::string fileText = nlohmann::json({{"config", fixture.storedText}}).dump();
    for (auto _ : state) {
        services::writeFileAtomically(path, fileText);
    }
}

// The fixed count becomes part of the reported name as "/iterations:5", and MinTime(1.0) adds
// "/min_time:1.000". The lookups in main use these full names, so change both together.
BENCHMARK(BM_LogPipeline)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UnredactedFileWrite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveConfigUnchangedSecrets)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_AtomicWriteSameText)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace vostrel

int main(int argc, char** argv) {
    // Initialize removes the flags it knows from argv; whatever remains is reported and ends the
    // program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    vostrel::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.times();
    std::printf("\n");
    vostrel::bench::printRatio(t, "log pipeline, 100,000 lines (vs unredacted file write)",
                               "BM_LogPipeline/iterations:5", "BM_UnredactedFileWrite/iterations:5",
                               3.0);
    vostrel::bench::printRatio(t, "saveConfig, 200 unchanged profiles (vs atomic write)",
                               "BM_SaveConfigUnchangedSecrets/min_time:1.000",
                               "BM_AtomicWriteSameText/min_time:1.000", 1.5);
    return 0;
}
