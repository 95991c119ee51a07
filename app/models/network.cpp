#include "app/models/network.h"

#include "app/models/record_impl.h"

namespace vostrel {

List<std::string> defaultBypassDomain() {
    static const List<std::string> list{
        // Sites reached directly from the users' own networks.
        "*.baidu.com",
        "*.bdstatic.com",
        "*.qq.com",
        "music.163.com",
        "*.126.net",
        // Loopback, mDNS names and the private ranges ("172.2*" covers 172.20 to 172.29).
        "localhost",
        "*.local",
        "127.*",
        "10.*",
        "172.16.*",
        "172.17.*",
        "172.18.*",
        "172.19.*",
        "172.2*",
        "172.30.*",
        "172.31.*",
        "192.168.*",
    };
    return list;
}

VOSTREL_DEFINE_RECORD(NetworkProps)
VOSTREL_DEFINE_RECORD(AccessControl)
VOSTREL_DEFINE_RECORD(VpnProps)

}  // namespace vostrel
