#pragma once
// The connectivity service over NetworkManager on D-Bus: the kinds of the active connections
// (wifi, ethernet, mobile, bluetooth, vpn, other; none when nothing is active), followed through
// NetworkManager's property changes. The listener hears each change of that list; the list found
// when NetworkManager appears is the starting point, not a change. Without NetworkManager (or
// without a system bus) nothing is reported: one log line says so and the client goes on. A
// reading with values of the wrong type is ignored, and logged the first time.
//
// Main thread only (the GLib main context that owns the bus connection).

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/connectivity.h"

namespace vostrel {

// The kinds of NetworkManager's active connections, given their connection types
// ("802-11-wireless", "vpn", ...), without repeats, in the enumeration's order; loopback does not
// count; no active connection gives {none}.
std::vector<ConnectivityKind> connectivityKindsFromConnectionTypes(
    const std::vector<std::string>& connectionTypes);

class NetworkManagerConnectivity {
  public:
    using Listener = std::function<void(const std::vector<ConnectivityKind>& kinds)>;

    // `bus` is the system bus in the product (tests hand in a private one); null reports nothing.
    // `log` receives the log lines.
    NetworkManagerConnectivity(GDBusConnection* bus, Listener listener,
                               std::function<void(std::string_view)> log);
    ~NetworkManagerConnectivity();
    NetworkManagerConnectivity(const NetworkManagerConnectivity&) = delete;
    NetworkManagerConnectivity& operator=(const NetworkManagerConnectivity&) = delete;

    // The last list read from NetworkManager; nothing before the first read.
    const std::optional<std::vector<ConnectivityKind>>& current() const { return current_; }

  private:
    struct Query;
    static void onAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
    static void onVanished(GDBusConnection*, const gchar*, gpointer self);
    static void onPropertiesChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar*, GVariant*, gpointer self);
    static void onActiveConnections(GObject* bus, GAsyncResult* result, gpointer query);
    static void onConnectionType(GObject* bus, GAsyncResult* result, gpointer query);
    static void finish(Query* query);
    void refresh();
    void settle(const Query& query);
    void absent();
    // Logs, once, a reading of the wrong type.
    void unexpected(std::string_view property);

    GDBusConnection* bus_;
    Listener listener_;
    std::function<void(std::string_view)> log_;
    GCancellable* cancellable_;
    guint watch_ = 0;
    guint subscription_ = 0;
    unsigned generation_ = 0;
    bool absenceLogged_ = false;
    bool nonsenseLogged_ = false;
    std::optional<std::vector<ConnectivityKind>> current_;
};

// Follows the connectivity on `bus` (the system bus in the product): each change runs
// handleConnectivityChanged with the three operations.
std::unique_ptr<NetworkManagerConnectivity> followConnectivity(
    GDBusConnection* bus, std::function<async::Future<void>()> closeConnections,
    std::function<void()> updateLocalIp, std::function<void()> scheduleIpCheck,
    std::function<void(std::string_view)> log);

}  // namespace vostrel
