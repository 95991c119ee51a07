/*
 * Reads the addresses configured on the machine and chooses the one to show the user. The list is
 * built by walking the getifaddrs entries, dropping those that can't serve as a local address and
 * grouping the rest by interface name. The choice works on any such list without asking the
 * system: it orders the interfaces by rank, then takes an address from the first one that has any.
 */
#include "app/common/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace vostrel {

namespace NetworkInterfaceExt {

bool isWifi(const NetworkInterface& interface) {
    std::string name = interface.name;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name.find("wlan") != std::string::npos || name.find("wi-fi") != std::string::npos ||
           name == "en0" || name == "eth0";
}

bool includesIPv4(const NetworkInterface& interface) {
    return std::any_of(interface.addresses.begin(), interface.addresses.end(),
                       [](const NetworkAddress& a) { return a.isIPv4; });
}

}  // namespace NetworkInterfaceExt

namespace {

bool isLoopbackOrLinkLocal(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        auto ip = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
        bool loopback = (ip >> 24) == 127;
        bool linkLocal = (ip >> 16) == 0xA9FE;  // 169.254.0.0/16
        return loopback || linkLocal;
    }
    // Every family but AF_INET is read as IPv6 here, so callers must filter out other families
    // first, as list() does.
    const auto* v6 = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(v6) || IN6_IS_ADDR_LINKLOCAL(v6);
}

}  // namespace

std::vector<NetworkInterface> SystemNetworkInterfaces::list() const {
    std::vector<NetworkInterface> interfaces;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) {
        return interfaces;
    }
    for (ifaddrs* it = all; it != nullptr; it = it->ifa_next) {
        // getifaddrs leaves ifa_addr null for an interface without an address.
        if (it->ifa_addr == nullptr || it->ifa_name == nullptr) {
            continue;
        }
        int family = it->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) {
            continue;
        }
        if ((it->ifa_flags & IFF_LOOPBACK) != 0 || isLoopbackOrLinkLocal(it->ifa_addr)) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw =
            family == AF_INET
                ? static_cast<const void*>(
                      &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr)
                : static_cast<const void*>(
                      &reinterpret_cast<const sockaddr_in6*>(it->ifa_addr)->sin6_addr);
        if (inet_ntop(family, raw, text, sizeof text) == nullptr) {
            continue;
        }
        // getifaddrs returns one entry per address, so an interface with an IPv4 and an IPv6
        // address turns up twice and is merged by name.
        auto found =
            std::find_if(interfaces.begin(), interfaces.end(),
                         [&](const NetworkInterface& i) { return i.name == it->ifa_name; });
        if (found == interfaces.end()) {
            interfaces.push_back(NetworkInterface{it->ifa_name, {}});
            // push_back may move the elements, so the iterator has to be taken again.
            found = std::prev(interfaces.end());
        }
        found->addresses.push_back(NetworkAddress{text, family == AF_INET});
    }
    freeifaddrs(all);
    return interfaces;
}

std::string pickLocalIpAddress(std::vector<NetworkInterface> interfaces) {
    // Wi-Fi before the rest; within each of the two, interfaces with IPv4 first.
    auto rank = [](const NetworkInterface& i) {
        // Ranks run from 0 to 3, lowest first. A wlan0 with only IPv6 gets 0 + 1 = 1 and still
        // beats a docker0 with IPv4, which gets 2 + 0 = 2.
        return (NetworkInterfaceExt::isWifi(i) ? 0 : 2) +
               (NetworkInterfaceExt::includesIPv4(i) ? 0 : 1);
    };
    std::stable_sort(
        interfaces.begin(), interfaces.end(),
        [&](const NetworkInterface& a, const NetworkInterface& b) { return rank(a) < rank(b); });
    for (auto& interface : interfaces) {
        if (interface.addresses.empty()) {
            continue;
        }
        std::stable_partition(interface.addresses.begin(), interface.addresses.end(),
                              [](const NetworkAddress& a) { return a.isIPv4; });
        return interface.addresses.front().text;
    }
    return "";
}

}  // namespace vostrel
