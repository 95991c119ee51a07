// The stand-in core on a large subscription: a configuration of 10,000 proxies (about 4 MB of
// YAML, generated here) is parsed plainly with libfyaml and validated by a validateConfig request
// through the real VostrelCore process over its Unix socket, with the core's memory before and
// after; one getProxies request travels the same way; and one stream of 1 GB moves through the
// relay and, for comparison, directly over loopback.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libfyaml.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core-standin/config_model.h"
#include "core-standin/yaml_reader.h"

extern char** environ;

namespace {

using vostrel::standin::Json;
using Seconds = std::chrono::duration<double>;

constexpr int kProxies = 10'000;

// A subscription as providers ship them: vmess over websocket with TLS, country names with
// flags, a selector and an url-test group over every proxy, and a thousand rules.
const std::string& largeConfig() {
    // Built once by the lambda on the first call and then shared by reference. Callers fetch it
    // before their timed loop so that generating the text is never part of a measurement.
    static const std::string text = [] {
        std::string out;
        // 5 << 20 is 5,242,880 bytes, above the roughly 4 MB produced, so the string need not be
        // regrown and copied while it fills.
        out.reserve(5 << 20);
        out += "mixed-port: 0\nmode: rule\nlog-level: info\nproxies:\n";
        const char* places[] = {"🇯🇵 Tokyo", "🇩🇪 Frankfurt", "🇳🇱 Amsterdam", "🇺🇸 Dallas"};
        for (int i = 0; i < kProxies; ++i) {
            std::string host = fmt::format("node{:05}.edge.example.invalid", i);
            // Every entry differs but is the same on each run. For i = 5 the name is "🇩🇪 Frankfurt
            // 00005" and the port 443 + 5 = 448. The path number is unsigned and wraps at 32 bits,
            // so it always fits the eight hex digits.
            out += fmt::format(
                "  - name: \"{} {:05}\"\n"
                "    type: vmess\n"
                "    server: {}\n"
                "    port: {}\n"
                "    uuid: 5f1c{:04x}-8a2b-4c3d-9e4f-{:012x}\n"
                "    alterId: 0\n"
                "    cipher: auto\n"
                "    udp: true\n"
                "    tls: true\n"
                "    skip-cert-verify: false\n"
                "    servername: {}\n"
                "    network: ws\n"
                "    ws-opts:\n"
                "      path: /ray/{:08x}/stream\n"
                "      headers:\n"
                "        Host: {}\n",
                places[i % 4], i, host, 443 + i % 7, i % 0xFFFF, i * 7919, host, i * 2654435761u,
                host);
        }
        out += "proxy-groups:\n  - name: Proxy\n    type: select\n    proxies:\n      - Auto\n";
        // The groups refer to proxies by name, so this expression and the one in the next group
        // must stay identical to the name built above, or the members would point at nothing.
        for (int i = 0; i < kProxies; ++i) {
            out += fmt::format("      - \"{} {:05}\"\n", places[i % 4], i);
        }
        out +=
            "  - name: Auto\n    type: url-test\n    url: http://127.0.0.1:1/generate_204\n"
            "    proxies:\n";
        for (int i = 0; i < kProxies; ++i) {
            out += fmt::format("      - \"{} {:05}\"\n", places[i % 4], i);
        }
        out += "rules:\n";
        // Odd numbers go to the Proxy group and even ones to DIRECT: site3.example to Proxy,
        // site4.example to DIRECT. The MATCH line after the loop catches the rest, making 1,001
        // rules in all.
        for (int i = 0; i < 1000; ++i) {
            out +=
                fmt::format("  - DOMAIN-SUFFIX,site{}.example,{}\n", i, i % 2 ? "Proxy" : "DIRECT");
        }
        out += "  - MATCH,Proxy\n";
        return out;
    }();
    return text;
}

// Builds the whole document tree and frees it again, so both costs count in the yardstick. A null
// document throws, because timing a failed parse would give a meaninglessly short baseline.
void plainParse(const std::string& text) {
    fy_parse_cfg cfg{};
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_DEFAULT_VERSION_1_2);
    fy_document* doc = fy_document_build_from_string(&cfg, text.data(), text.size());
    if (doc == nullptr) {
        throw std::runtime_error("the generated configuration does not parse");
    }
    fy_document_destroy(doc);
}

