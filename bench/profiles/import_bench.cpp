// Import of a 10,000-proxy subscription, each figure beside its target:
// - the import (download from a loopback provider, the stand-in core's validation, the write
//   through a temporary file) against curl downloading the same body plus one libfyaml parse of
//   it, in the same run: at most 2x;
// - the peak resident memory of the client process during the import: at most 3x the body above
//   the idle process (just before the import, with the core ready).
//
// The provider is a thread of this process writing from one buffer; each import runs in a child
// process of its own (with its own core), so its peak resident memory is its own. Five
// alternating rounds; the target is judged on the best round of each (the machine is shared) and
// the medians are printed beside it.
//
// Usage: bench_profile_import                       (parent: prints the figures)
//        bench_profile_import --child URL CORE       (one import; prints "seconds rss_kb hwm_kb")

#include <arpa/inet.h>
#include <libfyaml.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/clash/clash_core.h"
#include "app/clash/clash_message.h"
#include "app/clash/clash_service.h"
#include "app/common/file_logger.h"
#include "app/common/http.h"
#include "app/common/preferences.h"
#include "app/common/print.h"
#include "app/common/request.h"
#include "app/common/secure_profile_store.h"
#include "app/controller/controller_profile_ports.h"
#include "app/services/profile_extension.h"
#include "bench/counting_secret_store.h"
#include "bench/loopback_provider.h"
#include "platform/services/store/key_value_store.h"
#include "platform/services/store/secret_store.h"

namespace {

using namespace std::chrono_literals;
using vostrel::async::Future;
using vostrel::bench::largeSubscription;
using vostrel::bench::Provider;

constexpr int kRounds = 5;

long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stol(line.substr(std::strlen(field)));
        }
    }
    return -1;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

template <class T>
void wait(const Future<T>& future) {
    GMainContext* context = g_main_context_default();
    while (!future.isCompleted()) {
        g_main_context_iteration(context, TRUE);
    }
}

// One import in this process: core booted and ready, a small warm-up import, then the measured
// one.
int child(const std::string& url, const std::string& corePath) {
    using namespace vostrel;
    char pattern[] = "/tmp/vostrel-import-bench-XXXXXX";
    const std::string home = ::mkdtemp(pattern);
    ClashMessage hub([](std::string_view) {});
    ClashServiceOptions options;
    options.corePath = corePath;
    options.homeDirPath = [home] { return Future<std::string>::ready(home); };
    options.log = [](std::string_view) {};
    options.socketPath = home + "/bridge.sock";
    options.hub = &hub;
    ClashService service(std::move(options));
    ClashCore::Options coreOptions;
    coreOptions.homeDirPath = [home] { return Future<std::string>::ready(home); };
    coreOptions.log = [](std::string_view) {};
    ClashCore core(service, std::move(coreOptions));
    CoreProfileOps profileCore([&core]() -> CoreApi& { return core; });
    auto ready = core.ensureCoreReady(60s);
    wait(ready);
    if (ready.hasError()) {
        std::printf("core did not start\n");
        return 1;
    }

    auto hook = std::make_shared<VostrelHttpOverrides>(HttpStateReaders{
        .userAgent = [] { return std::string("bench"); },
        .startTime = [] { return std::optional<async::WallTime>(); },
        .mixedPort = [] { return std::int64_t{0}; },
        .coreRunning = [] { return false; },
    });
    Request request(hook, async::currentClock());
    SecureProfileUrlStore secure(std::make_shared<bench::CountingSecretStore>());
    FileLogger files(
        FileLogger::Options{[] { return Future<std::string>::ready(std::string("/nonexistent")); },
                            [] { return false; }},
        async::currentClock());
    CommonPrint print(files, [](std::string_view) {});
    Preferences preferences(services::openJsonFileStore(home + "/shared_preferences.json"), secure,
                            print, Future<std::string>::ready(home));
    ProfileExtension::Operations::Deps deps;
    deps.getFileResponseForUrl = [&request](std::string u, std::optional<http::HttpHeaders> h,
                                            std::size_t maxBytes) {
        return request.getFileResponseForUrl(std::move(u), std::move(h), maxBytes);
    };
    deps.preferences = &preferences;
    deps.core = &profileCore;
    deps.profilePath = [home](std::string id) {
        return Future<std::string>::ready(home + "/profiles/" + id + ".yaml");
    };
    deps.deviceDetails = [] { return DeviceDetails{"BENCH", "Linux", "12", "Desktop"}; };
    ProfileExtension::Operations extension(std::move(deps));

    Profile warm;
    warm.id = "warm";
    warm.url = url.substr(0, url.rfind('/')) + "/small";
    auto warmed = extension.update(warm);
    wait(warmed);

    Profile profile;
    profile.id = "large";
    profile.url = url;
    const long rssBefore = statusKb("VmRSS:");
    {
        // Reset the peak so that it is this import's.
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    const auto start = std::chrono::steady_clock::now();
    auto imported = extension.update(profile);
    wait(imported);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long hwm = statusKb("VmHWM:");
    if (imported.hasError()) {
        try {
            std::rethrow_exception(imported.error());
        } catch (const std::exception& e) {
            std::printf("import failed: %s\n", e.what());
        }
        return 1;
    }
    std::printf("%.6f %ld %ld\n", seconds, rssBefore, hwm);
    auto down = service.shutdown();
    wait(down);
    std::filesystem::remove_all(home);
    return 0;
}

std::string capture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return out;
}

