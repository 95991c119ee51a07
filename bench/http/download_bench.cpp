// Download figures, each beside its target:
// - a 50 MB body (the download limit exactly) from a loopback server through
//   getFileResponseForUrl against curl fetching the same URL in the same run: throughput at
//   least 0.8x curl's, and the download's peak resident memory at most 1.2x the body size;
// - a server that sends 1 GB without a content-length: the download stops having read at most
//   the limit plus 1 MB, with resident memory under 1.2x the limit.
//
// The server is a thread of this process writing from one buffer with blocking sockets; every
// download (ours and curl's) runs in a child process, so resident memory is the download's own
// (peak minus the child's resident memory just before it starts). Nine alternating rounds;
// the target is judged on the best round of each (the machine is shared, and the best round is
// the one least disturbed), and the medians are printed beside it.
//
// Usage: bench_http_download            (parent: runs everything, prints the figures)
//        bench_http_download --child URL  (one download; prints "bytes seconds rss_kb hwm_kb")

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/common/http.h"
#include "app/common/request.h"
#include "bench/loopback_server.h"

namespace {

constexpr std::size_t kBody = vostrel::kMaxSubscriptionBytes;  // 50 MiB
constexpr std::size_t kEndless = std::size_t(1) << 30;         // 1 GiB
constexpr int kRounds = 9;

// Reads a "Vm...:  123 kB" line of /proc/self/status.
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

// GET /sized answers kBody bytes with a length; GET /endless answers kEndless bytes without one.
class Server {
  public:
    Server() : server_([this](int client, const std::string& head) { serve(client, head); }) {}
    std::string url(const char* path) const { return server_.url(path); }

  private:
    void serve(int client, const std::string& head) const {
        const bool sized = head.find("GET /sized") == 0;
        const bool small = head.find("GET /small") == 0;
        std::string reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
        if (sized || small) {
            reply += "Content-Length: " + std::to_string(small ? 1 : kBody) + "\r\n";
        }
        reply += "\r\n";
        bool open = vostrel::bench::LoopbackServer::sendAll(client, reply.data(), reply.size());
        std::size_t left = small ? 1 : sized ? kBody : kEndless;
        while (open && left > 0) {
            std::size_t part = std::min(left, block_.size());
            open = vostrel::bench::LoopbackServer::sendAll(client, block_.data(), part);
            left -= part;
        }
        ::close(client);
    }

