#pragma once
// NetworkManager as far as the connectivity service reads it, served on a bus connection the test
// gives: the manager object with its active connections and one object per active connection
// with its type. A test may also announce values of the wrong type or drop the name. Header only;
// main thread only.

#include <gio/gio.h>

#include <map>
#include <string>
#include <vector>

namespace vostrel::fakes {

constexpr const char* kNetworkManagerIntrospection = R"(
<node>
  <interface name="org.freedesktop.NetworkManager">
    <property name="ActiveConnections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.NetworkManager.Connection.Active">
    <property name="Type" type="s" access="read"/>
  </interface>
</node>)";

// The same objects with properties of the wrong types, as a broken NetworkManager might serve.
constexpr const char* kNonsenseNetworkManagerIntrospection = R"(
<node>
  <interface name="org.freedesktop.NetworkManager">
    <property name="ActiveConnections" type="s" access="read"/>
  </interface>
  <interface name="org.freedesktop.NetworkManager.Connection.Active">
    <property name="Type" type="i" access="read"/>
  </interface>
</node>)";

// NetworkManager as far as the service reads it: the manager object with its active connections
// and one object per active connection with its type. A `nonsense` one answers a text for the
// active connections and a number for each type.
class FakeNetworkManager {
  public:
    explicit FakeNetworkManager(GDBusConnection* bus, bool nonsense = false)
        : bus_(bus),
          nonsense_(nonsense),
          info_(g_dbus_node_info_new_for_xml(
              nonsense ? kNonsenseNetworkManagerIntrospection : kNetworkManagerIntrospection,
              nullptr)) {
        managerId_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/NetworkManager",
                                                       info_->interfaces[0], &kVtable, this,
                                                       nullptr, nullptr);
    }
    ~FakeNetworkManager() {
        setActive({});
        g_dbus_connection_unregister_object(bus_, managerId_);
        if (ownerId_ != 0) {
            g_bus_unown_name(ownerId_);
        }
        g_dbus_node_info_unref(info_);
    }

    // Returns once the bus has given the name to this connection.
    bool ownName() {
        ownerId_ = g_bus_own_name_on_connection(
            bus_, "org.freedesktop.NetworkManager", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) {
                static_cast<FakeNetworkManager*>(self)->owned_ = true;
            },
            nullptr, this, nullptr);
        const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
        while (!owned_ && g_get_monotonic_time() < deadline) {
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(1000);
        }
        return owned_;
    }

    // Gives the name up, as a NetworkManager that stops does.
    void dropName() {
        if (ownerId_ != 0) {
            g_bus_unown_name(ownerId_);
            ownerId_ = 0;
        }
    }

    // Replaces the active connections (by their types) and announces the change.
    void setActive(const std::vector<std::string>& types) {
        for (auto& [path, id] : connections_) {
            g_dbus_connection_unregister_object(bus_, id);
        }
        connections_.clear();
        types_.clear();
        for (const auto& type : types) {
            const std::string path =
                "/org/freedesktop/NetworkManager/ActiveConnection/" + std::to_string(++counter_);
            types_[path] = type;
            connections_[path] = g_dbus_connection_register_object(
                bus_, path.c_str(), info_->interfaces[1], &kVtable, this, nullptr, nullptr);
        }
        announce();
    }
    void announce() {
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", "ActiveConnections", activeConnections());
        g_dbus_connection_emit_signal(
            bus_, nullptr, "/org/freedesktop/NetworkManager", "org.freedesktop.DBus.Properties",
            "PropertiesChanged",
            g_variant_new("(sa{sv}as)", "org.freedesktop.NetworkManager", &changed, nullptr),
            nullptr);
    }

  private:
    GVariant* activeConnections() const {
        if (nonsense_) {
            return g_variant_new_string("nonsense");
        }
        GVariantBuilder paths;
        g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
        for (const auto& [path, type] : types_) {
            g_variant_builder_add(&paths, "o", path.c_str());
        }
        return g_variant_builder_end(&paths);
    }
    static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                                 const gchar* property, GError**, gpointer data) {
        auto* self = static_cast<FakeNetworkManager*>(data);
        if (std::string(property) == "ActiveConnections") {
            return self->activeConnections();
        }
        if (self->nonsense_) {
            return g_variant_new_int32(42);
        }
        auto found = self->types_.find(path);
        return g_variant_new_string(found != self->types_.end() ? found->second.c_str() : "");
    }
    static constexpr GDBusInterfaceVTable kVtable{nullptr, &getProperty, nullptr, {}};

    GDBusConnection* bus_;
    bool nonsense_;
    GDBusNodeInfo* info_;
    guint managerId_ = 0;
    guint ownerId_ = 0;
    bool owned_ = false;
    int counter_ = 0;
    std::map<std::string, std::string> types_;
    std::map<std::string, guint> connections_;
};

}  // namespace vostrel::fakes
