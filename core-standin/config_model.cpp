#include "core-standin/config_model.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace vostrel::standin {

namespace {

struct ProtocolName {
    std::string_view config;
    std::string_view report;
    bool needsServer;
};

constexpr ProtocolName kProtocols[] = {
    {"ss", "Shadowsocks", true},    {"ssr", "ShadowsocksR", true},
    {"socks5", "Socks5", true},     {"http", "Http", true},
    {"vmess", "Vmess", true},       {"vless", "Vless", true},
    {"snell", "Snell", true},       {"trojan", "Trojan", true},
    {"hysteria", "Hysteria", true}, {"hysteria2", "Hysteria2", true},
    {"tuic", "Tuic", true},         {"wireguard", "WireGuard", true},
    {"ssh", "Ssh", true},           {"mieru", "Mieru", true},
    {"anytls", "AnyTLS", true},     {"direct", "Direct", false},
    {"dns", "Dns", false},
};

const ProtocolName* findProtocol(std::string_view type) {
    for (const auto& p : kProtocols) {
        if (p.config == type) {
            return &p;
        }
    }
    return nullptr;
}

struct GroupTypeName {
    std::string_view config;
    GroupKind kind;
};

constexpr GroupTypeName kGroupTypes[] = {
    {"select", GroupKind::Selector},   {"url-test", GroupKind::URLTest},
    {"fallback", GroupKind::Fallback}, {"load-balance", GroupKind::LoadBalance},
    {"relay", GroupKind::Relay},       {"smart", GroupKind::Smart},
};

// Rule types a core understands; a rule of any other type makes the configuration unusable.
constexpr std::string_view kRuleTypes[] = {
    "DOMAIN",
    "DOMAIN-SUFFIX",
    "DOMAIN-KEYWORD",
    "DOMAIN-REGEX",
    "DOMAIN-WILDCARD",
    "GEOSITE",
    "GEOIP",
    "SRC-GEOIP",
    "IP-ASN",
    "SRC-IP-ASN",
    "IP-CIDR",
    "IP-CIDR6",
    "SRC-IP-CIDR",
    "IP-SUFFIX",
    "SRC-IP-SUFFIX",
    "SRC-PORT",
    "DST-PORT",
    "IN-PORT",
    "IN-USER",
    "IN-NAME",
    "IN-TYPE",
    "PROCESS-NAME",
    "PROCESS-PATH",
    "PROCESS-NAME-REGEX",
    "PROCESS-PATH-REGEX",
    "PROCESS-NAME-WILDCARD",
    "PROCESS-PATH-WILDCARD",
    "UID",
    "NETWORK",
    "DSCP",
    "RULE-SET",
    "SUB-RULE",
    "AND",
    "OR",
    "NOT",
    "MATCH",
};

bool isRuleType(std::string_view type) {
    return std::find(std::begin(kRuleTypes), std::end(kRuleTypes), type) != std::end(kRuleTypes);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

const char* jsonKind(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "a number";
        case Json::value_t::string:
            return "a text";
        case Json::value_t::array:
            return "a list";
        case Json::value_t::object:
            return "a mapping";
        default:
            return "an unsupported value";
    }
}

// Member `key` of `object`, or null when absent.
const Json* member(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

std::string requireText(const Json& object, std::string_view key, const std::string& where) {
    const Json* v = member(object, key);
    if (v == nullptr) {
        throw ConfigError(fmt::format("{}: \"{}\" is missing", where, key));
    }
    if (!v->is_string()) {
        throw ConfigError(
            fmt::format("{}: \"{}\" must be a text, not {}", where, key, jsonKind(*v)));
    }
    return v->get<std::string>();
}

std::string optionalText(const Json& object, std::string_view key, const std::string& where) {
    const Json* v = member(object, key);
    if (v == nullptr) {
        return {};
    }
    if (!v->is_string()) {
        throw ConfigError(
            fmt::format("{}: \"{}\" must be a text, not {}", where, key, jsonKind(*v)));
    }
    return v->get<std::string>();
}

bool optionalBool(const Json& object, std::string_view key, const std::string& where) {
    const Json* v = member(object, key);
    if (v == nullptr) {
        return false;
    }
    if (!v->is_boolean()) {
        throw ConfigError(
            fmt::format("{}: \"{}\" must be true or false, not {}", where, key, jsonKind(*v)));
    }
    return v->get<bool>();
}

std::vector<std::string> optionalTextList(const Json& object, std::string_view key,
                                          const std::string& where) {
    std::vector<std::string> out;
    const Json* v = member(object, key);
    if (v == nullptr) {
        return out;
    }
    if (!v->is_array()) {
        throw ConfigError(
            fmt::format("{}: \"{}\" must be a list, not {}", where, key, jsonKind(*v)));
    }
    out.reserve(v->size());
    for (std::size_t i = 0; i < v->size(); ++i) {
        const Json& item = (*v)[i];
        if (!item.is_string()) {
            throw ConfigError(fmt::format("{}: \"{}\" item {} must be a text, not {}", where, key,
                                          i + 1, jsonKind(item)));
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

// A port as a core accepts it: a whole number from `min` to 65535, or such a number as text.
std::optional<std::uint16_t> readPort(const Json& v, int min) {
    std::int64_t n = -1;
    if (v.is_number_integer() || v.is_number_unsigned()) {
        n = v.is_number_unsigned() && v.get<std::uint64_t>() > 65535 ? -1 : v.get<std::int64_t>();
    } else if (v.is_string()) {
        std::string s = v.get<std::string>();
        if (s.empty() || s.size() > 5 ||
            !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); })) {
            return std::nullopt;
        }
        n = std::stoll(s);
    } else {
        return std::nullopt;
    }
    if (n < min || n > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(n);
}

std::uint16_t listenerPort(const Json& root, std::string_view key) {
    const Json* v = member(root, key);
    if (v == nullptr) {
        return 0;
    }
    auto port = readPort(*v, 0);
    if (!port) {
        throw ConfigError(fmt::format("\"{}\" must be a port number from 0 to 65535, not {}", key,
                                      v->is_primitive() ? v->dump() : jsonKind(*v)));
    }
    return *port;
}

std::string proxyWhere(std::size_t index, const Json& entry) {
    if (entry.is_object()) {
        auto it = entry.find("name");
        if (it != entry.end() && it->is_string()) {
            return fmt::format("proxy {} (\"{}\")", index + 1, it->get<std::string>());
        }
    }
    return fmt::format("proxy {}", index + 1);
}

std::vector<ProviderDef> readProviders(const Json& root, std::string_view key, ProviderKind kind) {
    std::vector<ProviderDef> out;
    const Json* section = member(root, key);
    if (section == nullptr) {
        return out;
    }
    if (!section->is_object()) {
        throw ConfigError(fmt::format("\"{}\" must be a mapping, not {}", key, jsonKind(*section)));
    }
    const char* noun = kind == ProviderKind::Proxy ? "proxy provider" : "rule provider";
    for (const auto& [name, entry] : section->items()) {
        std::string where = fmt::format("{} \"{}\"", noun, name);
        if (!entry.is_object()) {
            throw ConfigError(fmt::format("{} must be a mapping, not {}", where, jsonKind(entry)));
        }
        ProviderDef p;
        p.name = name;
        p.kind = kind;
        std::string type = requireText(entry, "type", where);
        p.url = optionalText(entry, "url", where);
        p.path = optionalText(entry, "path", where);
        if (std::string format = optionalText(entry, "format", where); !format.empty()) {
            if (format != "yaml" && format != "text" && format != "mrs") {
                throw ConfigError(fmt::format("{}: unsupported format \"{}\"", where, format));
            }
            p.format = format;
        }
        if (type == "http") {
            p.vehicle = "HTTP";
            if (p.url.empty()) {
                throw ConfigError(fmt::format("{}: \"url\" is missing", where));
            }
        } else if (type == "file") {
            p.vehicle = "File";
            if (p.path.empty()) {
                throw ConfigError(fmt::format("{}: \"path\" is missing", where));
            }
        } else if (type == "inline") {
            p.vehicle = "Inline";
            const Json* payload = member(entry, "payload");
            if (payload != nullptr && !payload->is_array()) {
                throw ConfigError(fmt::format("{}: \"payload\" must be a list, not {}", where,
                                              jsonKind(*payload)));
            }
            p.payload = payload != nullptr ? *payload : Json::array();
        } else {
            throw ConfigError(fmt::format("{}: unsupported type \"{}\"", where, type));
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Index of the character after the parenthesised payload of a logic rule that starts at `from`.
std::optional<std::size_t> endOfParens(std::string_view text, std::size_t from) {
    if (from >= text.size() || text[from] != '(') {
        return std::nullopt;
    }
    int depth = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')') {
            if (--depth == 0) {
                return i + 1;
            }
        }
    }
    return std::nullopt;
}

// Names a rule may send traffic to.
class Targets {
  public:
    explicit Targets(const CoreConfig& config) : config_(config) {
        names_.reserve(config.proxies.size() + config.groups.size());
        for (const auto& p : config.proxies) {
            names_.insert(p.name);
        }
        for (const auto& g : config.groups) {
            names_.insert(g.name);
        }
    }
    bool contains(std::string_view name) const {
        return isBuiltinProxy(name) || names_.count(std::string(name)) != 0;
    }
    const CoreConfig& config() const { return config_; }

  private:
    const CoreConfig& config_;
    std::unordered_set<std::string> names_;
};

void checkRule(const std::string& rule, std::size_t index, const Targets& targets) {
    std::string where = fmt::format("rule {} (\"{}\")", index + 1, rule);
    std::string_view text = trim(rule);
    if (text.empty()) {
        throw ConfigError(fmt::format("rule {} is empty", index + 1));
    }
    auto comma = text.find(',');
    std::string type(trim(text.substr(0, comma)));
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (!isRuleType(type)) {
        throw ConfigError(fmt::format("{}: unsupported rule type \"{}\"", where, type));
    }
    if (comma == std::string_view::npos) {
        throw ConfigError(fmt::format("{}: the rule names no target", where));
    }
    std::string_view rest = text.substr(comma + 1);
    std::string_view payload;
    std::string_view afterPayload;
    if (type == "MATCH") {
        afterPayload = rest;
    } else if (type == "AND" || type == "OR" || type == "NOT") {
        auto trimmed = rest.find_first_not_of(' ');
        auto end = trimmed == std::string_view::npos ? std::nullopt : endOfParens(rest, trimmed);
        if (!end) {
            throw ConfigError(
                fmt::format("{}: the logic rule's conditions are not in parentheses", where));
        }
        payload = rest.substr(trimmed, *end - trimmed);
        auto next = rest.find(',', *end);
        if (next == std::string_view::npos) {
            throw ConfigError(fmt::format("{}: the rule names no target", where));
        }
        afterPayload = rest.substr(next + 1);
    } else {
        auto next = rest.find(',');
        if (next == std::string_view::npos) {
            throw ConfigError(fmt::format("{}: the rule names no target", where));
        }
        payload = trim(rest.substr(0, next));
        afterPayload = rest.substr(next + 1);
    }
    std::string_view target = trim(afterPayload.substr(0, afterPayload.find(',')));
    if (target.empty()) {
        throw ConfigError(fmt::format("{}: the rule names no target", where));
    }
    if (type == "RULE-SET" && targets.config().findRuleProvider(payload) == nullptr) {
        throw ConfigError(
            fmt::format("{}: rule provider \"{}\" is not defined", where, std::string(payload)));
    }
    // A sub-rule's target is the name of a sub-rule set, not a proxy.
    if (type != "SUB-RULE" && !targets.contains(target)) {
        throw ConfigError(fmt::format("{}: target \"{}\" is not a proxy or proxy group", where,
                                      std::string(target)));
    }
}

// A group that reaches itself through its members would never resolve to a proxy.
void checkGroupCycles(const CoreConfig& config) {
    std::unordered_map<std::string, const GroupDef*> byName;
    for (const auto& g : config.groups) {
        byName.emplace(g.name, &g);
    }
    enum class Mark : unsigned char { Unvisited, Active, Done };
    std::unordered_map<std::string, Mark> marks;
    // Iterative depth-first search, so a long chain of groups cannot overflow the stack.
    for (const auto& start : config.groups) {
        if (marks[start.name] != Mark::Unvisited) {
            continue;
        }
        std::vector<std::pair<const GroupDef*, std::size_t>> stack{{&start, 0}};
        marks[start.name] = Mark::Active;
        while (!stack.empty()) {
            auto& [group, next] = stack.back();
            if (next == group->proxies.size()) {
                marks[group->name] = Mark::Done;
                stack.pop_back();
                continue;
            }
            const std::string& memberName = group->proxies[next++];
            auto found = byName.find(memberName);
            if (found == byName.end()) {
                continue;
            }
            Mark& mark = marks[memberName];
            if (mark == Mark::Active) {
                throw ConfigError(fmt::format(
                    "proxy group \"{}\": member \"{}\" leads back to the group itself (a loop)",
                    group->name, memberName));
            }
            if (mark == Mark::Unvisited) {
                mark = Mark::Active;
                stack.emplace_back(found->second, 0);
            }
        }
    }
}

}  // namespace

const char* reportName(GroupKind kind) noexcept {
    switch (kind) {
        case GroupKind::Selector:
            return "Selector";
        case GroupKind::URLTest:
            return "URLTest";
        case GroupKind::Fallback:
            return "Fallback";
        case GroupKind::LoadBalance:
            return "LoadBalance";
        case GroupKind::Relay:
            return "Relay";
        case GroupKind::Smart:
            return "Smart";
    }
    return "Selector";
}

std::string reportName(const ProxyDef& proxy) {
    if (const ProtocolName* p = findProtocol(proxy.type)) {
        return std::string(p->report);
    }
    return proxy.type;
}

bool isBuiltinProxy(std::string_view name) noexcept {
    return std::find(std::begin(kBuiltinProxies), std::end(kBuiltinProxies), name) !=
           std::end(kBuiltinProxies);
}

const GroupDef* CoreConfig::findGroup(std::string_view name) const noexcept {
    for (const auto& g : groups) {
        if (g.name == name) {
            return &g;
        }
    }
    return nullptr;
}

const ProviderDef* CoreConfig::findProxyProvider(std::string_view name) const noexcept {
    for (const auto& p : proxyProviders) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

const ProviderDef* CoreConfig::findRuleProvider(std::string_view name) const noexcept {
    for (const auto& p : ruleProviders) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

ProxyDef readProxy(const Json& entry, const std::string& where) {
    if (!entry.is_object()) {
        throw ConfigError(fmt::format("{} must be a mapping, not {}", where, jsonKind(entry)));
    }
    ProxyDef proxy;
    proxy.name = requireText(entry, "name", where);
    if (proxy.name.empty()) {
        throw ConfigError(fmt::format("{}: \"name\" is empty", where));
    }
    proxy.type = requireText(entry, "type", where);
    const ProtocolName* protocol = findProtocol(proxy.type);
    if (protocol == nullptr) {
        throw ConfigError(fmt::format("{}: unsupported proxy type \"{}\"", where, proxy.type));
    }
    if (!protocol->needsServer) {
        return proxy;
    }
    proxy.server = requireText(entry, "server", where);
    if (trim(proxy.server).empty()) {
        throw ConfigError(fmt::format("{}: \"server\" is empty", where));
    }
    const Json* port = member(entry, "port");
    if (port == nullptr) {
        throw ConfigError(fmt::format("{}: \"port\" is missing", where));
    }
    auto value = readPort(*port, 1);
    if (!value) {
        throw ConfigError(fmt::format("{}: \"port\" must be a port number from 1 to 65535, not {}",
                                      where,
                                      port->is_primitive() ? port->dump() : jsonKind(*port)));
    }
    proxy.port = *value;
    return proxy;
}

CoreConfig readCoreConfig(const Json& root) {
    CoreConfig config;
    if (root.is_null()) {
        return config;
    }
    if (!root.is_object()) {
        throw ConfigError(
            fmt::format("the configuration must be a mapping, not {}", jsonKind(root)));
    }

    config.mixedPort = listenerPort(root, "mixed-port");
    config.socksPort = listenerPort(root, "socks-port");
    if (const Json* mode = member(root, "mode")) {
        std::string m = mode->is_string() ? lower(mode->get<std::string>()) : std::string();
        if (m != "rule" && m != "global" && m != "direct") {
            throw ConfigError(
                fmt::format("\"mode\" must be rule, global or direct, not {}", mode->dump()));
        }
        config.mode = m;
    }
    if (const Json* level = member(root, "log-level")) {
        std::string l = level->is_string() ? lower(level->get<std::string>()) : std::string();
        if (l != "debug" && l != "info" && l != "warning" && l != "error" && l != "silent") {
            throw ConfigError(
                fmt::format("\"log-level\" must be debug, info, warning, error or silent, not {}",
                            level->dump()));
        }
        config.logLevel = l;
    }
    config.allowLan = optionalBool(root, "allow-lan", "the configuration");
    if (const Json* tun = member(root, "tun")) {
        if (!tun->is_object()) {
            throw ConfigError(fmt::format("\"tun\" must be a mapping, not {}", jsonKind(*tun)));
        }
        config.tunEnabled = optionalBool(*tun, "enable", "\"tun\"");
    }
    if (const Json* geox = member(root, "geox-url")) {
        if (!geox->is_object()) {
            throw ConfigError(
                fmt::format("\"geox-url\" must be a mapping, not {}", jsonKind(*geox)));
        }
        for (const auto& [key, value] : geox->items()) {
            if (!value.is_string()) {
                throw ConfigError(fmt::format("\"geox-url\": \"{}\" must be a text, not {}", key,
                                              jsonKind(value)));
            }
            config.geoxUrl.emplace_back(key, value.get<std::string>());
        }
    }

    config.proxyProviders = readProviders(root, "proxy-providers", ProviderKind::Proxy);
    config.ruleProviders = readProviders(root, "rule-providers", ProviderKind::Rule);

    std::unordered_set<std::string> names;
    if (const Json* proxies = member(root, "proxies")) {
        if (!proxies->is_array()) {
            throw ConfigError(
                fmt::format("\"proxies\" must be a list, not {}", jsonKind(*proxies)));
        }
        config.proxies.reserve(proxies->size());
        names.reserve(proxies->size() * 2);
        for (std::size_t i = 0; i < proxies->size(); ++i) {
            const Json& entry = (*proxies)[i];
            ProxyDef proxy = readProxy(entry, proxyWhere(i, entry));
            if (isBuiltinProxy(proxy.name) || !names.insert(proxy.name).second) {
                throw ConfigError(fmt::format("{}: the name \"{}\" is already taken",
                                              proxyWhere(i, entry), proxy.name));
            }
            config.proxies.push_back(std::move(proxy));
        }
    }

    if (const Json* groups = member(root, "proxy-groups")) {
        if (!groups->is_array()) {
            throw ConfigError(
                fmt::format("\"proxy-groups\" must be a list, not {}", jsonKind(*groups)));
        }
        for (std::size_t i = 0; i < groups->size(); ++i) {
            const Json& entry = (*groups)[i];
            std::string where = fmt::format("proxy group {}", i + 1);
            if (!entry.is_object()) {
                throw ConfigError(
                    fmt::format("{} must be a mapping, not {}", where, jsonKind(entry)));
            }
            GroupDef group;
            group.name = requireText(entry, "name", where);
            where = fmt::format("proxy group \"{}\"", group.name);
            if (group.name.empty()) {
                throw ConfigError(fmt::format("proxy group {}: \"name\" is empty", i + 1));
            }
            if (isBuiltinProxy(group.name) || group.name == "GLOBAL" ||
                !names.insert(group.name).second) {
                throw ConfigError(fmt::format("{}: the name is already taken", where));
            }
            std::string type = requireText(entry, "type", where);
            auto kind = std::find_if(std::begin(kGroupTypes), std::end(kGroupTypes),
                                     [&](const GroupTypeName& t) { return t.config == type; });
            if (kind == std::end(kGroupTypes)) {
                throw ConfigError(fmt::format("{}: unsupported group type \"{}\"", where, type));
            }
            group.kind = kind->kind;
            group.proxies = optionalTextList(entry, "proxies", where);
            group.use = optionalTextList(entry, "use", where);
            bool includeAll = optionalBool(entry, "include-all", where);
            group.includeAllProxies =
                includeAll || optionalBool(entry, "include-all-proxies", where);
            group.includeAllProviders =
                includeAll || optionalBool(entry, "include-all-providers", where);
            group.testUrl = optionalText(entry, "url", where);
            group.hidden = optionalBool(entry, "hidden", where);
            group.icon = optionalText(entry, "icon", where);
            if (group.proxies.empty() && group.use.empty() && !group.includeAllProxies &&
                !group.includeAllProviders) {
                throw ConfigError(fmt::format("{}: \"proxies\" or \"use\" is missing", where));
            }
            for (const auto& provider : group.use) {
                if (config.findProxyProvider(provider) == nullptr) {
                    throw ConfigError(
                        fmt::format("{}: proxy provider \"{}\" is not defined", where, provider));
                }
            }
            config.groups.push_back(std::move(group));
        }
        // Members are checked once every group name is known: a group may name a later one.
        for (const auto& group : config.groups) {
            for (const auto& name : group.proxies) {
                if (!isBuiltinProxy(name) && names.count(name) == 0) {
                    throw ConfigError(fmt::format(
                        "proxy group \"{}\": member \"{}\" is not a proxy or proxy group",
                        group.name, name));
                }
            }
        }
        checkGroupCycles(config);
    }

    const Json* rules = member(root, "rule");
    if (rules == nullptr) {
        rules = member(root, "rules");
    }
    if (rules != nullptr) {
        if (!rules->is_array()) {
            throw ConfigError(fmt::format("the rules must be a list, not {}", jsonKind(*rules)));
        }
        config.rules.reserve(rules->size());
        for (std::size_t i = 0; i < rules->size(); ++i) {
            const Json& rule = (*rules)[i];
            if (!rule.is_string()) {
                throw ConfigError(
                    fmt::format("rule {} must be a text, not {}", i + 1, jsonKind(rule)));
            }
            config.rules.push_back(rule.get<std::string>());
        }
        Targets targets(config);
        for (std::size_t i = 0; i < config.rules.size(); ++i) {
            checkRule(config.rules[i], i, targets);
        }
    }
    return config;
}

std::string checkConfigText(std::string_view text) {
    Json document = parseYaml(text);
    try {
        (void)readCoreConfig(document);
    } catch (const ConfigError& e) {
        return e.what();
    }
    return {};
}

Json profileConfigMap(Json document) {
    if (document.is_null()) {
        return Json::object();
    }
    if (!document.is_object()) {
        throw ConfigError(
            fmt::format("the configuration must be a mapping, not {}", jsonKind(document)));
    }
    auto rules = document.find("rules");
    if (rules == document.end()) {
        return document;
    }
    // Rebuilt rather than renamed in place so "rule" keeps the position "rules" had.
    Json out = Json::object();
    for (auto& [key, value] : document.items()) {
        if (key == "rules") {
            out["rule"] = std::move(value);
        } else if (key != "rule") {
            out[key] = std::move(value);
        }
    }
    return out;
}

std::vector<ProxyDef> readProviderProxies(const Json& document, const std::string& provider) {
    std::string where = fmt::format("proxy provider \"{}\"", provider);
    if (!document.is_object()) {
        throw ConfigError(
            fmt::format("{}: the file must be a mapping, not {}", where, jsonKind(document)));
    }
    const Json* proxies = member(document, "proxies");
    if (proxies == nullptr) {
        throw ConfigError(fmt::format("{}: the file has no \"proxies\"", where));
    }
    if (!proxies->is_array()) {
        throw ConfigError(
            fmt::format("{}: \"proxies\" must be a list, not {}", where, jsonKind(*proxies)));
    }
    std::vector<ProxyDef> out;
    out.reserve(proxies->size());
    for (std::size_t i = 0; i < proxies->size(); ++i) {
        out.push_back(
            readProxy((*proxies)[i], fmt::format("{}: {}", where, proxyWhere(i, (*proxies)[i]))));
    }
    return out;
}

std::size_t countProviderRules(const Json& document, const std::string& provider) {
    std::string where = fmt::format("rule provider \"{}\"", provider);
    if (!document.is_object()) {
        throw ConfigError(
            fmt::format("{}: the file must be a mapping, not {}", where, jsonKind(document)));
    }
    const Json* payload = member(document, "payload");
    if (payload == nullptr) {
        return 0;
    }
    if (!payload->is_array()) {
        throw ConfigError(
            fmt::format("{}: \"payload\" must be a list, not {}", where, jsonKind(*payload)));
    }
    return payload->size();
}

}  // namespace vostrel::standin
