/*
 * Supplies the default lists and map that the DNS records use as field initialisers, and the
 * tolerant reader for the whole section. Each default is built once, on the first call, and later
 * calls return the same content.
 */
#include "app/models/dns.h"

#include "app/models/record_impl.h"

namespace vostrel {

namespace {

// The DNS-over-HTTPS resolver that also answers for mainland names and proxy-server names.
constexpr const char* kPrimaryDoh = "https://doh.pub/dns-query";

}  // namespace

List<std::string> defaultFallbackFilterGeosite() {
    static const List<std::string> list{"gfw"};
    return list;
}

List<std::string> defaultFallbackFilterIpcidr() {
    static const List<std::string> list{"240.0.0.0/4"};
    return list;
}

List<std::string> defaultFallbackFilterDomain() {
    static const List<std::string> list{"+.google.com", "+.facebook.com", "+.youtube.com"};
    return list;
}

List<std::string> defaultDnsDefaultNameserver() {
    static const List<std::string> list{"223.5.5.5"};
    return list;
}

List<std::string> defaultDnsFakeIpFilter() {
    static const List<std::string> list{"*.lan", "localhost.ptlocal.net"};
    return list;
}

// kPrimaryDoh also appears in the nameserver and proxy-server defaults, so changing it alters all
// three.
Map<std::string, std::string> defaultDnsNameserverPolicy() {
    static const Map<std::string, std::string> map{
        {"www.baidu.com", "114.114.114.114"},
        {"+.home.arpa", "192.168.1.1"},
        {"geosite:cn", kPrimaryDoh},
    };
    return map;
}

List<std::string> defaultDnsNameserver() {
    static const List<std::string> list{kPrimaryDoh, "https://dns.alidns.com/dns-query"};
    return list;
}

List<std::string> defaultDnsFallback() {
    // Given as IP addresses, so reaching them needs no name lookup first.
    static const List<std::string> list{"tls://8.8.4.4", "tls://1.1.1.1"};
    return list;
}

List<std::string> defaultDnsProxyServerNameserver() {
    static const List<std::string> list{kPrimaryDoh};
    return list;
}

// Only ModelError leads to the defaults; other exceptions pass through to the caller.
Dns Dns::safeDnsFromJson(const Json& json) {
    try {
        return fromJson(json);
    } catch (const ModelError&) {
        return Dns{};
    }
}

VOSTREL_DEFINE_RECORD(FallbackFilter)
VOSTREL_DEFINE_RECORD(Dns)

}  // namespace vostrel
