// The connectivity service against a stand-in NetworkManager on a private bus: the types of the
// active connections become connectivity kinds, each change of them reaches the listener once,
// property changes that keep the kinds are not reported, and without NetworkManager the service
// stays quiet apart from one log line.

#include "app/common/network_manager_connectivity.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/models/core_reports.h"

namespace vostrel {
namespace {

using Kinds = std::vector<ConnectivityKind>;

// A fake service exports objects on one connection of a private bus, and the code under test reads
// them through a second one. Both deliver through the default GLib main context on the test's own
// thread, so replies, signals and callbacks arrive only while runUntil() turns it. Most bus tests
// set the active connections, take the bus name, create the source, and then wait for an expected
// number of events. In this description the order of the interfaces matters, because the fake
// picks them by index: 0 is the manager, 1 an active connection.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.NetworkManager">
    <property name="ActiveConnections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.NetworkManager.Connection.Active">
    <property name="Type" type="s" access="read"/>
  </interface>
</node>)";

// Turns the main context without blocking and sleeps 1 ms between turns, so the condition and the
// 20 s limit are checked even when no event arrives. The condition is evaluated once more at the
// end, and its result tells success from a timeout.
bool runUntil(const std::function<bool()>& done) {
    const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return done();
}

// NetworkManager as far as the service reads it: the manager object with its active connections
// and one object per active connection with its type.
class FakeNetworkManager {
  public:
    explicit FakeNetworkManager(GDBusConnection* bus)
        : bus_(bus), info_(g_dbus_node_info_new_for_xml(kIntrospection, nullptr)) {
        // The object itself is the user data of the registration, so it must stay alive and in
        // place until the destructor unregisters it.
        managerId_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/NetworkManager",
                                                       info_->interfaces[0], &kVtable, this,
                                                       nullptr, nullptr);
    }
    // Emptying the list unregisters the connection objects and also sends a last change signal.
    // The bus connection must still be open, which holds because the tests keep the fake as a
    // local that ends before the fixture does.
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
        // The name is granted asynchronously: the callback sets owned_ during a later turn of the
        // main context, which the wait below provides.
        ownerId_ = g_bus_own_name_on_connection(
            bus_, "org.freedesktop.NetworkManager", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) {
                static_cast<FakeNetworkManager*>(self)->owned_ = true;
            },
            nullptr, this, nullptr);
        return runUntil([this] { return owned_; });
    }

    // Replaces the active connections (by their types) and announces the change.
    void setActive(const std::vector<std::string>& types) {
        for (auto& [path, id] : connections_) {
            g_dbus_connection_unregister_object(bus_, id);
        }
        connections_.clear();
        types_.clear();
        for (const auto& type : types) {
            // The counter is not reset, so a replaced connection gets a new path even when its
            // type is the same. Starting with one ethernet connection uses path 1, and a following
            // ethernet and VPN pair uses 2 and 3.
            const std::string path =
                "/org/freedesktop/NetworkManager/ActiveConnection/" + std::to_string(++counter_);
            types_[path] = type;
            connections_[path] = g_dbus_connection_register_object(
                bus_, path.c_str(), info_->interfaces[1], &kVtable, this, nullptr, nullptr);
        }
        // Comes after the registrations, so a listener that reacts by reading the new paths finds
        // their objects.
        announce();
    }
    void announce() {
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        // The signal carries the new list itself, and the null at the end of the message stands
        // for an empty list of invalidated properties.
        g_variant_builder_add(&changed, "{sv}", "ActiveConnections", activeConnections());
        g_dbus_connection_emit_signal(
            bus_, nullptr, "/org/freedesktop/NetworkManager", "org.freedesktop.DBus.Properties",
            "PropertiesChanged",
            g_variant_new("(sa{sv}as)", "org.freedesktop.NetworkManager", &changed, nullptr),
            nullptr);
    }

  private:
    // The explicit array type keeps the result valid when there are no connections. The returned
    // value is a floating reference, which the signal builder or GDBus takes over.
    GVariant* activeConnections() const {
        GVariantBuilder paths;
        g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
        for (const auto& [path, type] : types_) {
            g_variant_builder_add(&paths, "o", path.c_str());
        }
        return g_variant_builder_end(&paths);
    }
    // Serves both interfaces: the connection list by property name, and otherwise the type looked
    // up by object path. A path that is not registered in types_ gives an empty string.
    static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                                 const gchar* property, GError**, gpointer data) {
        auto* self = static_cast<FakeNetworkManager*>(data);
        if (std::string(property) == "ActiveConnections") {
            return self->activeConnections();
        }
        auto found = self->types_.find(path);
        return g_variant_new_string(found != self->types_.end() ? found->second.c_str() : "");
    }
    static constexpr GDBusInterfaceVTable kVtable{nullptr, &getProperty, nullptr, {}};

    GDBusConnection* bus_;
    GDBusNodeInfo* info_;
    guint managerId_ = 0;
    guint ownerId_ = 0;
    bool owned_ = false;
    int counter_ = 0;
    std::map<std::string, std::string> types_;
    std::map<std::string, guint> connections_;
};

