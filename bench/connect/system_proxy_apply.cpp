// Pointing the desktop's proxy at the client on GNOME: every gsettings command of an apply, run
// by the client's proxy plugin through its command runner (one after another, argument vectors,
// no shell), against the same commands run one after another by a shell script, in the same run.
// Both write under a private HOME with the gsettings back end the environment names (run.sh sets
// the key-file one unless told otherwise). The two kinds alternate. Target: the client within
// 1.2x of the script (medians). Prints the figure beside its target.

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/proxy/proxy.h"
#include "platform/async/test_loop.h"
#include "platform/services/process/command_runner.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The commands as a shell script, each argument quoted.
std::string scriptOf(const std::vector<std::vector<std::string>>& commands) {
    std::string script = "set -e\n";
    for (const auto& command : commands) {
        for (std::size_t i = 0; i < command.size(); ++i) {
            gchar* quoted = g_shell_quote(command[i].c_str());
            script += i == 0 ? "" : " ";
            script += quoted;
            g_free(quoted);
        }
        script += '\n';
    }
    return script;
}

// What gsettings now holds for the key, without the line end.
std::string setting(const char* schema, const char* key) {
    const std::string command = std::string("gsettings get ") + schema + " " + key;
    gchar* out = nullptr;
    g_spawn_command_line_sync(command.c_str(), &out, nullptr, nullptr, nullptr);
    std::string text = out != nullptr ? out : "";
    g_free(out);
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

int run(int rounds) {
    char pattern[] = "/tmp/vostrel-proxy-apply-XXXXXX";
    const std::string home = ::mkdtemp(pattern);
    g_setenv("HOME", home.c_str(), TRUE);
    g_unsetenv("XDG_CONFIG_HOME");
    g_unsetenv("XDG_CURRENT_DESKTOP");

    const std::vector<std::string> bypass{"localhost", "127.0.0.0/8", "::1", "*.lan"};
    const auto commands = proxy::Proxy::startCommands(7890, bypass);
    if (!commands) {
        std::fprintf(stderr, "no commands: HOME is not set\n");
        return 1;
    }
    const std::string scriptPath = home + "/apply.sh";
    if (!g_file_set_contents(scriptPath.c_str(), scriptOf(*commands).c_str(), -1, nullptr)) {
        std::fprintf(stderr, "cannot write %s\n", scriptPath.c_str());
        return 1;
    }

    proxy::Proxy client(services::makeProcessCommandRunner(), [](std::string_view line) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    });
    const auto reset = [] {
        g_spawn_command_line_sync("gsettings set org.gnome.system.proxy mode none", nullptr,
                                  nullptr, nullptr, nullptr);
    };

    std::vector<double> ours;
    std::vector<double> script;
    // One untimed round of each first.
    for (int round = -1; round < rounds; ++round) {
        reset();
        auto start = std::chrono::steady_clock::now();
        auto applying = client.startProxy(7890, bypass);
        async::runUntilCompleted(applying, 60s);
        const double clientMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (applying.hasError() || !applying.value()) {
            std::fprintf(stderr, "the client's apply failed\n");
            return 1;
        }

        reset();
        const gchar* argv[] = {"/bin/sh", scriptPath.c_str(), nullptr};
        gint status = 0;
        start = std::chrono::steady_clock::now();
        const bool spawned =
            g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                         nullptr, nullptr, nullptr, &status, nullptr);
        const double scriptMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (!spawned || !g_spawn_check_wait_status(status, nullptr)) {
            std::fprintf(stderr, "the script failed\n");
            return 1;
        }
        if (round >= 0) {
            ours.push_back(clientMs);
            script.push_back(scriptMs);
        }
    }
    // Both wrote what the desktop reads.
    if (setting("org.gnome.system.proxy", "mode") != "'manual'" ||
        setting("org.gnome.system.proxy.socks", "port") != "7890") {
        std::fprintf(stderr, "the settings were not written\n");
        return 1;
    }

    const double a = median(ours);
    const double b = median(script);
    std::printf(
        "%-52s %9.3f ms vs %9.3f ms = %.2fx   (target: at most 1.2x) %s  [median of %d, %zu "
        "commands]\n",
        "system proxy apply (gsettings) vs shell script", a, b, a / b,
        a / b <= 1.2 ? "ok" : "OVER TARGET", rounds, commands->size());
    std::filesystem::remove_all(home);
    return 0;
}

}  // namespace
}  // namespace vostrel

int main(int argc, char** argv) {
    return vostrel::run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 20);
}
