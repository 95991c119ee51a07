/*
 * Points the desktop's proxy settings at a port on the local host, and switches them off again, by
 * running the desktop's own settings tools. Start and stop each build a list of argument vectors
 * first, for KDE or for GNOME by the environment, and then hand it to one coroutine that runs the
 * commands in turn. An absent list means HOME is not set, and nothing is run. The outcome is a
 * bool; the reason for a failure goes only to the log.
 */
#include "app/proxy/proxy.h"

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/services/process/command_runner.h"

namespace vostrel::proxy {

namespace {

// The host the KDE proxy URLs name; the GNOME commands write the same address.
constexpr const char* kHost = "127.0.0.1";

// A desktop settings tool that hangs (a settings daemon that never answers) must not hold the
// connection's start or stop for ever.
constexpr auto kCommandTimeLimit = std::chrono::seconds(5);

// Both desktop branches of startCommands loop over this list, so a type added here also needs its
// name in nameOf.
constexpr ProxyTypes kTypes[] = {ProxyTypes::http, ProxyTypes::https, ProxyTypes::socks};

// The name is used three ways: as the KDE key prefix ("httpProxy"), as the URL scheme, and as the
// last part of the GNOME schema, so its spelling must suit all of them.
const char* nameOf(ProxyTypes type) {
    switch (type) {
        case ProxyTypes::http:
            return "http";
        case ProxyTypes::https:
            return "https";
        case ProxyTypes::socks:
            return "socks";
    }
    return "http";
}

// The match is exact and case-sensitive; any other value, or none, takes the gsettings branch.
bool isKde() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return desktop != nullptr && std::string_view(desktop) == "KDE";
}

std::optional<std::string> kdeFile() {
    const char* home = std::getenv("HOME");
    if (home == nullptr) {
        return std::nullopt;
    }
    return std::string(home) + "/.config/kioslaverc";
}

std::vector<std::string> kwrite(const std::string& file, const std::string& key,
                                const std::string& value) {
    // "--" ends the options: a value that begins with "-" (a bypass entry "--delete") is a value.
    std::vector<std::string> command{"kwriteconfig5",  "--file", file, "--group",
                                     "Proxy Settings", "--key",  key};
    command.insert(command.end(), {"--", value});
    return command;
}

// The key a command writes: the one after "--key" for kwriteconfig5, the one before the value
// for gsettings.
const std::string& settingOf(const std::vector<std::string>& command) {
    // Stopping one short of the end keeps the value, always last, from being taken for the "--key"
    // option.
    for (std::size_t i = 1; i + 1 < command.size(); ++i) {
        if (command[i] == "--key") {
            return command[i + 1];
        }
    }
    // In {"gsettings", "set", "org.gnome.system.proxy", "mode", "manual"} this is index 3, "mode".
    // The command must have at least two elements, or the index wraps round.
    return command[command.size() - 2];
}

// With an explicit length GLib also rejects an embedded NUL, so text that passes is not cut short
// when handed on through c_str().
bool isUtf8(const std::string& text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

}  // namespace

Proxy::Proxy(std::shared_ptr<services::CommandRunner> runner, LogSink log)
    : runner_(std::move(runner)), log_(std::move(log)) {}

// Prints the entries in GVariant text form, the syntax gsettings parses: "localhost" and "::1"
// become ['localhost', '::1']. GLib does the quoting and escaping.
std::string Proxy::gvariantStringArray(const std::vector<std::string>& entries) {
    if (entries.empty()) {
        return "[]";
    }
    std::vector<const gchar*> strings;
    strings.reserve(entries.size());
    for (const auto& entry : entries) {
        // GLib's string array takes UTF-8 only (anything else fails inside it); startProxy has
        // left such entries out already.
        if (isUtf8(entry)) {
            strings.push_back(entry.c_str());
        }
    }
    if (strings.empty()) {
        return "[]";
    }
    // A new GVariant has a floating reference; sinking it makes it ours, so the unref below frees
    // it.
    GVariant* array =
        g_variant_ref_sink(g_variant_new_strv(strings.data(), static_cast<gssize>(strings.size())));
    gchar* printed = g_variant_print(array, FALSE);
    std::string text = printed;
    g_free(printed);
    g_variant_unref(array);
    return text;
}

std::optional<std::vector<std::vector<std::string>>> Proxy::startCommands(
    std::int64_t port, const std::vector<std::string>& bypass) {
    const auto file = kdeFile();
    if (!file) {
        return std::nullopt;
    }
    const std::string portText = std::to_string(port);
    std::vector<std::vector<std::string>> commands;
    if (isKde()) {
        commands.push_back(kwrite(*file, "ProxyType", "1"));
        commands.push_back(kwrite(*file, "NoProxyFor", fmt::format("{}", fmt::join(bypass, ","))));
        for (const auto type : kTypes) {
            const std::string name = nameOf(type);
            commands.push_back(
                kwrite(*file, name + "Proxy", name + "://" + kHost + ":" + portText));
        }
        return commands;
    }
    commands.push_back({"gsettings", "set", "org.gnome.system.proxy", "mode", "manual"});
    commands.push_back({"gsettings", "set", "org.gnome.system.proxy", "ignore-hosts",
                        gvariantStringArray(bypass)});
    for (const auto type : kTypes) {
        const std::string schema = std::string("org.gnome.system.proxy.") + nameOf(type);
        commands.push_back({"gsettings", "set", schema, "host", kHost});
        commands.push_back({"gsettings", "set", schema, "port", portText});
    }
    return commands;
}

std::optional<std::vector<std::vector<std::string>>> Proxy::stopCommands() {
    const auto file = kdeFile();
    if (!file) {
        return std::nullopt;
    }
    if (isKde()) {
        // Only the mode is reset; the addresses and bypass list stay stored until the next start
        // overwrites them.
        return std::vector<std::vector<std::string>>{kwrite(*file, "ProxyType", "0")};
    }
    return std::vector<std::vector<std::string>>{
        {"gsettings", "set", "org.gnome.system.proxy", "mode", "none"}};
}

void Proxy::say(const std::string& line) {
    if (log_) {
        log_(line);
    }
}

async::Future<bool> Proxy::startProxy(std::int64_t port, std::vector<std::string> bypass) {
    // Filtering here, before the commands are built, covers the KDE list as well, which does not
    // pass through gvariantStringArray.
    std::erase_if(bypass, [this](const std::string& entry) {
        if (isUtf8(entry)) {
            return false;
        }
        say("[proxy] a bypass entry is not UTF-8 text; it is left out");
        return true;
    });
    return runAll(this, startCommands(port, bypass));
}

async::Future<bool> Proxy::stopProxy() {
    return runAll(this, stopCommands());
}

// Runs the commands one at a time and stops at the first that throws or exits non-zero; settings
// already written stay. The list is taken by value so that it lives in the coroutine frame, but
// self is a plain pointer used after each suspension, so the Proxy must outlive the returned
// future.
async::Future<bool> Proxy::runAll(Proxy* self,
                                  std::optional<std::vector<std::vector<std::string>>> commands) {
    if (!commands) {
        self->say("[proxy] HOME is not set; desktop proxy left unchanged");
        co_return false;
    }
    for (auto& command : *commands) {
        // The setting written, for the log: the key and its schema or group.
        const std::string what = command[0] + " " + settingOf(command);
        std::string failure;
        try {
            auto result =
                co_await self->runner_->run(command, {}, {.timeLimit = kCommandTimeLimit});
            if (result.exitStatus != 0) {
                failure = "exited with status " + std::to_string(result.exitStatus);
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!failure.empty()) {
            self->say("[proxy] " + what + " failed: " + failure);
            co_return false;
        }
    }
    co_return true;
}

}  // namespace vostrel::proxy