void BM_PlainLibfyamlParse(benchmark::State& state) {
    const std::string& text = largeConfig();
    // One parse outside the loop, so first-use costs such as growing the heap do not fall on the
    // first timed iteration.
    plainParse(text);
    for (auto _ : state) {
        plainParse(text);
    }
    state.counters["config_MB"] = static_cast<double>(text.size()) / (1 << 20);
    state.SetLabel("the yardstick of validateConfig");
}
BENCHMARK(BM_PlainLibfyamlParse)->Unit(benchmark::kMillisecond)->Iterations(8);

// A running VostrelCore, spoken to as the client does.
class CoreProcess {
  public:
    // The socket is bound and listening before the process is spawned, so the core can connect as
    // soon as it starts. The accept further down then waits for that connection.
    CoreProcess() {
        dir_ = std::filesystem::temp_directory_path() /
               ("vostrel-core-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        std::string path = (dir_ / "core.sock").string();
        int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and at most size - 1 bytes are copied, so the path stays
        // null-terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::unlink(path.c_str());
        if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(server, 1) != 0) {
            throw std::runtime_error("cannot bind the bench socket");
        }
        std::string program = VOSTREL_CORE_EXECUTABLE;
        std::string flag = "--run-token";
        std::string token = "0123456789abcdef0123456789abcdef";
        char* argv[] = {program.data(), path.data(), flag.data(), token.data(), nullptr};
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            env.emplace_back(*e);
        }
        // Added before any pointer is taken below: growing the vector later could move the strings
        // and leave envp dangling.
        env.push_back("SAFE_PATHS=" + dir_.string());
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only the core's standard error is discarded; its standard output stays that of the
        // benchmark.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            throw std::runtime_error("cannot start " + program);
        }
        posix_spawn_file_actions_destroy(&actions);
        fd_ = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(server);
        // Consumed here, or the first call() would take this line for its reply.
        readLine();  // the hello
    }
    ~CoreProcess() {
        ::close(fd_);
        ::kill(pid_, SIGTERM);
        // Waiting reaps the child and makes sure it has ended before its directory is removed.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        std::filesystem::remove_all(dir_);
    }

    // Applies `config` (in the runtime form) with setupConfig.
    void setup(Json config) {
        Json params = {
            {"config", std::move(config)}, {"selected-map", Json::object()}, {"test-url", ""}};
        std::string reply = call("setupConfig", params.dump());
        // An empty string in "data" means success; anything else is treated as the error and
        // thrown with the full reply.
        if (Json::parse(reply)["data"] != "") {
            throw std::runtime_error("setupConfig failed: " + reply);
        }
    }

    // The core's resident memory in bytes.
    double residentBytes() const {
        // The first two fields of statm are total and resident size, counted in pages; the first
        // is read only to get past it. With 4,096-byte pages, 25,000 resident pages give
        // 102,400,000 bytes.
        std::ifstream statm("/proc/" + std::to_string(pid_) + "/statm");
        double size = 0;
        double resident = 0;
        statm >> size >> resident;
        return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
    }

    // Sends one request and gives its reply line (events are passed over).
    std::string call(const std::string& method, const std::string& data = "") {
        // Empty data is sent as JSON null, not as an empty string. The id is the same for repeated
        // calls of a method, which works because replies are not matched by id.
        Json request = {{"method", method},
                        {"data", data.empty() ? Json() : Json(data)},
                        {"id", method + "#bench"}};
        // Serialising escapes the line breaks inside the data, so even the whole YAML text travels
        // as one line and the added newline ends the request.
        std::string line = request.dump() + "\n";
        // A write may accept only part of a request of several megabytes, so the loop continues
        // from the first unsent byte.
        for (std::size_t done = 0; done < line.size();) {
            ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
            if (n <= 0) {
                throw std::runtime_error("write to the core failed");
            }
            done += static_cast<std::size_t>(n);
        }
        for (;;) {
            std::string reply = readLine();
            // Tests only the start of the line, which avoids parsing a large reply. It relies on
            // events being written with "method" as their first key and without spaces.
            if (reply.rfind("{\"method\":\"message\"", 0) != 0) {
                return reply;
            }
        }
    }

  private:
    std::string readLine() {
        for (;;) {
            // The search resumes at scanned_, so a reply of several megabytes arriving in pieces
            // of at most 64 KiB is not searched from its beginning after each read.
            auto newline = buffer_.find('\n', scanned_);
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                // Bytes after the newline stay in the buffer and may already hold another line, so
                // the next search has to start at zero.
                scanned_ = 0;
                return line;
            }
            scanned_ = buffer_.size();
            char chunk[1 << 16];
            ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) {
                throw std::runtime_error("the core closed the connection");
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
    // Length of the front part of buffer_ already known to hold no newline.
    std::size_t scanned_ = 0;
};

