#pragma once
// Network, VPN and access-control settings of the persisted configuration: `NetworkProps` (system
// proxy, its bypass list, route mode, system DNS switch), `VpnProps` (the VPN service's switches,
// handed to the core with the core state) and its per-application list `AccessControl`.
//
// Immutable values (record.h): copy and assign to change, share freely between threads. Stored
// enumeration names that are no longer known read as the field's default, so an older or newer
// configuration never fails on them.

#include <string>

#include "app/models/record.h"

namespace vostrel {

// Hosts the desktop system proxy leaves alone by default: a few outside sites, then loopback,
// link-local and the private address ranges.
List<std::string> defaultBypassDomain();

struct NetworkProps {
    bool systemProxy = false;
    List<std::string> bypassDomain = defaultBypassDomain();
    RouteMode routeMode = RouteMode::config;
    // Only stored: setting the system DNS while the TUN device runs does nothing on Linux.
    bool autoSetSystemDns = true;

    VOSTREL_RECORD(NetworkProps)
    static constexpr auto fields() {
        return std::tuple{
            field("systemProxy", &NetworkProps::systemProxy),
            field("bypassDomain", &NetworkProps::bypassDomain),
            field("routeMode", &NetworkProps::routeMode).fallback(),
            field("autoSetSystemDns", &NetworkProps::autoSetSystemDns),
        };
    }
};

// Per-application access list of the VPN service; stored and handed on, edited by no screen of
// the desktop client.
struct AccessControl {
    bool enable = false;
    AccessControlMode mode = AccessControlMode::rejectSelected;
    List<std::string> acceptList{};
    List<std::string> rejectList{};
    AccessSortType sort = AccessSortType::none;
    bool isFilterSystemApp = true;
    bool isFilterNonInternetApp = true;

    VOSTREL_RECORD(AccessControl)
    static constexpr auto fields() {
        return std::tuple{
            field("enable", &AccessControl::enable),
            field("mode", &AccessControl::mode).fallback(),
            field("acceptList", &AccessControl::acceptList),
            field("rejectList", &AccessControl::rejectList),
            field("sort", &AccessControl::sort).fallback(),
            field("isFilterSystemApp", &AccessControl::isFilterSystemApp),
            field("isFilterNonInternetApp", &AccessControl::isFilterNonInternetApp),
        };
    }
};

struct VpnProps {
    bool enable = true;
    bool systemProxy = true;
    bool ipv6 = true;
    bool allowBypass = true;
    AccessControl accessControl{};

    VOSTREL_RECORD(VpnProps)
    static constexpr auto fields() {
        return std::tuple{
            field("enable", &VpnProps::enable),
            field("systemProxy", &VpnProps::systemProxy),
            field("ipv6", &VpnProps::ipv6),
            field("allowBypass", &VpnProps::allowBypass),
            field("accessControl", &VpnProps::accessControl),
        };
    }
};

}  // namespace vostrel
