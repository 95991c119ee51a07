#pragma once
// NetworkManagerConnectivityPort: the connectivity port over NetworkManager on D-Bus (see
// app/common/network_manager_connectivity.h). It follows NetworkManager from its first listener
// on (so its log lines find the log that exists by then) and hands each change of the kinds to
// every listener; the list found when NetworkManager appears
// is the starting point, not a change. A bus without NetworkManager, a NetworkManager that leaves
// or answers nonsense: logged by the follower, and no listener hears anything.
//
// Main thread only (the GLib main context that owns the bus connection).

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/ports/desktop_ports.h"

namespace vostrel {

class NetworkManagerConnectivity;

class NetworkManagerConnectivityPort final : public ConnectivityPort {
  public:
    // `bus` is the system bus in the product (null: nothing is ever reported).
    NetworkManagerConnectivityPort(GDBusConnection* bus, std::function<void(std::string_view)> log);
    ~NetworkManagerConnectivityPort() override;

    std::optional<std::vector<ConnectivityKind>> current() const override;
    std::uint64_t listen(Listener listener) override;
    void cancel(std::uint64_t handle) override;

  private:
    void deliver(const std::vector<ConnectivityKind>& kinds);

    GDBusConnection* bus_;
    std::function<void(std::string_view)> log_;
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t next_ = 1;
    std::unique_ptr<NetworkManagerConnectivity> follower_;
};

// The system bus, or null when there is none (the follower then logs that NetworkManager is not
// available). The caller owns the reference.
GDBusConnection* systemBusOrNull();

}  // namespace vostrel