// Turns the YAML into the runtime form setup() expects, in which the rule list sits under "rule"
// instead of "rules".
Json largeRuntimeConfig() {
    Json config = vostrel::standin::parseYaml(largeConfig());
    config["rule"] = config["rules"];
    config.erase("rules");
    return config;
}

// A validateConfig request through the socket, timed from the request line's first byte to its
// reply. Each iteration also times one plain parse beside it (before it in even iterations, after
// it in odd ones), so the ratio compares runs made under the same machine load. The core's
// resident memory is read when it is idle and half a second after each reply.
void BM_ValidateConfigRequest(benchmark::State& state) {
    const std::string& text = largeConfig();
    CoreProcess core;
    (void)core.call("getIsInit");
    // Read after one finished request, so the baseline is a core that has started up and answered,
    // not one still loading.
    const double idle = core.residentBytes();
    plainParse(text);
    double plain = 0;
    double request = 0;
    double after = 0;
    std::int64_t round = 0;
    for (auto _ : state) {
        auto timePlain = [&] {
            auto start = std::chrono::steady_clock::now();
            plainParse(text);
            plain += Seconds(std::chrono::steady_clock::now() - start).count();
        };
        if (round % 2 == 0) {
            timePlain();
        }
        auto start = std::chrono::steady_clock::now();
        std::string reply = core.call("validateConfig", text);
        // Taken before the pause below, so the half second of waiting is not counted.
        double elapsed = Seconds(std::chrono::steady_clock::now() - start).count();
        // The core gives memory back once it has been idle for a moment after the reply.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Keeps the highest reading of all iterations, so memory that grows in a single round
        // still shows.
        after = std::max(after, core.residentBytes());
        if (Json::parse(reply)["data"] != "") {
            state.SkipWithError(reply.c_str());
            return;
        }
        // The comparison uses the value before the increment, so round 1 parses afterwards and
        // round 2 beforehand again. Over eight iterations that gives four of each.
        if (round++ % 2 == 1) {
            timePlain();
        }
        request += elapsed;
        state.SetIterationTime(elapsed);
    }
    // Both sums cover the same number of runs, so they divide directly: 480 ms of requests over
    // 400 ms of parses gives 1.2.
    state.counters["vs_plain_parse"] = request / plain;
    state.counters["idle_MB"] = idle / (1 << 20);
    state.counters["after_reply_MB"] = after / (1 << 20);
    state.counters["after_vs_idle"] = after / idle;
    state.SetLabel("targets: vs_plain_parse within 1.5, after_vs_idle within 2");
}
// Manual time is needed because the loop body also holds the plain parse and the pause.
BENCHMARK(BM_ValidateConfigRequest)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();

// ---- one stream through the relay against direct loopback -----------------------------------

constexpr std::size_t kStreamBytes = std::size_t(1) << 30;

// With `listen` set it binds and listens, where port 0 lets the kernel choose a free one;
// otherwise it connects to the given port.
int loopbackSocket(std::uint16_t port, bool listen) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if (listen ? (::bind(fd, raw, sizeof address) != 0 || ::listen(fd, 8) != 0)
               : ::connect(fd, raw, sizeof address) != 0) {
        throw std::runtime_error("loopback socket failed");
    }
    return fd;
}

std::uint16_t portOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