// curl's download of the body plus one libfyaml parse of what it fetched, in seconds.
double reference(const std::string& url, const std::string& body) {
    const std::string file = "/tmp/vostrel-import-bench-curl.yaml";
    double curlSeconds = 0;
    std::string line = capture("curl -s -o '" + file + "' -w '%{time_total}' '" + url + "'");
    std::sscanf(line.c_str(), "%lf", &curlSeconds);
    const std::string fetched = readAll(file);
    std::filesystem::remove(file);
    if (fetched != body) {
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    fy_document* doc = fy_document_build_from_string(nullptr, fetched.data(), fetched.size());
    const double parse =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (doc == nullptr) {
        return -1;
    }
    fy_document_destroy(doc);
    return curlSeconds + parse;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") {
        return child(argv[2], argv[3]);
    }
    // This program and the stand-in core of its build tree, wherever it was started from.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    const std::string self = exe.string();
    const std::string corePath =
        (exe.parent_path().parent_path() / "bundle" / "VostrelCore").string();
    const std::string body = largeSubscription(10000);
    Provider provider(body);
    const std::string url = provider.url("/sub");

    std::vector<double> ours;
    std::vector<double> theirs;
    long peakKb = 0;
    for (int i = 0; i < kRounds; ++i) {
        double seconds = 0;
        long rss = 0;
        long hwm = 0;
        std::string line = capture("'" + self + "' --child '" + url + "' '" + corePath + "'");
        if (std::sscanf(line.c_str(), "%lf %ld %ld", &seconds, &rss, &hwm) != 3) {
            std::printf("import failed: %s\n", line.c_str());
            return 1;
        }
        ours.push_back(seconds);
        peakKb = std::max(peakKb, hwm - rss);
        const double ref = reference(url, body);
        if (ref < 0) {
            std::printf(
                "reference download failed (curl missing? install it with "
                "scripts/install-deps)\n");
            return 1;
        }
        theirs.push_back(ref);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    const double mb = static_cast<double>(body.size()) / (1 << 20);
    std::printf(
        "10,000-proxy subscription (%.2f MB), median of %d: import %.1f ms, curl + "
        "libfyaml parse %.1f ms\n",
        mb, kRounds, ours[kRounds / 2] * 1e3, theirs[kRounds / 2] * 1e3);
    const double ratio = ours.front() / theirs.front();
    std::printf(
        "  best of %d: import %.1f ms vs curl + parse %.1f ms = %.2fx (target: at most "
        "2x) %s\n",
        kRounds, ours.front() * 1e3, theirs.front() * 1e3, ratio,
        ratio <= 2.0 ? "ok" : "OVER TARGET");
    const double memory = static_cast<double>(peakKb) * 1024 / static_cast<double>(body.size());
    std::printf(
        "  peak resident memory above idle %.1f MB = %.2fx the body (target: at most 3x) "
        "%s\n",
        static_cast<double>(peakKb) / 1024, memory, memory <= 3.0 ? "ok" : "OVER TARGET");
    return 0;
}
