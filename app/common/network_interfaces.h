#pragma once
// The machine's network interfaces, behind a seam so the choice of the address shown to the user
// can be tested with made-up interfaces.
//
// Threading: any thread (the system source reads getifaddrs on each call).

#include <memory>
#include <string>
#include <vector>

namespace vostrel {

struct NetworkAddress {
    std::string text;  // numeric form, "192.168.1.20" or "2001:db8::5"
    bool isIPv4 = false;
    friend bool operator==(const NetworkAddress&, const NetworkAddress&) = default;
};

struct NetworkInterface {
    std::string name;
    std::vector<NetworkAddress> addresses;
    friend bool operator==(const NetworkInterface&, const NetworkInterface&) = default;
};

namespace NetworkInterfaceExt {
// The name in lower case contains "wlan" or "wi-fi", or is exactly "en0" or "eth0".
bool isWifi(const NetworkInterface& interface);
// Any of its addresses is IPv4.
bool includesIPv4(const NetworkInterface& interface);
}  // namespace NetworkInterfaceExt

class NetworkInterfaceSource {
  public:
    virtual ~NetworkInterfaceSource() = default;
    // The interfaces in system order with their IPv4 and IPv6 addresses, loopback and link-local
    // addresses left out; interfaces left without an address are not listed.
    virtual std::vector<NetworkInterface> list() const = 0;
};

// getifaddrs(3).
class SystemNetworkInterfaces final : public NetworkInterfaceSource {
  public:
    std::vector<NetworkInterface> list() const override;
};

// The address to show as "the" local address: Wi-Fi interfaces first, then interfaces with an
// IPv4 address (within each group too; otherwise the system order is kept); in the first
// interface that has an address, its IPv4 addresses first; "" when there is none.
std::string pickLocalIpAddress(std::vector<NetworkInterface> interfaces);

}  // namespace vostrel