class NetworkManagerConnectivityTest : public ::testing::Test {
  protected:
    NetworkManagerConnectivityTest() : dbus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
        // The bus address exists only after the daemon is up, so both connections are opened
        // afterwards and closed before it is stopped.
        g_test_dbus_up(dbus_);
        service_ = connect();
        client_ = connect();
    }
    ~NetworkManagerConnectivityTest() override {
        g_dbus_connection_close_sync(service_, nullptr, nullptr);
        g_dbus_connection_close_sync(client_, nullptr, nullptr);
        g_object_unref(service_);
        g_object_unref(client_);
        g_test_dbus_down(dbus_);
        g_object_unref(dbus_);
    }
    // Each call opens a separate connection with its own unique bus name, instead of the shared
    // one that g_bus_get would give.
    GDBusConnection* connect() {
        return g_dbus_connection_new_for_address_sync(
            g_test_dbus_get_bus_address(dbus_),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }

    GTestDBus* dbus_;
    GDBusConnection* service_ = nullptr;
    GDBusConnection* client_ = nullptr;
    // The log the sources under test write to.
    std::function<void(std::string_view)> log() {
        return [this](std::string_view line) { logs_.emplace_back(line); };
    }
    std::vector<std::string> logs_;
};

TEST(ConnectivityKinds, ConnectionTypesMapToKinds) {
    struct Row {
        const char* name;
        std::vector<std::string> types;
        Kinds kinds;
    };
    // The result has its own order and no duplicates: a VPN listed before ethernet comes out after
    // it, and gsm and cdma together give a single mobile. Loopback alone counts as no connection.
    const Row rows[] = {
        {"nothing active", {}, {ConnectivityKind::none}},
        {"only loopback", {"loopback"}, {ConnectivityKind::none}},
        {"wifi", {"802-11-wireless"}, {ConnectivityKind::wifi}},
        {"ethernet and a VPN, VPN listed first",
         {"vpn", "802-3-ethernet"},
         {ConnectivityKind::ethernet, ConnectivityKind::vpn}},
        {"wireguard counts as a VPN", {"wireguard"}, {ConnectivityKind::vpn}},
        {"a tun device is not a VPN",
         {"tun", "802-3-ethernet"},
         {ConnectivityKind::ethernet, ConnectivityKind::other}},
        {"mobile and bluetooth",
         {"gsm", "bluetooth", "cdma"},
         {ConnectivityKind::bluetooth, ConnectivityKind::mobile}},
        {"two wifi connections", {"802-11-wireless", "802-11-wireless"}, {ConnectivityKind::wifi}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(connectivityKindsFromConnectionTypes(row.types), row.kinds);
    }
}

TEST_F(NetworkManagerConnectivityTest, ChangesOfTheActiveConnectionsReachTheListenerOnce) {
    FakeNetworkManager manager(service_);
    // Set before the name is taken, so the first state the source can read already holds the
    // ethernet connection.
    manager.setActive({"802-3-ethernet"});
    ASSERT_TRUE(manager.ownName());
    std::vector<Kinds> events;
    NetworkManagerConnectivity source(
        client_, [&](const Kinds& kinds) { events.push_back(kinds); }, log());
    // The state found at the start is the starting point, not a change.
    ASSERT_TRUE(runUntil([&] { return source.current().has_value(); }));
    EXPECT_EQ(*source.current(), Kinds{ConnectivityKind::ethernet});
    EXPECT_TRUE(events.empty());

    manager.setActive({"802-3-ethernet", "vpn"});
    ASSERT_TRUE(runUntil([&] { return events.size() == 1; }));
    EXPECT_EQ(events[0], (Kinds{ConnectivityKind::ethernet, ConnectivityKind::vpn}));

    // A property change that keeps the kinds is not a change.
    manager.announce();
    // Follows the repeated announcement on the same connection, so its signal arrives second. Had
    // the repeat been reported, the event at index 1 would show ethernet and VPN instead of none.
    manager.setActive({});
    ASSERT_TRUE(runUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events[1], Kinds{ConnectivityKind::none});
    EXPECT_EQ(events.size(), 2u);
    for (const auto& line : logs_) {
        EXPECT_EQ(line.find("NetworkManager is not available"), std::string::npos);
    }
}

TEST_F(NetworkManagerConnectivityTest, FollowingRunsTheConnectivityRuleOnEachChange) {
    FakeNetworkManager manager(service_);
    manager.setActive({"802-11-wireless"});
    ASSERT_TRUE(manager.ownName());
    std::vector<std::string> steps;
    auto follower = followConnectivity(
        client_,
        [&] {
            steps.push_back("close");
            return async::Future<void>::ready();
        },
        [&] { steps.push_back("localIp"); }, [&] { steps.push_back("ipCheck"); }, log());
    ASSERT_TRUE(runUntil([&] { return follower->current().has_value(); }));
    EXPECT_TRUE(steps.empty());

    manager.setActive({"802-11-wireless", "wireguard"});
    // Two steps, because the close callback is skipped while a VPN is among the new kinds.
    ASSERT_TRUE(runUntil([&] { return steps.size() == 2; }));
    EXPECT_EQ(steps, (std::vector<std::string>{"localIp", "ipCheck"}));  // a VPN keeps them
    manager.setActive({"802-3-ethernet"});
    // The change to plain ethernet adds all three steps to the two already recorded, with the
    // closing first.
    ASSERT_TRUE(runUntil([&] { return steps.size() == 5; }));
    EXPECT_EQ(steps,
              (std::vector<std::string>{"localIp", "ipCheck", "close", "localIp", "ipCheck"}));
}

TEST_F(NetworkManagerConnectivityTest, WithoutNetworkManagerOneLogLineAndNoEvents) {
    std::vector<Kinds> events;
    {
        // The inner scope ends this source before the next one is made, so the two log lines can
        // be counted one per source.
        NetworkManagerConnectivity source(
            client_, [&](const Kinds& kinds) { events.push_back(kinds); }, log());
        ASSERT_TRUE(runUntil([&] { return !logs_.empty(); }));
        EXPECT_FALSE(source.current().has_value());
    }
    NetworkManagerConnectivity noBus(
        nullptr, [&](const Kinds& kinds) { events.push_back(kinds); }, log());
    EXPECT_TRUE(events.empty());
    // The main context is not turned after the second source is created, so its line must have
    // been logged during construction. A total of two also shows that the first source logged just
    // once.
    ASSERT_EQ(logs_.size(), 2u);
    for (const auto& line : logs_) {
        EXPECT_NE(line.find("[connectivity] NetworkManager is not available"), std::string::npos)
            << line;
    }
}

}  // namespace
}  // namespace vostrel
