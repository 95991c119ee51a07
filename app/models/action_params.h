#pragma once
// The parameter records that core requests carry as the JSON text in their `data`: InitParams
// ("initClash"), SetupParams ("setupConfig"), UpdateParams ("updateConfig"), ChangeProxyParams
// ("changeProxy"), UpdateGeoDataParams ("updateGeoData") and CoreState ("setState").
//
// Written only, never read. Their keys are the core's kebab-case names; nested records (Tun,
// VpnProps) keep their own keys. Every field is required, so nothing is written as null. A
// changed UpdateParams is a copy with fields replaced, the TUN section included
// (`auto next = params; next.tun.enable = false;`).
//
// Immutable values; SetupParams is handed by value to a background worker for encoding.

#include <cstdint>
#include <string>
#include <tuple>

#include "app/models/clash_config.h"
#include "app/models/network.h"
#include "app/models/record.h"

namespace vostrel {

struct InitParams {
    // The application's home directory, where the core keeps its files.
    std::string homeDir{};
    // The system version recorded at start-up; 0 on the desktop.
    std::int64_t version = 0;

    VOSTREL_RECORD(InitParams)
    static constexpr auto fields() {
        return std::tuple{
            field("homeDir", &InitParams::homeDir).key("home-dir").required(),
            field("version", &InitParams::version).required(),
        };
    }
};

struct SetupParams {
    // The complete runtime configuration for the core.
    Map<std::string, AnyValue> config{};
    // Group name to the proxy chosen in it; empty without a current profile.
    Map<std::string, std::string> selectedMap{};
    // The connectivity test URL.
    std::string testUrl{};

    VOSTREL_RECORD(SetupParams)
    static constexpr auto fields() {
        return std::tuple{
            field("config", &SetupParams::config).required(),
            field("selectedMap", &SetupParams::selectedMap).key("selected-map").required(),
            field("testUrl", &SetupParams::testUrl).key("test-url").required(),
        };
    }
};

// Live changes of the running core.
struct UpdateParams {
    Tun tun{};
    std::int64_t mixedPort = 0;
    bool allowLan = false;
    FindProcessMode findProcessMode{};
    Mode mode{};
    LogLevel logLevel{};
    bool ipv6 = false;
    bool tcpConcurrent = false;
    ExternalControllerStatus externalController{};
    bool unifiedDelay = false;

    VOSTREL_RECORD(UpdateParams)
    static constexpr auto fields() {
        return std::tuple{
            field("tun", &UpdateParams::tun).required(),
            field("mixedPort", &UpdateParams::mixedPort).key("mixed-port").required(),
            field("allowLan", &UpdateParams::allowLan).key("allow-lan").required(),
            field("findProcessMode", &UpdateParams::findProcessMode)
                .key("find-process-mode")
                .required(),
            field("mode", &UpdateParams::mode).required(),
            field("logLevel", &UpdateParams::logLevel).key("log-level").required(),
            field("ipv6", &UpdateParams::ipv6).required(),
            field("tcpConcurrent", &UpdateParams::tcpConcurrent).key("tcp-concurrent").required(),
            field("externalController", &UpdateParams::externalController)
                .key("external-controller")
                .required(),
            field("unifiedDelay", &UpdateParams::unifiedDelay).key("unified-delay").required(),
        };
    }
};

struct ChangeProxyParams {
    std::string groupName{};
    std::string proxyName{};

    VOSTREL_RECORD(ChangeProxyParams)
    static constexpr auto fields() {
        return std::tuple{
            field("groupName", &ChangeProxyParams::groupName).key("group-name").required(),
            field("proxyName", &ChangeProxyParams::proxyName).key("proxy-name").required(),
        };
    }
};

// One geodata file to refresh: "GeoIp"/"GeoIP.dat", "MMDB"/"geoip.metadb",
// "GeoSite"/"GeoSite.dat" or "ASN"/"ASN.mmdb".
struct UpdateGeoDataParams {
    std::string geoType{};
    std::string geoName{};

    VOSTREL_RECORD(UpdateGeoDataParams)
    static constexpr auto fields() {
        return std::tuple{
            field("geoType", &UpdateGeoDataParams::geoType).key("geo-type").required(),
            field("geoName", &UpdateGeoDataParams::geoName).key("geo-name").required(),
        };
    }
};

struct CoreState {
    VpnProps vpnProps{};
    bool onlyStatisticsProxy = false;
    // The current profile's label, else its id, else empty.
    std::string currentProfileName{};
    // Host patterns that bypass the proxy.
    List<std::string> bypassDomain{};

    VOSTREL_RECORD(CoreState)
    static constexpr auto fields() {
        return std::tuple{
            field("vpnProps", &CoreState::vpnProps).key("vpn-props").required(),
            field("onlyStatisticsProxy", &CoreState::onlyStatisticsProxy)
                .key("only-statistics-proxy")
                .required(),
            field("currentProfileName", &CoreState::currentProfileName)
                .key("current-profile-name")
                .required(),
            field("bypassDomain", &CoreState::bypassDomain).key("bypass-domain").required(),
        };
    }
};

}  // namespace vostrel
