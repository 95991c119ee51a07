#pragma once
// The user's DNS section for the core (`Dns`, the "dns" member of the core patch) and its fallback
// filter, in the core's own kebab-case keys.
//
// Immutable values (record.h): copy and assign to change, share freely between threads. Inside the
// patch the section is read tolerantly (safeDnsFromJson): any failure within it gives the whole
// default section, so a broken DNS object never costs the rest of the configuration.

#include <cstdint>
#include <string>

#include "app/models/record.h"

namespace vostrel {

// The default lists and map of the DNS section (shared constants).
List<std::string> defaultFallbackFilterGeosite();
List<std::string> defaultFallbackFilterIpcidr();
List<std::string> defaultFallbackFilterDomain();
List<std::string> defaultDnsDefaultNameserver();
List<std::string> defaultDnsFakeIpFilter();
Map<std::string, std::string> defaultDnsNameserverPolicy();
List<std::string> defaultDnsNameserver();
List<std::string> defaultDnsFallback();
List<std::string> defaultDnsProxyServerNameserver();

// When the answers of the fallback resolvers are used.
struct FallbackFilter {
    bool geoip = true;
    std::string geoipCode = "CN";
    List<std::string> geosite = defaultFallbackFilterGeosite();
    List<std::string> ipcidr = defaultFallbackFilterIpcidr();
    List<std::string> domain = defaultFallbackFilterDomain();

    VOSTREL_RECORD(FallbackFilter)
    static constexpr auto fields() {
        return std::tuple{
            field("geoip", &FallbackFilter::geoip),
            field("geoipCode", &FallbackFilter::geoipCode).key("geoip-code"),
            field("geosite", &FallbackFilter::geosite),
            field("ipcidr", &FallbackFilter::ipcidr),
            field("domain", &FallbackFilter::domain),
        };
    }
};

struct Dns {
    bool enable = true;
    std::string listen = "0.0.0.0:1053";
    bool preferH3 = false;
    bool useHosts = true;
    bool useSystemHosts = true;
    bool respectRules = false;
    bool ipv6 = true;
    List<std::string> defaultNameserver = defaultDnsDefaultNameserver();
    DnsMode enhancedMode = DnsMode::fakeIp;
    std::string fakeIpRange = "198.18.0.1/16";
    List<std::string> fakeIpFilter = defaultDnsFakeIpFilter();
    Map<std::string, std::string> nameserverPolicy = defaultDnsNameserverPolicy();
    List<std::string> nameserver = defaultDnsNameserver();
    List<std::string> fallback = defaultDnsFallback();
    List<std::string> proxyServerNameserver = defaultDnsProxyServerNameserver();
    FallbackFilter fallbackFilter{};

    // The reader used inside the core patch: the object read by fromJson, or the whole default
    // section when anything in it (the fallback filter included) fails to read. Never throws for
    // a JSON object; reports nothing.
    static Dns safeDnsFromJson(const Json& json);

    VOSTREL_RECORD(Dns)
    static constexpr auto fields() {
        return std::tuple{
            field("enable", &Dns::enable),
            field("listen", &Dns::listen),
            field("preferH3", &Dns::preferH3).key("prefer-h3"),
            field("useHosts", &Dns::useHosts).key("use-hosts"),
            field("useSystemHosts", &Dns::useSystemHosts).key("use-system-hosts"),
            field("respectRules", &Dns::respectRules).key("respect-rules"),
            field("ipv6", &Dns::ipv6),
            field("defaultNameserver", &Dns::defaultNameserver).key("default-nameserver"),
            field("enhancedMode", &Dns::enhancedMode).key("enhanced-mode").fallback(),
            field("fakeIpRange", &Dns::fakeIpRange).key("fake-ip-range"),
            field("fakeIpFilter", &Dns::fakeIpFilter).key("fake-ip-filter"),
            field("nameserverPolicy", &Dns::nameserverPolicy).key("nameserver-policy"),
            field("nameserver", &Dns::nameserver),
            field("fallback", &Dns::fallback),
            field("proxyServerNameserver", &Dns::proxyServerNameserver)
                .key("proxy-server-nameserver"),
            field("fallbackFilter", &Dns::fallbackFilter).key("fallback-filter"),
        };
    }
};

}  // namespace vostrel
