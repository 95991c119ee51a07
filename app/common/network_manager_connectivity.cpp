/*
 * Follows NetworkManager through asynchronous D-Bus calls and tells the listener when the kinds of
 * active connections change. The name appearing on the bus or a property change starts a reading:
 * one call fetches the list of active connections, then one call per connection fetches its type.
 * A Query counts the outstanding replies, and the last of them hands the collected types over to
 * be turned into kinds and compared with the current list. A generation number discards readings
 * that were overtaken, and a shared cancellable keeps late replies away from a destroyed object.
 */
#include "app/common/network_manager_connectivity.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace vostrel {

namespace {

constexpr const char* kName = "org.freedesktop.NetworkManager";
constexpr const char* kPath = "/org/freedesktop/NetworkManager";
constexpr const char* kInterface = "org.freedesktop.NetworkManager";
constexpr const char* kActiveInterface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// Milliseconds. A call that runs out of time ends like any other failed call: propertyValue
// returns null.
constexpr int kCallTimeoutMs = 5000;

std::optional<ConnectivityKind> kindOfConnectionType(std::string_view type) {
    if (type == "loopback") {
        return std::nullopt;
    }
    if (type == "802-11-wireless" || type == "wifi-p2p" || type == "802-11-olpc-mesh") {
        return ConnectivityKind::wifi;
    }
    if (type == "802-3-ethernet" || type == "pppoe") {
        return ConnectivityKind::ethernet;
    }
    if (type == "gsm" || type == "cdma") {
        return ConnectivityKind::mobile;
    }
    if (type == "bluetooth") {
        return ConnectivityKind::bluetooth;
    }
    // A tun device is not counted as a VPN: the core's own TUN device is one.
    if (type == "vpn" || type == "wireguard") {
        return ConnectivityKind::vpn;
    }
    // Types not named above, "tun" among them, still count as an active connection, so the result
    // is not {none}.
    return ConnectivityKind::other;
}

void getProperty(GDBusConnection* bus, const char* path, const char* interface,
                 const char* property, GCancellable* cancellable, GAsyncReadyCallback done,
                 gpointer data) {
    // GLib checks the reply against "(v)" and turns a mismatch into an error, so propertyValue can
    // unpack it without checking the outer shape. The type of the value inside the variant is left
    // for the callbacks to check.
    g_dbus_connection_call(bus, kName, path, kProperties, "Get",
                           g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable, done, data);
}

// The value inside a property reply, or null (the error dropped) when the call failed.
GVariant* propertyValue(GObject* bus, GAsyncResult* result) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (reply == nullptr) {
        return nullptr;
    }
    GVariant* value = nullptr;
    // Unpacking "v" gives a new reference to the inner value, which therefore outlives the reply.
    // The caller has to unref it.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

}  // namespace