void writeText(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            throw std::runtime_error("write failed");
        }
        done += static_cast<std::size_t>(n);
    }
}

// Seconds to receive kStreamBytes from a sender on its own thread, over a connection `open`
// makes to the sender's port (directly or through the relay).
template <class Open>
double timeStream(Open open) {
    // Listening starts before the thread and the connection, so a connect that comes ahead of
    // accept simply waits in the backlog.
    int server = loopbackSocket(0, true);
    std::thread sender([server] {
        int fd = ::accept(server, nullptr, nullptr);
        std::vector<char> chunk(1 << 20, 'r');
        for (std::size_t sent = 0; sent < kStreamBytes;) {
            // The minimum cuts the last write to what is left, so exactly kStreamBytes are sent.
            // Closing the socket afterwards is what ends the receiver's loop.
            ssize_t n = ::write(fd, chunk.data(), std::min(chunk.size(), kStreamBytes - sent));
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    int fd = open(portOf(server));
    // Started after open() returns, so connecting and, through the relay, setting up the tunnel
    // are left out of the time.
    auto start = std::chrono::steady_clock::now();
    std::vector<char> buffer(1 << 20);
    std::size_t received = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        received += static_cast<std::size_t>(n);
    }
    double elapsed = Seconds(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    sender.join();
    ::close(server);
    if (received != kStreamBytes) {
        throw std::runtime_error("the stream ended early");
    }
    return elapsed;
}

void BM_RelayOneStream(benchmark::State& state) {
    CoreProcess core;
    // Borrows a free port number from the kernel. The probe is closed before the core gets the
    // number, since it would otherwise still occupy the port.
    int probe = loopbackSocket(0, true);
    const std::uint16_t mixed = portOf(probe);
    ::close(probe);
    core.setup(Json{{"mixed-port", mixed}});
    (void)core.call("startListener");
    auto direct = [](std::uint16_t port) { return loopbackSocket(port, false); };
    auto relayed = [mixed](std::uint16_t port) {
        int fd = loopbackSocket(mixed, false);
        writeText(fd, "CONNECT 127.0.0.1:" + std::to_string(port) + " HTTP/1.1\r\n\r\n");
        // The loop reads exactly this many bytes of the reply head. A longer head would leave
        // bytes counted as stream and a shorter one would swallow stream bytes; either way the
        // total check in timeStream fails.
        char head[39];
        for (std::size_t got = 0; got < sizeof head;) {
            ssize_t n = ::read(fd, head + got, sizeof head - got);
            if (n <= 0) {
                throw std::runtime_error("the relay refused the tunnel");
            }
            got += static_cast<std::size_t>(n);
        }
        return fd;
    };
    double bestDirect = 1e9;
    double bestRelay = 1e9;
    for (auto _ : state) {
        // Direct and relayed runs alternate and the fastest of each is kept, which damps
        // interference from other load. Only the relayed time is reported as the iteration time.
        bestDirect = std::min(bestDirect, timeStream(direct));
        double relay = timeStream(relayed);
        bestRelay = std::min(bestRelay, relay);
        state.SetIterationTime(relay);
    }
    state.counters["direct_GBps"] = static_cast<double>(kStreamBytes) / bestDirect / 1e9;
    state.counters["relay_GBps"] = static_cast<double>(kStreamBytes) / bestRelay / 1e9;
    // Both move the same bytes, so the throughput ratio is the inverse ratio of the times: 0.35 s
    // direct against 0.5 s relayed gives 0.7, just on target.
    state.counters["relay_vs_direct"] = bestDirect / bestRelay;
    state.SetLabel("target: relay_vs_direct at least 0.7");
}
BENCHMARK(BM_RelayOneStream)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

void BM_GetProxiesRoundTrip(benchmark::State& state) {
    CoreProcess core;
    // The configuration is loaded once, outside the loop, so the timing covers only the request,
    // the core's work and reading the reply.
    core.setup(largeRuntimeConfig());
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = core.call("getProxies").size();
    }
    state.counters["reply_MB"] = static_cast<double>(bytes) / (1 << 20);
    state.SetLabel("budget: Time well under the client's 5 s getProxies time-out");
}
BENCHMARK(BM_GetProxiesRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
