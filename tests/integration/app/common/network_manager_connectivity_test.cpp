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
#include "tests/support/fakes/fake_network_manager.h"

namespace vostrel {
namespace {

using Kinds = std::vector<ConnectivityKind>;

// Checks over a private message bus how the active connections of a fake NetworkManager become
// connectivity kinds, and how changes of those kinds become listener calls or follow-up steps. The
// fixture keeps one bus connection for the fake and another for the code under test, so what they
// exchange passes through the bus. Messages arrive only while the main context is turned, which
// the loop here does without blocking, for at most 20 seconds, before it returns the condition's
// final value. Tests with a manager wait for the starting state before changing it, since that
// state is not reported.
bool runUntil(const std::function<bool()>& done) {
    const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return done();
}

using fakes::FakeNetworkManager;

class NetworkManagerConnectivityTest : public ::testing::Test {
  protected:
    NetworkManagerConnectivityTest() : dbus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
        // The bus has to be up before connect() can ask for its address.
        g_test_dbus_up(dbus_);
        service_ = connect();
        client_ = connect();
    }
    ~NetworkManagerConnectivityTest() override {
        // Both connections end before the bus is stopped. The managers and sources are locals of
        // the test bodies, so they are already gone when this destructor uses the connections.
        g_dbus_connection_close_sync(service_, nullptr, nullptr);
        g_dbus_connection_close_sync(client_, nullptr, nullptr);
        g_object_unref(service_);
        g_object_unref(client_);
        g_test_dbus_down(dbus_);
        g_object_unref(dbus_);
    }
    GDBusConnection* connect() {
        // Each call opens a connection of its own instead of sharing one, so the fake and the
        // client are separate peers on the bus. The message bus flag makes GLib register the
        // connection with the bus, which gives it a unique name.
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
        // The line is copied into logs_, as a view is not bound to stay valid after the call.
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
    // The expected kinds have an order of their own, whatever the input order: a VPN listed before
    // ethernet comes out after it. Duplicates merge, so gsm and cdma give one mobile, and an input
    // with nothing to report gives none instead of an empty list.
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
    // The unchanged announcement went out first, so a report of it would take the second place in
    // events with ethernet and VPN. Finding none there shows that it was dropped.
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
    ASSERT_TRUE(runUntil([&] { return steps.size() == 2; }));
    EXPECT_EQ(steps, (std::vector<std::string>{"localIp", "ipCheck"}));  // a VPN keeps them
    // Here the wifi and the VPN both give way to ethernet. This adds three steps to the two
    // already recorded, with the close ahead of the other two.
    manager.setActive({"802-3-ethernet"});
    ASSERT_TRUE(runUntil([&] { return steps.size() == 5; }));
    EXPECT_EQ(steps,
              (std::vector<std::string>{"localIp", "ipCheck", "close", "localIp", "ipCheck"}));
}

TEST_F(NetworkManagerConnectivityTest, WithoutNetworkManagerOneLogLineAndNoEvents) {
    std::vector<Kinds> events;
    {
        NetworkManagerConnectivity source(
            client_, [&](const Kinds& kinds) { events.push_back(kinds); }, log());
        ASSERT_TRUE(runUntil([&] { return !logs_.empty(); }));
        EXPECT_FALSE(source.current().has_value());
    }
    // A null connection stands for having no bus. The main context is not turned after this point,
    // so the second log line has to be written during construction.
    NetworkManagerConnectivity noBus(
        nullptr, [&](const Kinds& kinds) { events.push_back(kinds); }, log());
    EXPECT_TRUE(events.empty());
    ASSERT_EQ(logs_.size(), 2u);
    for (const auto& line : logs_) {
        EXPECT_NE(line.find("[connectivity] NetworkManager is not available"), std::string::npos)
            << line;
    }
}

}  // namespace
}  // namespace vostrel