// One reading of the active connections. Owned by its pending calls; the last one to finish
// settles it, unless the source was destroyed meanwhile (its cancellable tells).
struct NetworkManagerConnectivity::Query {
    // May dangle once the source is destroyed, so it is used only after checking that the
    // cancellable is not cancelled.
    NetworkManagerConnectivity* owner;
    GCancellable* cancellable;  // a reference of its own
    unsigned generation;
    // Replies still expected, counting the one for the connection list itself.
    int pending = 0;
    // Stays false until the list has arrived with the right type. settle() drops a reading where
    // it is false, so a failed call is not mistaken for "no connections".
    bool read = false;
    std::vector<std::string> types;
};
std::vector<ConnectivityKind> connectivityKindsFromConnectionTypes(
    const std::vector<std::string>& connectionTypes) {
    std::vector<ConnectivityKind> kinds;
    for (const auto& type : connectionTypes) {
        const auto kind = kindOfConnectionType(type);
        // Skips loopback and repeats: {"802-3-ethernet", "pppoe", "vpn"} gives ethernet and vpn
        // once each, while {"loopback"} leaves the list empty and ends as {none}.
        if (kind && std::find(kinds.begin(), kinds.end(), *kind) == kinds.end()) {
            kinds.push_back(*kind);
        }
    }
    if (kinds.empty()) {
        kinds.push_back(ConnectivityKind::none);
    }
    // One order whatever order NetworkManager lists its connections in.
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

NetworkManagerConnectivity::NetworkManagerConnectivity(GDBusConnection* bus, Listener listener,
                                                       std::function<void(std::string_view)> log)
    : bus_(bus),
      listener_(std::move(listener)),
      log_(std::move(log)),
      cancellable_(g_cancellable_new()) {
    // Without a bus nothing is subscribed or watched, and the destructor skips the matching
    // teardown.
    if (bus_ == nullptr) {
        absent();
        return;
    }
    g_object_ref(bus_);
    // The last string filters on the signal's first argument, the interface whose properties
    // changed, so only changes to the manager object's main interface arrive.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kName, kProperties, "PropertiesChanged", kPath, kInterface, G_DBUS_SIGNAL_FLAGS_NONE,
        &onPropertiesChanged, this, nullptr);
    // GLib reports the initial state too: onAppeared runs if the name already has an owner and
    // starts the first reading, otherwise onVanished runs and logs the absence.
    watch_ = g_bus_watch_name_on_connection(bus_, kName, G_BUS_NAME_WATCHER_FLAGS_NONE, &onAppeared,
                                            &onVanished, this, nullptr);
}

NetworkManagerConnectivity::~NetworkManagerConnectivity() {
    // Pending replies still run their callbacks (cancelled); they see the cancellation and
    // touch nothing of this object.
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    if (bus_ != nullptr) {
        g_bus_unwatch_name(watch_);
        g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        g_object_unref(bus_);
    }
}

void NetworkManagerConnectivity::absent() {
    // The flag is never cleared, so a NetworkManager that comes and goes is logged only once.
    if (!absenceLogged_) {
        absenceLogged_ = true;
        if (log_) {
            log_(
                "[connectivity] NetworkManager is not available; network changes are "
                "not followed");
        }
    }
}

void NetworkManagerConnectivity::unexpected(std::string_view property) {
    if (!nonsenseLogged_) {
        nonsenseLogged_ = true;
        if (log_) {
            log_("[connectivity] NetworkManager answered " + std::string(property) +
                 " with a value of the wrong type; the reading is ignored");
        }
    }
}

void NetworkManagerConnectivity::onAppeared(GDBusConnection*, const gchar*, const gchar*,
                                            gpointer self) {
    static_cast<NetworkManagerConnectivity*>(self)->refresh();
}

void NetworkManagerConnectivity::onVanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* source = static_cast<NetworkManagerConnectivity*>(self);
    // Readings under way belong to the instance that left.
    ++source->generation_;
    // With the list forgotten, the first reading after NetworkManager returns is a new starting
    // point and does not reach the listener.
    source->current_.reset();
    source->absent();
}

void NetworkManagerConnectivity::onPropertiesChanged(GDBusConnection*, const gchar*, const gchar*,
                                                     const gchar*, const gchar*, GVariant*,
                                                     gpointer self) {
    // The signal's contents are not examined. Any property change starts a full reading, and
    // settle() stays silent if the kinds come out the same.
    static_cast<NetworkManagerConnectivity*>(self)->refresh();
}

void NetworkManagerConnectivity::refresh() {
    // A newer reading supersedes the ones still under way.
    auto* query =
        new Query{this, G_CANCELLABLE(g_object_ref(cancellable_)), ++generation_, 1, false, {}};
    // The query starts with pending at 1 for this call, and from here on the callbacks own it.
    getProperty(bus_, kPath, kInterface, "ActiveConnections", cancellable_, &onActiveConnections,
                query);
}

