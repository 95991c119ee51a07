#pragma once
// The rule that closes the core's live connections when the network changes: they go unless a
// VPN is among the current connectivity kinds (a VPN coming or going keeps the tunnel's
// connections usable). Main thread only.

#include <functional>
#include <vector>

#include "app/ports/connectivity_kind.h"
#include "platform/async/future.h"

namespace vostrel {

bool shouldCloseConnectionsForConnectivity(const std::vector<ConnectivityKind>& kinds);

// Closes the connections when the rule says so and waits for it, then updates the local address
// and schedules an exit-address check, in this order.
async::Future<void> handleConnectivityChanged(std::vector<ConnectivityKind> kinds,
                                              std::function<async::Future<void>()> closeConnections,
                                              std::function<void()> updateLocalIp,
                                              std::function<void()> scheduleIpCheck);

}  // namespace vostrel
