/*
 * Decides whether a network change closes connections, then runs the follow-up steps.
 */
#include "app/common/connectivity.h"

#include <algorithm>

namespace vostrel {

bool shouldCloseConnectionsForConnectivity(const std::vector<ConnectivityKind>& kinds) {
    // An empty list holds no VPN, so it also closes.
    return std::find(kinds.begin(), kinds.end(), ConnectivityKind::vpn) == kinds.end();
}

// Parameters are taken by value so that the callbacks stay alive in the coroutine while it is
// suspended.
async::Future<void> handleConnectivityChanged(std::vector<ConnectivityKind> kinds,
                                              std::function<async::Future<void>()> closeConnections,
                                              std::function<void()> updateLocalIp,
                                              std::function<void()> scheduleIpCheck) {
    if (shouldCloseConnectionsForConnectivity(kinds)) {
        async::Future<void> closed = closeConnections();
        co_await closed;
    }
    updateLocalIp();
    scheduleIpCheck();
}

}  // namespace vostrel
