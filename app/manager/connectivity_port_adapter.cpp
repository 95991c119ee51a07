/*
 * Fans one NetworkManager follower out to the registered listeners. The first listen creates the
 * follower, whose callback runs deliver over the listener map. Cancelling the last listener leaves
 * the follower running, so a later one joins it.
 */
#include "app/manager/connectivity_port_adapter.h"

#include <string>
#include <utility>

#include "app/common/network_manager_connectivity.h"

namespace vostrel {

NetworkManagerConnectivityPort::NetworkManagerConnectivityPort(
    GDBusConnection* bus, std::function<void(std::string_view)> log)
    : bus_(bus != nullptr ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr), log_(std::move(log)) {}

NetworkManagerConnectivityPort::~NetworkManagerConnectivityPort() {
    // Goes before the bus reference is released, since the follower was given both the bus and a
    // callback into this object.
    follower_.reset();
    if (bus_ != nullptr) {
        g_object_unref(bus_);
    }
}

std::optional<std::vector<ConnectivityKind>> NetworkManagerConnectivityPort::current() const {
    return follower_ ? follower_->current() : std::nullopt;
}

std::uint64_t NetworkManagerConnectivityPort::listen(Listener listener) {
    const std::uint64_t handle = next_++;
    listeners_.emplace(handle, std::move(listener));
    if (!follower_) {
        follower_ = std::make_unique<NetworkManagerConnectivity>(
            bus_, [this](const std::vector<ConnectivityKind>& kinds) { deliver(kinds); }, log_);
    }
    return handle;
}

void NetworkManagerConnectivityPort::cancel(std::uint64_t handle) {
    listeners_.erase(handle);
}

void NetworkManagerConnectivityPort::deliver(const std::vector<ConnectivityKind>& kinds) {
    // A listener may cancel itself or another while it runs.
    auto listeners = listeners_;
    for (const auto& [handle, listener] : listeners) {
        // The copy keeps a running callback alive if it cancels itself; this check against the
        // live map skips one cancelled earlier in the same round.
        if (listeners_.count(handle) != 0 && listener) {
            listener(kinds);
        }
    }
}

GDBusConnection* systemBusOrNull() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    g_clear_error(&error);
    return bus;
}

}  // namespace vostrel
