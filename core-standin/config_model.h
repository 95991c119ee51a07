#pragma once
// The configuration model of the stand-in core: what it needs to know of a configuration in the
// Clash format to run it - listener ports, mode, log level, proxies, proxy groups, rules,
// providers, geodata download addresses - read from JSON (a parsed profile file, or the runtime
// configuration the client sends) and checked the way a core checks a configuration before it
// runs it. Every check failure is a ConfigError whose text names the offending entry.
//
// Values only; pure functions of their input, safe on any thread.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core-standin/yaml_reader.h"

namespace vostrel::standin {

// The group kinds of a core, in the order their report names are listed.
enum class GroupKind { Selector, URLTest, Fallback, LoadBalance, Relay, Smart };

// The name a core reports for a group kind ("Selector", "URLTest", ...).
const char* reportName(GroupKind kind) noexcept;

struct ProxyDef {
    std::string name;
    // The configuration name of the proxy's protocol ("ss", "vmess", "direct", ...).
    std::string type;
    // Empty for the protocols that need no server ("direct", "dns").
    std::string server;
    std::uint16_t port = 0;
};

// The name a core reports for a proxy protocol ("Shadowsocks", "Vmess", ...).
std::string reportName(const ProxyDef& proxy);

struct GroupDef {
    std::string name;
    GroupKind kind = GroupKind::Selector;
    // Members named in "proxies", in order.
    std::vector<std::string> proxies;
    // Proxy providers named in "use", in order.
    std::vector<std::string> use;
    // "include-all" / "include-all-proxies": every proxy of the configuration is a member.
    bool includeAllProxies = false;
    // "include-all" / "include-all-providers": every proxy provider is used.
    bool includeAllProviders = false;
    std::string testUrl;
    bool hidden = false;
    std::string icon;
};

enum class ProviderKind { Proxy, Rule };

struct ProviderDef {
    std::string name;
    ProviderKind kind = ProviderKind::Proxy;
    // How the provider gets its content, as a core reports it: "HTTP", "File" or "Inline".
    std::string vehicle;
    std::string url;
    // The file as configured (relative paths are relative to the core's home directory).
    std::string path;
    // The content of an inline provider (its "payload"), null otherwise.
    Json payload;
    // How a rule provider's file is written: "yaml" (default), "text" or "mrs".
    std::string format = "yaml";
};

// The names every core knows without a configuration entry.
inline constexpr std::string_view kBuiltinProxies[] = {"DIRECT", "REJECT", "REJECT-DROP", "PASS",
                                                       "COMPATIBLE"};
bool isBuiltinProxy(std::string_view name) noexcept;

struct CoreConfig {
    std::uint16_t mixedPort = 0;
    std::uint16_t socksPort = 0;
    // "rule", "global" or "direct".
    std::string mode = "rule";
    // "debug", "info", "warning", "error" or "silent".
    std::string logLevel = "info";
    bool allowLan = false;
    bool tunEnabled = false;
    std::vector<ProxyDef> proxies;
    std::vector<GroupDef> groups;
    std::vector<std::string> rules;
    std::vector<ProviderDef> proxyProviders;
    std::vector<ProviderDef> ruleProviders;
    // "geox-url": geodata kind key ("geoip", "mmdb", "geosite", "asn") to download address.
    std::vector<std::pair<std::string, std::string>> geoxUrl;

    const GroupDef* findGroup(std::string_view name) const noexcept;
    const ProviderDef* findProxyProvider(std::string_view name) const noexcept;
    const ProviderDef* findRuleProvider(std::string_view name) const noexcept;
};

class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads and checks a configuration. `root` is a JSON object (null counts as an empty
// configuration); its rules are taken from "rule" when present (the runtime form) and from
// "rules" otherwise (the form of a profile file). Throws ConfigError.
CoreConfig readCoreConfig(const Json& root);

// The check of validateConfig: the empty text when `text` is a configuration a core can run,
// otherwise the reason. Throws YamlError when `text` is not YAML at all.
std::string checkConfigText(std::string_view text);

// The map getConfig reports for a parsed profile file: the document as it stands, with its rule
// list under "rule" instead of "rules". Throws ConfigError when the document is not a mapping.
Json profileConfigMap(Json document);

// Reads one proxy entry as the "proxies" list of a configuration or provider holds it. `where`
// names the entry in error texts. Throws ConfigError.
ProxyDef readProxy(const Json& entry, const std::string& where);

// The proxies of a proxy provider's document ({"proxies": [...]}). Throws ConfigError.
std::vector<ProxyDef> readProviderProxies(const Json& document, const std::string& provider);

// The number of rules in a rule provider's document ({"payload": [...]}). Throws ConfigError.
std::size_t countProviderRules(const Json& document, const std::string& provider);

}  // namespace vostrel::standin