void NetworkManagerConnectivity::onActiveConnections(GObject* bus, GAsyncResult* result,
                                                     gpointer data) {
    auto* query = static_cast<Query*>(data);
    GVariant* paths = propertyValue(bus, result);
    if (paths != nullptr) {
        if (!g_variant_is_of_type(paths, G_VARIANT_TYPE_OBJECT_PATH_ARRAY) &&
            !g_cancellable_is_cancelled(query->cancellable)) {
            query->owner->unexpected("ActiveConnections");
        }
        if (g_variant_is_of_type(paths, G_VARIANT_TYPE_OBJECT_PATH_ARRAY)) {
            query->read = true;
            GVariantIter iter;
            g_variant_iter_init(&iter, paths);
            const gchar* path = nullptr;
            // The "&o" format lends a pointer into paths, so paths must not be released before the
            // loop ends.
            while (g_variant_iter_next(&iter, "&o", &path)) {
                // With two connections pending goes from 1 to 3, the finish() below lowers it to
                // 2, and the two type replies bring it to 0. Holding the list's own count until
                // after the loop keeps the query alive while calls are still being added.
                ++query->pending;
                getProperty(G_DBUS_CONNECTION(bus), path, kActiveInterface, "Type",
                            query->cancellable, &onConnectionType, query);
            }
        }
        g_variant_unref(paths);
    }
    // Runs on failure as well, since each callback must give back its count or the query would
    // never be freed.
    finish(query);
}

void NetworkManagerConnectivity::onConnectionType(GObject* bus, GAsyncResult* result,
                                                  gpointer data) {
    auto* query = static_cast<Query*>(data);
    GVariant* type = propertyValue(bus, result);
    if (type != nullptr) {
        if (g_variant_is_of_type(type, G_VARIANT_TYPE_STRING)) {
            query->types.emplace_back(g_variant_get_string(type, nullptr));
        } else {
            // One connection whose type cannot be read makes the whole reading unreliable.
            query->read = false;
            if (!g_cancellable_is_cancelled(query->cancellable)) {
                query->owner->unexpected("Type");
            }
        }
        g_variant_unref(type);
    }
    finish(query);
}

void NetworkManagerConnectivity::finish(Query* query) {
    if (--query->pending > 0) {
        return;
    }
    // Cancellation means the owner is gone, so the result is discarded. The query's own reference
    // keeps the cancellable valid for this check even then.
    if (!g_cancellable_is_cancelled(query->cancellable)) {
        query->owner->settle(*query);
    }
    g_object_unref(query->cancellable);
    delete query;
}

void NetworkManagerConnectivity::settle(const Query& query) {
    // If two property changes start readings 1 and 2, generation_ is 2 and reading 1 is dropped
    // whenever it finishes, so an older list can't overwrite a newer one.
    if (query.generation != generation_ || !query.read) {
        return;
    }
    auto kinds = connectivityKindsFromConnectionTypes(query.types);
    if (!current_) {
        current_ = std::move(kinds);
        return;
    }
    // Both lists are sorted and free of repeats, so a plain comparison finds real differences
    // only. current_ is updated before the call, so a listener that asks for current() sees the
    // new list.
    if (kinds != *current_) {
        current_ = kinds;
        listener_(kinds);
    }
}

std::unique_ptr<NetworkManagerConnectivity> followConnectivity(
    GDBusConnection* bus, std::function<async::Future<void>()> closeConnections,
    std::function<void()> updateLocalIp, std::function<void()> scheduleIpCheck,
    std::function<void(std::string_view)> log) {
    // The listener holds its own copies of the three operations, so they stay available for every
    // later change.
    return std::make_unique<NetworkManagerConnectivity>(
        bus,
        [closeConnections, updateLocalIp, scheduleIpCheck](const auto& kinds) {
            async::spawn(
                handleConnectivityChanged(kinds, closeConnections, updateLocalIp, scheduleIpCheck));
        },
        std::move(log));
}

}  // namespace vostrel
