#pragma once
// The user's patch over each profile's core configuration (`ClashConfig`) and its members: the TUN
// device (`Tun`), the geodata download addresses (`GeoXUrl`), proxy-group definitions
// (`ProxyGroup`) and the user rule record (`Rule`) that a profile's rule override holds. JSON keys
// are the core's own configuration keys, so each object has the shape of the matching section of
// the core's configuration.
//
// Immutable values (record.h): copy and assign to change (`next.tun.enable = false` is the nested
// copy), share freely between threads. The patch reads its "tun", "dns" and "geox-url" members
// tolerantly: a broken member falls back to its whole default while the rest is read normally.

#include <cstdint>
#include <optional>
#include <string>

#include "app/models/dns.h"
#include "app/models/record.h"

namespace vostrel {

List<std::string> defaultTunDnsHijack();

// The TUN device the core creates.
struct Tun {
    bool enable = true;
    std::string device = "Vostrel";
    bool autoRoute = false;
    TunStack stack = TunStack::mixed;
    List<std::string> dnsHijack = defaultTunDnsHijack();
    List<std::string> routeAddress{};

    // The default Tun when `json` is null; otherwise the object read by fromJson, or the whole
    // default Tun when that fails. Never throws; reports nothing.
    static Tun safeFormJson(const Json* json);

    VOSTREL_RECORD(Tun)
    static constexpr auto fields() {
        return std::tuple{
            field("enable", &Tun::enable),
            field("device", &Tun::device),
            field("autoRoute", &Tun::autoRoute).key("auto-route"),
            field("stack", &Tun::stack).fallback(),
            field("dnsHijack", &Tun::dnsHijack).key("dns-hijack"),
            field("routeAddress", &Tun::routeAddress).key("route-address"),
        };
    }
};

namespace TunExt {

// The TUN section that is really sent to the core: the core sets up its own routes and routes
// everything into the device, whatever the stored section and the route mode say. The stored
// section stays as the user set it.
Tun getRealTun(const Tun& tun, RouteMode routeMode);

}  // namespace TunExt

// Download addresses of the four geodata files (latest release of the rule-data project).
std::string defaultGeoXUrlMmdb();
std::string defaultGeoXUrlAsn();
std::string defaultGeoXUrlGeoip();
std::string defaultGeoXUrlGeosite();

struct GeoXUrl {
    std::string mmdb = defaultGeoXUrlMmdb();
    std::string asn = defaultGeoXUrlAsn();
    std::string geoip = defaultGeoXUrlGeoip();
    std::string geosite = defaultGeoXUrlGeosite();

    // As Tun::safeFormJson, with the default GeoXUrl.
    static GeoXUrl safeFormJson(const Json* json);

    VOSTREL_RECORD(GeoXUrl)
    static constexpr auto fields() {
        return std::tuple{
            field("mmdb", &GeoXUrl::mmdb),
            field("asn", &GeoXUrl::asn),
            field("geoip", &GeoXUrl::geoip),
            field("geosite", &GeoXUrl::geosite),
        };
    }
};

namespace clash_config_detail {

// "type" of a proxy-group definition is stored under the core's configuration names ("select",
// "url-test", ...), not the names the core reports groups under.
GroupType readProfileGroupType(const Json* value);
Json writeProfileGroupType(const GroupType& type);

}  // namespace clash_config_detail

// One proxy group in the core's configuration form. Carried through the patch unchanged.
struct ProxyGroup {
    std::string name{};
    GroupType type = GroupType::Selector;
    std::optional<List<std::string>> proxies{};
    std::optional<List<std::string>> use{};
    std::optional<std::int64_t> interval{};
    std::optional<bool> lazy{};
    std::optional<std::string> url{};
    std::optional<std::int64_t> timeout{};
    std::optional<std::int64_t> maxFailedTimes{};
    std::optional<std::string> filter{};
    std::optional<std::string> excludeFilter{};
    std::optional<std::string> excludeType{};
    // Whatever JSON value was stored; null when absent.
    AnyValue expectedStatus{};
    std::optional<bool> hidden{};
    std::optional<std::string> icon{};