    const std::string block_ = std::string(1 << 20, 'b');
    vostrel::bench::LoopbackServer server_;  // last: its threads read block_
};

// One download through getFileResponseForUrl, disconnected; prints its figures.
int child(const std::string& url) {
    auto hook = std::make_shared<vostrel::VostrelHttpOverrides>(vostrel::HttpStateReaders{
        .userAgent = [] { return std::string("bench"); },
        .startTime = [] { return std::optional<vostrel::async::WallTime>(); },
        .mixedPort = [] { return std::int64_t{0}; },
        .coreRunning = [] { return false; },
    });
    vostrel::Request request(hook, vostrel::async::currentClock());
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // A first small download loads the I/O modules, as curl has its own loaded when it starts.
    auto warmUp = request.getFileResponseForUrl(url.substr(0, url.rfind('/')) + "/small");
    warmUp.onComplete([loop] { g_main_loop_quit(loop); });
    g_main_loop_run(loop);

    const long rssBefore = statusKb("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    auto download = request.getFileResponseForUrl(url);
    download.onComplete([loop] { g_main_loop_quit(loop); });
    g_main_loop_run(loop);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::size_t bytes = 0;
    std::string error;
    if (download.hasValue()) {
        bytes = download.value().body.size();
    } else {
        try {
            std::rethrow_exception(download.error());
        } catch (const std::exception& e) {
            error = e.what();
        }
        unsigned long read = 0;
        if (std::sscanf(error.c_str(), "Subscription too large: %lu", &read) == 1) {
            bytes = read;
        }
    }
    std::printf("%zu %.6f %ld %ld %s\n", bytes, seconds, rssBefore, statusKb("VmHWM:"),
                error.empty() ? "ok" : "too-large");
    return 0;
}

struct Figures {
    std::size_t bytes = 0;
    double seconds = 0;
    long rssKb = 0;
    long hwmKb = 0;
    std::string outcome;
};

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

Figures ours(const std::string& self, const std::string& url) {
    Figures f;
    char outcome[32] = {};
    std::string line = capture("'" + self + "' --child '" + url + "'");
    std::sscanf(line.c_str(), "%zu %lf %ld %ld %31s", &f.bytes, &f.seconds, &f.rssKb, &f.hwmKb,
                outcome);
    f.outcome = outcome;
    return f;
}

Figures curl(const std::string& url) {
    Figures f;
    std::string line = capture("curl -s -o /dev/null -w '%{size_download} %{time_total}' '" + url +
                               "' 2>/dev/null");
    std::sscanf(line.c_str(), "%zu %lf", &f.bytes, &f.seconds);
    return f;
}

double mbPerSecond(const Figures& f) {
    return f.seconds > 0 ? static_cast<double>(f.bytes) / f.seconds / 1e6 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--child") {
        return child(argv[2]);
    }
    Server server;
    const std::string self = argv[0];
    const std::string sized = server.url("/sized");

    std::vector<double> oursSeconds;
    std::vector<double> curlSeconds;
    long peakKb = 0;
    bool curlMissing = false;
    for (int i = 0; i < kRounds; ++i) {
        Figures a = ours(self, sized);
        Figures b = curl(sized);
        if (a.bytes != kBody) {
            std::printf("download of %zu bytes failed (%s)\n", kBody, a.outcome.c_str());
            return 1;
        }
        curlMissing = curlMissing || b.bytes != kBody;
        oursSeconds.push_back(a.seconds);
        curlSeconds.push_back(b.seconds);
        peakKb = std::max(peakKb, a.hwmKb - a.rssKb);
    }
    std::sort(oursSeconds.begin(), oursSeconds.end());
    std::sort(curlSeconds.begin(), curlSeconds.end());
    auto rate = [](double seconds) {
        return seconds > 0 ? static_cast<double>(kBody) / seconds / 1e6 : 0;
    };
    Figures bestOurs{kBody, oursSeconds.front(), 0, 0, "ok"};
    Figures bestCurl{kBody, curlSeconds.front(), 0, 0, "ok"};
    std::printf("50 MB download, median of %d: getFileResponseForUrl %.0f MB/s, curl %.0f MB/s\n",
                kRounds, rate(oursSeconds[kRounds / 2]), rate(curlSeconds[kRounds / 2]));
    const double ratio = curlMissing ? 0 : mbPerSecond(bestOurs) / mbPerSecond(bestCurl);
    const double memoryRatio = static_cast<double>(peakKb) * 1024 / static_cast<double>(kBody);
    std::printf("50 MB download, best of %d:   getFileResponseForUrl %.0f MB/s, curl %.0f MB/s%s\n",
                kRounds, mbPerSecond(bestOurs), mbPerSecond(bestCurl),
                curlMissing ? " (curl missing: install it with scripts/install-deps)" : "");
    std::printf("  throughput ratio %.2fx (target >= 0.80x) %s\n", ratio,
                ratio >= 0.8 ? "ok" : "UNDER");
    std::printf(
        "  peak resident memory of the download %.1f MB = %.2fx the body (target <= "
        "1.20x) %s\n",
        static_cast<double>(peakKb) / 1024, memoryRatio, memoryRatio <= 1.2 ? "ok" : "OVER");

    Figures endless = ours(self, server.url("/endless"));
    const double readMb = static_cast<double>(endless.bytes) / (1 << 20);
    const double limitMb = static_cast<double>(kBody) / (1 << 20);
    const double endlessMemory =
        static_cast<double>(endless.hwmKb - endless.rssKb) * 1024 / static_cast<double>(kBody);
    std::printf(
        "1 GB without content-length: stopped (%s) after %zu bytes = %.3f MB, limit %.0f MB "
        "(target <= limit + 1 MB) %s\n",
        endless.outcome.c_str(), endless.bytes, readMb, limitMb,
        endless.outcome == "too-large" && readMb <= limitMb + 1 ? "ok" : "OVER");
    std::printf("  peak resident memory %.2fx the limit (target < 1.20x) %s\n", endlessMemory,
                endlessMemory < 1.2 ? "ok" : "OVER");
    return 0;
}
