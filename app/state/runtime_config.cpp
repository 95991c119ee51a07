/*
 * Builds the map handed to the core by laying settings over a profile's configuration, and reads a
 * profile's network values back into a patch. assembleRuntimeConfig moves the profile's map out of
 * its inputs and passes it by reference through small steps that each rewrite a few keys; the last
 * step takes it by value through the group and work-mode passes. Provider paths need an order of
 * calls: providerFilesOf lists kind and url pairs, the caller finds a path for each, and the
 * assembly looks up the same pairs. Apart from the secret, kept in a static, calls share no state.
 */
#include "app/state/runtime_config.h"

#include <fmt/format.h>

#include "app/common/work_mode_patch.h"
#include "app/models/json.h"
#include "platform/common/json_integer.h"
#include "platform/common/secure_random.h"
#include "platform/common/text.h"

namespace vostrel {

namespace {

constexpr std::string_view kSocksProtectionLine =
    "[SOCKS Protection] Desktop: using configured port, localhost allowed";

// Absent and null count alike.
bool has(const Json& map, std::string_view key) {
    auto found = map.find(key);
    return found != map.end() && !found->is_null();
}

bool isEmptyText(const Json& map, std::string_view key) {
    auto found = map.find(key);
    return found == map.end() || found->is_null() || (found->is_string() && found->empty());
}

std::string wrongShape(std::string_view section, std::string_view wanted, const Json& value) {
    return "configuration section \"" + std::string(section) + "\" must be " + std::string(wanted) +
           ", not " + std::string(jsonKindName(value));
}

// The map under `key`, made empty when absent; fails for another kind.
Json& sectionMap(Json& map, std::string_view key) {
    // The subscript inserts a null for an absent key, so absent and null sections take the same
    // branch. The returned reference points into the caller's map, and writes through it change
    // that map.
    Json& section = map[std::string(key)];
    if (section.is_null()) {
        section = Json::object();
    } else if (!section.is_object()) {
        throw RuntimeConfigError(wrongShape(key, "a map", section));
    }
    return section;
}

Json textList(const List<std::string>& items) {
    Json out = Json::array();
    for (const auto& item : items) {
        out.push_back(item);
    }
    return out;
}

template <class E>
std::string nameOf(E value) {
    return std::string(enumName(value));
}

// "ports" elements as texts: a whole number as its decimal text.
Json portTexts(const Json& ports) {
    Json out = Json::array();
    for (const auto& port : ports) {
        if (port.is_string()) {
            out.push_back(port);
        } else if (std::optional<std::uint64_t> above = jsonUint64(port)) {
            out.push_back(std::to_string(*above));
        } else if (std::optional<std::int64_t> below = jsonInt64(port)) {
            out.push_back(std::to_string(*below));
        } else {
            // Elements of other kinds are kept as their JSON text, so the list keeps its length
            // and order.
            out.push_back(dumpJson(port));
        }
    }
    return out;
}

// Writes a "path" into each http provider of one section. An absent or null section is fine,
// another kind is an error, and single entries that are not maps are left as they are.
void pointProvidersAtCache(Json& map, std::string_view section, std::string_view kind,
                           const std::map<ProviderFile, std::string>& paths) {
    auto found = map.find(section);
    if (found == map.end() || found->is_null()) {
        return;
    }
    if (!found->is_object()) {
        throw RuntimeConfigError(wrongShape(section, "a map", *found));
    }
    for (auto& [name, provider] : found->items()) {
        (void)name;
        if (!provider.is_object()) {
            continue;
        }
        auto type = provider.find("type");
        auto url = provider.find("url");
        // This must pick the same entries as collectProviders: an entry accepted only here would
        // have no path in the table and fail below. A "type" that is not a text simply compares
        // unequal to "http".
        if (type == provider.end() || *type != "http" || url == provider.end() ||
            !url->is_string()) {
            continue;
        }
        // The kind is part of the key, so one url used both for proxies and for rules can have two
        // cache files, while two providers of the same kind and url share one.
        auto path = paths.find(ProviderFile{std::string(kind), url->get<std::string>()});
        if (path == paths.end()) {
            // A logic_error, not a RuntimeConfigError, because the gap lies in the table the
            // caller supplied and not in the profile.
            throw std::logic_error("no cache path for a provider of " + std::string(section));
        }
        provider["path"] = path->second;
    }
}

// Reads the same entries as pointProvidersAtCache but does not throw for a section of the wrong
// kind. Two providers with the same url give two equal elements, which fall together once they
// become keys of the path table.
void collectProviders(const Json& config, std::string_view section, std::string_view kind,
                      std::vector<ProviderFile>& out) {
    auto found = config.find(section);
    if (found == config.end() || !found->is_object()) {
        return;
    }
    for (const auto& [name, provider] : found->items()) {
        (void)name;
        if (!provider.is_object()) {
            continue;
        }
        auto type = provider.find("type");
        auto url = provider.find("url");
        if (type != provider.end() && *type == "http" && url != provider.end() &&
            url->is_string()) {
            out.push_back(ProviderFile{std::string(kind), url->get<std::string>()});
        }
    }
}

template <class E>
E enumIgnoringCase(const std::string& name, E otherwise) {
    // A name that matches no value gives the fallback, so an unknown word in a profile is not an
    // error.
    for (E value : enumValues<E>()) {
        if (equalsIgnoringAsciiCase(enumName(value), name)) {
            return value;
        }
    }
    return otherwise;
}

using LogLine = std::function<void(const std::string&)>;

void say(const LogLine& log, const std::string& line) {
    if (log) {
        log(line);
    }
}

// The controller, its secret, the fixed listener ports, the mode and the log level.
void setControlAndListeners(Json& map, const ClashConfig& patch, const std::string& secret,
                            bool openLogs) {
    map["external-controller"] = std::string(enumWire(patch.externalController));
    map["secret"] = secret;
    // A missing or null entry becomes an explicit empty text, while a value the profile sets is
    // kept; "interface-name" below is overwritten in any case.
    if (isEmptyText(map, "external-ui")) {
        map["external-ui"] = "";
    }
    map["interface-name"] = "";
    if (isEmptyText(map, "external-ui-url")) {
        map["external-ui-url"] = "";
    }
    map["tcp-concurrent"] = patch.tcpConcurrent;
    map["unified-delay"] = patch.unifiedDelay;
    map["keep-alive-interval"] = patch.keepAliveInterval;
    map["port"] = patch.port;
    map["socks-port"] = patch.socksPort;
    map["redir-port"] = patch.redirPort;
    map["tproxy-port"] = patch.tproxyPort;
    map["mode"] = nameOf(patch.mode);
    // The patch's level only decides between "debug" and "info": every level other than debug
    // gives "info". With openLogs off the level is "error", whatever the patch says.
    if (openLogs) {
        map["log-level"] = patch.logLevel == LogLevel::debug ? "debug" : "info";
    } else {
        map["log-level"] = "error";
    }
}

// The profile's own network values win unless the user overrides them.
void setNetworkSettings(Json& map, const ClashConfig& patch, bool overrideNetwork) {
    // A null in the profile counts as missing. With "mixed-port" 7893 in the profile and 7890 in
    // the patch, the result is 7893 without the override and 7890 with it.
    const auto network = [&](std::string_view key, Json value) {
        if (overrideNetwork || !has(map, key)) {
            map[std::string(key)] = std::move(value);
        }
    };
    network("find-process-mode", nameOf(patch.findProcessMode));
    network("allow-lan", patch.allowLan);
    network("ipv6", patch.ipv6);
    network("mixed-port", patch.mixedPort);
}

// The TUN section from the real TUN settings; the profile's stack stays unless overridden.
void setTun(Json& map, const Tun& real, bool overrideNetwork) {
    // Edits the section in place, so keys of the profile that are not named here stay as they are.
    Json& tun = sectionMap(map, "tun");
    tun["enable"] = real.enable;
    tun["device"] = real.device;
    tun["dns-hijack"] = textList(real.dnsHijack);
    if (overrideNetwork || !has(tun, "stack")) {
        tun["stack"] = nameOf(real.stack);
    }
    tun["route-address"] = textList(real.routeAddress);
    tun["auto-route"] = real.autoRoute;
}

// The sniffer's port lists as texts, as the core reads them.
void normaliseSnifferPorts(Json& map) {
    auto sniffer = map.find("sniffer");
    if (sniffer == map.end() || sniffer->is_null()) {
        return;
    }
    if (!sniffer->is_object()) {
        throw RuntimeConfigError(wrongShape("sniffer", "a map", *sniffer));
    }
    auto sniff = sniffer->find("sniff");
    if (sniff == sniffer->end() || sniff->is_null()) {
        return;
    }
    if (!sniff->is_object()) {
        throw RuntimeConfigError(wrongShape("sniffer.sniff", "a map", *sniff));
    }
    for (auto& [protocol, settings] : sniff->items()) {
        (void)protocol;
        // Only the two outer levels must be maps. A protocol entry of another kind, or "ports"
        // that are not a list, is passed on unchanged.
        if (!settings.is_object()) {
            continue;
        }
        auto ports = settings.find("ports");
        if (ports != settings.end() && ports->is_array()) {
            *ports = portTexts(*ports);
        }
    }
}

// Providers read their cache files; the core never stores the selection itself.
void pointProfileAtCaches(Json& map, const std::map<ProviderFile, std::string>& providerPaths) {
    // Called for its check and creation alone: a "profile" section of the wrong kind fails here,
    // before any provider path is written.
    sectionMap(map, "profile");
    pointProvidersAtCache(map, "proxy-providers", "proxies", providerPaths);
    pointProvidersAtCache(map, "rule-providers", "rules", providerPaths);
    sectionMap(map, "profile")["store-selected"] = false;
}

// Each geodata URL from the profile when it names one, else from the patch.
void mergeGeoXUrls(Json& map, const GeoXUrl& patchUrls) {
    const Json fromPatch = patchUrls.toJson();
    const Json* fromProfile = nullptr;
    // A "geox-url" that is not a map is not an error; it is treated as absent and the patch
    // supplies all four addresses.
    if (auto found = map.find("geox-url"); found != map.end() && found->is_object()) {
        fromProfile = &*found;
    }
    // Built apart from the map because fromProfile points into the section that the last line
    // replaces. Other keys the profile has in that section are not carried over.
    Json geoX = Json::object();
    for (const char* key : {"geoip", "mmdb", "asn", "geosite"}) {
        if (fromProfile != nullptr && has(*fromProfile, key)) {
            geoX[key] = fromProfile->at(key);
        } else {
            // at() throws for a missing key, so the patch's JSON must hold each of the four names
            // that the profile leaves out.
            geoX[key] = fromPatch.at(key);
        }
    }
    map["geox-url"] = std::move(geoX);
}

void setGlobalUa(Json& map, const std::optional<std::string>& globalUa) {
    if (globalUa) {
        map["global-ua"] = *globalUa;
    } else {
        // Without a value in the patch the profile's own entry is removed, not kept.
        map.erase("global-ua");
    }
}

// The patch's hosts over the profile's.
void mergeHosts(Json& map, const Map<std::string, std::string>& patchHosts) {
    Json& hosts = sectionMap(map, "hosts");
    for (const auto& [name, value] : patchHosts.entries()) {
        // The same name in the profile is replaced. A value such as "a, b" becomes the list ["a",
        // "b"], a single address stays a text.
        hosts[name] = addressListValue(value);
    }
}

// The patch's DNS replaces the profile's when overridden or when the profile's is off; an off
// one also falls back to the system's resolver.
void chooseDns(Json& map, const Dns& patchDns, bool overrideDns) {
    Json& dns = sectionMap(map, "dns");
    auto enable = dns.find("enable");
    // Only a boolean true counts as on. A missing "enable", or the text "true", counts as off, so
    // the patch's DNS is used even without the override.
    const bool enabled = enable != dns.end() && enable->is_boolean() && enable->get<bool>();
    if (!overrideDns && enabled) {
        return;
    }
    Dns chosen = patchDns;
    if (!enabled) {
        // Works on a copy of the list and appends the system resolver at its end, so the patch's
        // own servers keep their places.
        std::vector<std::string> nameservers = chosen.nameserver.vector();
        nameservers.push_back("system://");
        chosen.nameserver = List<std::string>(std::move(nameservers));
    }
    // Replaces the section as a whole; nothing of the profile's DNS settings is mixed in.
    dns = chosen.toJson();
    // Written over the policy that toJson produced, so that a value naming several servers reaches
    // the core as a list and a single one as a text.
    Json policy = Json::object();
    for (const auto& [domain, servers] : chosen.nameserverPolicy.entries()) {
        policy[domain] = addressListValue(servers);
    }
    dns["nameserver-policy"] = std::move(policy);
}

// Takes "rules" out of the map and gives the rules in force: the profile's, or the override's
// rules before (or instead of) them. A selected script owns the rules.
Json rulesInForce(Json& map, const Profile& profile, bool scriptSelected) {
    Json profileRules = Json::array();
    if (auto rules = map.find("rules"); rules != map.end() && !rules->is_null()) {
        if (!rules->is_array()) {
            throw RuntimeConfigError(wrongShape("rules", "a list", *rules));
        }
        // Moved out before the erase below, which would otherwise destroy the rules together with
        // their key.
        profileRules = std::move(*rules);
    }
    map.erase("rules");
    if (!profile.overrideData.enable || scriptSelected) {
        return profileRules;
    }
    Json inForce = Json::array();
    for (auto& line : OverrideDataExt::runningRule(profile.overrideData)) {
        inForce.push_back(std::move(line));
    }
    // The override's lines come first, and the core takes the first rule that matches, so they win
    // over the profile's. Override [A] and profile [B, C] give [A, B, C], or [A] alone for the
    // override type.
    if (profile.overrideData.rule.type != OverrideRuleType::override) {
        for (auto& line : profileRules) {
            inForce.push_back(std::move(line));
        }
    }
    return inForce;
}

// The proxy groups made acceptable to the core, then the work mode's and full tunnel's passes.
Json finishGroups(Json map, const Profile& profile, const LogLine& log) {
    // Each pass consumes the tree and returns it with the names it touched, so later passes must
    // use the returned tree. Demotion therefore sees groups whose dangling members are already
    // gone.
    auto [pruned, removed] = pruneDanglingGroupMembers(std::move(map));
    if (!removed.empty()) {
        say(log, fmt::format("config: dropped group members the core would reject: {}",
                             fmt::join(removed, ", ")));
    }
    auto [demoted, demotedNames] = demoteSmartGroups(std::move(pruned));
    if (!demotedNames.empty()) {
        say(log, fmt::format("config: smart groups demoted to url-test: {}",
                             fmt::join(demotedNames, ", ")));
    }
    Json tree = std::move(demoted);
    // This only explains in the log why country mode will have no effect; the work-mode patch
    // below is still called.
    if (profile.workMode == WorkMode::country && !countryTargetName(tree, profile.staticCountry)) {
        say(log, "country-mode: no target for " + profile.staticCountry.value_or("null") +
                     " \u2014 patch is a no-op");
    }
    // Applied before the work-mode patch, which therefore works on the full-tunnel tree.
    if (profile.fullTunnel) {
        tree = applyFullTunnel(std::move(tree));
    }
    return applyWorkModePatch(std::move(tree), profile.staticCountry, profile.workMode);
}

}  // namespace

const std::string& apiSecret() {
    static const std::string secret = secureRandomHex(32);
    return secret;
}

// Collects characters until a separator and keeps a piece only when it is not empty, so "a, b;;c"
// gives a, b and c, and a text of separators alone gives an empty list.
std::vector<std::string> splitAddressList(std::string_view value) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : value) {
        if (c == ',' || c == ' ' || c == ';') {
            if (!piece.empty()) {
                pieces.push_back(std::move(piece));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // piece is collected.
                piece.clear();
            }
        } else {
            piece += c;
        }
    }
    // The last piece has no separator behind it and would be lost without this step.
    if (!piece.empty()) {
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

Json addressListValue(const std::string& value) {
    auto pieces = splitAddressList(value);
    if (pieces.size() < 2) {
        // Returns the original text and not the single piece, so "a," stays "a,". An empty value
        // likewise stays an empty text.
        return value;
    }
    Json list = Json::array();
    for (auto& piece : pieces) {
        list.push_back(std::move(piece));
    }
    return list;
}

// Call this on the configuration as the assembly will receive it, after the script: a provider
// added later would have no cache path and make the assembly throw.
std::vector<ProviderFile> providerFilesOf(const Json& config) {
    std::vector<ProviderFile> files;
    collectProviders(config, "proxy-providers", "proxies", files);
    collectProviders(config, "rule-providers", "rules", files);
    return files;
}

Json assembleRuntimeConfig(RuntimeConfigInputs inputs) {
    // inputs.profileConfig is moved from here on, so later steps read the configuration through
    // map alone.
    Json map = std::move(inputs.profileConfig);
    if (!map.is_object()) {
        throw RuntimeConfigError("the profile's configuration is " +
                                 std::string(jsonKindName(map)) + ", not a map");
    }
    const LogLine& log = inputs.log;
    // A copy, because its TUN section is replaced below according to the route mode before the
    // steps read it.
    ClashConfig patch = inputs.patch;
    const bool overrideNetwork = inputs.overrideNetworkSettings;

    // The TUN section the core really gets: it routes everything into the device itself.
    patch.tun = TunExt::getRealTun(patch.tun, inputs.routeMode);

    setControlAndListeners(map, patch, inputs.secret, inputs.openLogs);
    setNetworkSettings(map, patch, overrideNetwork);
    say(log, std::string(kSocksProtectionLine));
    map["skip-auth-prefixes"] = Json::array({"127.0.0.1/8", "::1/128"});
    setTun(map, patch.tun, overrideNetwork);
    map["geodata-loader"] = nameOf(patch.geodataLoader);
    normaliseSnifferPorts(map);
    pointProfileAtCaches(map, inputs.providerPaths);
    mergeGeoXUrls(map, patch.geoXUrl);
    setGlobalUa(map, patch.globalUa);
    mergeHosts(map, patch.hosts);
    chooseDns(map, patch.dns, inputs.overrideDns);
    // The right side is evaluated first: rulesInForce takes the profile's list out from under
    // "rules", and only then is the result stored under "rule".
    map["rule"] = rulesInForce(map, inputs.profile, inputs.scriptSelected);
    return finishGroups(std::move(map), inputs.profile, log);
}

ClashConfig networkSettingsFromProfile(const Json& raw, const ClashConfig& patch) {
    if (!raw.is_object()) {
        throw RuntimeConfigError("the profile's configuration is " +
                                 std::string(jsonKindName(raw)) + ", not a map");
    }
    // Looks up one key and checks it with the given member test. Absent and null give a null
    // pointer, which leaves the patch's value in place; another kind throws. The returned pointer
    // refers into raw and is valid only as long as raw is.
    const auto typed = [&raw](std::string_view key, bool (Json::*is)() const noexcept,
                              std::string_view wanted) -> const Json* {
        auto found = raw.find(key);
        if (found == raw.end() || found->is_null()) {
            return nullptr;
        }
        if (!((*found).*is)()) {
            throw RuntimeConfigError(wrongShape(key, wanted, *found));
        }
        return &*found;
    };
    ClashConfig next = patch;
    if (const Json* ipv6 = typed("ipv6", &Json::is_boolean, "a boolean")) {
        next.ipv6 = ipv6->get<bool>();
    }
    if (const Json* allowLan = typed("allow-lan", &Json::is_boolean, "a boolean")) {
        next.allowLan = allowLan->get<bool>();
    }
    if (const Json* port = typed("mixed-port", &Json::is_number_integer, "a whole number")) {
        // The integer test also accepts unsigned numbers beyond the signed 64-bit range. Those
        // give no value here and are reported as the wrong shape instead of wrapping round.
        std::optional<std::int64_t> number = jsonInt64(*port);
        if (!number) {
            throw RuntimeConfigError(wrongShape("mixed-port", "a whole number", *port));
        }
        next.mixedPort = *number;
    }
    if (const Json* mode = typed("find-process-mode", &Json::is_string, "a text")) {
        // An unknown mode name keeps the patch's mode; only a value that is not a text throws.
        next.findProcessMode = enumIgnoringCase(mode->get<std::string>(), patch.findProcessMode);
    }
    // A "tun" that is not a map is passed over, while a "stack" inside a proper map must be a
    // text. An unknown stack name keeps the patch's stack.
    if (auto tun = raw.find("tun"); tun != raw.end() && tun->is_object()) {
        if (auto stack = tun->find("stack"); stack != tun->end() && !stack->is_null()) {
            if (!stack->is_string()) {
                throw RuntimeConfigError(wrongShape("tun.stack", "a text", *stack));
            }
            next.tun.stack = enumIgnoringCase(stack->get<std::string>(), patch.tun.stack);
        }
    }
    return next;
}

}  // namespace vostrel