    VOSTREL_RECORD(ProxyGroup)
    static constexpr auto fields() {
        return std::tuple{
            field("name", &ProxyGroup::name).required(),
            field("type", &ProxyGroup::type)
                .readWith(&clash_config_detail::readProfileGroupType)
                .writeWith(&clash_config_detail::writeProfileGroupType),
            field("proxies", &ProxyGroup::proxies),
            field("use", &ProxyGroup::use),
            field("interval", &ProxyGroup::interval),
            field("lazy", &ProxyGroup::lazy),
            field("url", &ProxyGroup::url),
            field("timeout", &ProxyGroup::timeout),
            field("maxFailedTimes", &ProxyGroup::maxFailedTimes).key("max-failed-times"),
            field("filter", &ProxyGroup::filter),
            // Stored under "expected-filter", in writing and in reading alike.
            field("excludeFilter", &ProxyGroup::excludeFilter).key("expected-filter"),
            field("excludeType", &ProxyGroup::excludeType).key("exclude-type"),
            field("expectedStatus", &ProxyGroup::expectedStatus).key("expected-status"),
            field("hidden", &ProxyGroup::hidden),
            field("icon", &ProxyGroup::icon),
        };
    }
};

// One user rule of a profile's rule override: an id and the rule text.
struct Rule {
    std::string id{};
    std::string value{};

    VOSTREL_RECORD(Rule)
    static constexpr auto fields() {
        return std::tuple{
            field("id", &Rule::id).required(),
            field("value", &Rule::value).required(),
        };
    }
};

namespace clash_config_detail {

// The tolerant members of the patch: absent gives the default, a JSON object goes to the member's
// safe reader, any other JSON kind fails the patch's read.
Tun readPatchTun(const Json* value);
Dns readPatchDns(const Json* value);
GeoXUrl readPatchGeoXUrl(const Json* value);

}  // namespace clash_config_detail

struct ClashConfig {
    std::int64_t mixedPort = 7890;
    std::int64_t socksPort = 0;
    std::int64_t port = 0;
    std::int64_t redirPort = 0;
    std::int64_t tproxyPort = 0;
    Mode mode = Mode::rule;
    bool allowLan = false;
    LogLevel logLevel = LogLevel::error;
    bool ipv6 = true;
    FindProcessMode findProcessMode = FindProcessMode::strict;
    // Seconds.
    std::int64_t keepAliveInterval = 30;
    bool unifiedDelay = true;
    bool tcpConcurrent = true;
    Tun tun{};
    Dns dns{};
    GeoXUrl geoXUrl{};
    GeodataLoader geodataLoader = GeodataLoader::memconservative;
    List<ProxyGroup> proxyGroups{};
    List<std::string> rule{};
    std::optional<std::string> globalUa{};
    ExternalControllerStatus externalController = ExternalControllerStatus::close;
    Map<std::string, std::string> hosts{};

    VOSTREL_RECORD(ClashConfig)
    static constexpr auto fields() {
        return std::tuple{
            field("mixedPort", &ClashConfig::mixedPort).key("mixed-port"),
            field("socksPort", &ClashConfig::socksPort).key("socks-port"),
            field("port", &ClashConfig::port),
            field("redirPort", &ClashConfig::redirPort).key("redir-port"),
            field("tproxyPort", &ClashConfig::tproxyPort).key("tproxy-port"),
            field("mode", &ClashConfig::mode).fallback(),
            field("allowLan", &ClashConfig::allowLan).key("allow-lan"),
            field("logLevel", &ClashConfig::logLevel).key("log-level").fallback(),
            field("ipv6", &ClashConfig::ipv6),
            // Absent gives strict, an unrecognised value always.
            field("findProcessMode", &ClashConfig::findProcessMode)
                .key("find-process-mode")
                .fallback(FindProcessMode::always),
            field("keepAliveInterval", &ClashConfig::keepAliveInterval).key("keep-alive-interval"),
            field("unifiedDelay", &ClashConfig::unifiedDelay).key("unified-delay"),
            field("tcpConcurrent", &ClashConfig::tcpConcurrent).key("tcp-concurrent"),
            field("tun", &ClashConfig::tun).readWith(&clash_config_detail::readPatchTun),
            field("dns", &ClashConfig::dns).readWith(&clash_config_detail::readPatchDns),
            field("geoXUrl", &ClashConfig::geoXUrl)
                .key("geox-url")
                .readWith(&clash_config_detail::readPatchGeoXUrl),
            field("geodataLoader", &ClashConfig::geodataLoader).key("geodata-loader").fallback(),
            field("proxyGroups", &ClashConfig::proxyGroups).key("proxy-groups"),
            field("rule", &ClashConfig::rule),
            field("globalUa", &ClashConfig::globalUa).key("global-ua"),
            field("externalController", &ClashConfig::externalController)
                .key("external-controller")
                .fallback(),
            field("hosts", &ClashConfig::hosts),
        };
    }
};

}  // namespace vostrel
