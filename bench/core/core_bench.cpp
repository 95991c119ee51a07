// The stand-in core on a large subscription: a configuration of 10,000 proxies (about 4 MB of
// YAML, generated here) is validated the way validateConfig does it and parsed plainly with
// libfyaml for comparison, and one getProxies request travels through the real VostrelCore
// process over its Unix socket.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libfyaml.h>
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
#include <stdexcept>
#include <string>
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
    static const std::string text = [] {
        std::string out;
        out.reserve(5 << 20);
        out += "mixed-port: 0\nmode: rule\nlog-level: info\nproxies:\n";
        const char* places[] = {"🇯🇵 Tokyo", "🇩🇪 Frankfurt", "🇳🇱 Amsterdam", "🇺🇸 Dallas"};
        for (int i = 0; i < kProxies; ++i) {
            std::string host = fmt::format("node{:05}.edge.example.invalid", i);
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
        for (int i = 0; i < 1000; ++i) {
            out +=
                fmt::format("  - DOMAIN-SUFFIX,site{}.example,{}\n", i, i % 2 ? "Proxy" : "DIRECT");
        }
        out += "  - MATCH,Proxy\n";
        return out;
    }();
    return text;
}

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
    plainParse(text);
    for (auto _ : state) {
        plainParse(text);
    }
    state.counters["config_MB"] = static_cast<double>(text.size()) / (1 << 20);
    state.SetLabel("the yardstick of validateConfig");
}
BENCHMARK(BM_PlainLibfyamlParse)->Unit(benchmark::kMillisecond)->Iterations(8);

// validateConfig's check of the text. Each iteration also times one plain parse beside it
// (before it in even iterations, after it in odd ones, so that neither profits from the heap the
// other left behind), and the ratio compares runs made under the same machine load. Time is
// validateConfig's.
void BM_ValidateConfig(benchmark::State& state) {
    const std::string& text = largeConfig();
    // The first parse of a process pays for fresh heap pages; neither side should.
    plainParse(text);
    (void)vostrel::standin::checkConfigText(text);
    double plain = 0;
    double validate = 0;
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
        std::string reason = vostrel::standin::checkConfigText(text);
        double elapsed = Seconds(std::chrono::steady_clock::now() - start).count();
        if (!reason.empty()) {
            state.SkipWithError(reason.c_str());
            return;
        }
        if (round++ % 2 == 1) {
            timePlain();
        }
        validate += elapsed;
        state.SetIterationTime(elapsed);
    }
    state.counters["vs_plain_parse"] = validate / plain;
    state.SetLabel("target: vs_plain_parse within 1.5");
}
BENCHMARK(BM_ValidateConfig)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();

// A running VostrelCore with the large configuration applied, spoken to as the client does.
class CoreProcess {
  public:
    CoreProcess() {
        dir_ = std::filesystem::temp_directory_path() /
               ("vostrel-core-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        std::string path = (dir_ / "core.sock").string();
        int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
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
        env.push_back("SAFE_PATHS=" + dir_.string());
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            throw std::runtime_error("cannot start " + program);
        }
        posix_spawn_file_actions_destroy(&actions);
        fd_ = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(server);
        readLine();  // the hello

        Json config = vostrel::standin::parseYaml(largeConfig());
        config["rule"] = config["rules"];
        config.erase("rules");
        Json params = {{"config", config}, {"selected-map", Json::object()}, {"test-url", ""}};
        std::string reply = call("setupConfig", params.dump());
        if (Json::parse(reply)["data"] != "") {
            throw std::runtime_error("setupConfig failed: " + reply);
        }
    }
    ~CoreProcess() {
        ::close(fd_);
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        std::filesystem::remove_all(dir_);
    }

    // Sends one request and gives its reply line (events are passed over).
    std::string call(const std::string& method, const std::string& data = "") {
        Json request = {{"method", method},
                        {"data", data.empty() ? Json() : Json(data)},
                        {"id", method + "#bench"}};
        std::string line = request.dump() + "\n";
        for (std::size_t done = 0; done < line.size();) {
            ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
            if (n <= 0) {
                throw std::runtime_error("write to the core failed");
            }
            done += static_cast<std::size_t>(n);
        }
        for (;;) {
            std::string reply = readLine();
            if (reply.rfind("{\"method\":\"message\"", 0) != 0) {
                return reply;
            }
        }
    }

  private:
    std::string readLine() {
        for (;;) {
            auto newline = buffer_.find('\n', scanned_);
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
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
    std::size_t scanned_ = 0;
};

void BM_GetProxiesRoundTrip(benchmark::State& state) {
    CoreProcess core;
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
