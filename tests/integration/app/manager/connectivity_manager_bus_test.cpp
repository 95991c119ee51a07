// The connectivity manager over the NetworkManager port, against a stand-in NetworkManager on a
// private bus: a change of the active connections reaches the controller (the core's connections
// closed, one exit-address check asked for); a NetworkManager that answers nonsense or leaves is
// logged once and reports nothing.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/manager/connectivity_manager.h"
#include "app/manager/connectivity_port_adapter.h"
#include "app/providers/app.h"
#include "platform/async/test_loop.h"
#include "tests/support/fakes/fake_network_manager.h"
#include "tests/support/manager/manager_fixture.h"

namespace vostrel::state_test {
namespace {

using std::chrono::milliseconds;

class ConnectivityBusTest : public ManagerTest {
  protected:
    void SetUp() override {
        ManagerTest::SetUp();
        dbus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(dbus_);
        service_ = connect();
        client_ = connect();
        ASSERT_NE(service_, nullptr);
        ASSERT_NE(client_, nullptr);
    }
    void TearDown() override {
        manager.reset();
        port.reset();
        networkManager.reset();
        for (GDBusConnection* bus : {service_, client_}) {
            if (bus != nullptr) {
                g_dbus_connection_close_sync(bus, nullptr, nullptr);
                g_object_unref(bus);
            }
        }
        g_test_dbus_down(dbus_);
        g_object_unref(dbus_);
        ManagerTest::TearDown();
    }
    GDBusConnection* connect() {
        return g_dbus_connection_new_for_address_sync(
            g_test_dbus_get_bus_address(dbus_),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }

    // NetworkManager with `types` active, then the port and the manager over the client's bus.
    void startWith(const std::vector<std::string>& types, bool nonsense = false) {
        networkManager = std::make_unique<fakes::FakeNetworkManager>(service_, nonsense);
        networkManager->setActive(types);
        ASSERT_TRUE(networkManager->ownName());
        port = std::make_unique<NetworkManagerConnectivityPort>(client_, environment->logSink());
        manager = std::make_unique<ConnectivityManager>(
            port.get(), connectivityChangeHandler(*environment, *state_));
        manager->start();
    }
    // Returns once everything the stand-in sent before, and what the client asked of it in
    // answer, has been handled: the bus keeps each connection's messages in order, so two pings
    // to the stand-in come back after them.
    void flush() {
        for (int round = 0; round < 2; ++round) {
            bool answered = false;
            g_dbus_connection_call(
                client_, g_dbus_connection_get_unique_name(service_), "/",
                "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                nullptr,
                [](GObject* source, GAsyncResult* result, gpointer flag) {
                    GVariant* reply =
                        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                    if (reply != nullptr) {
                        g_variant_unref(reply);
                    }
                    *static_cast<bool*>(flag) = true;
                },
                &answered);
            ASSERT_TRUE(waitFor([&answered] { return answered; }));
        }
        async::runUntilIdle();
    }
    // Runs the real loop (the bus) until `done`; false after the safety limit.
    static bool waitFor(const std::function<bool()>& done) {
        try {
            async::runUntil(done, std::chrono::seconds(15));
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    GTestDBus* dbus_ = nullptr;
    GDBusConnection* service_ = nullptr;
    GDBusConnection* client_ = nullptr;
    std::unique_ptr<fakes::FakeNetworkManager> networkManager;
    std::unique_ptr<NetworkManagerConnectivityPort> port;
    std::unique_ptr<ConnectivityManager> manager;
};

TEST_F(ConnectivityBusTest, ANetworkChangeReachesTheController) {
    ASSERT_NO_FATAL_FAILURE(startWith({"802-3-ethernet"}));
    ASSERT_TRUE(waitFor([this] { return port->current().has_value(); }));
    const auto checksBefore = container().read(providers::checkIpNumProvider);

    networkManager->setActive({"802-11-wireless"});
    ASSERT_TRUE(waitFor([this] { return !coreCalls("closeConnections").empty(); }))
        << "the change never reached the core";
    loop_.advance(milliseconds(700));
    EXPECT_EQ(container().read(providers::checkIpNumProvider), checksBefore + 1);

    // A VPN coming up keeps the connections but still asks for a check.
    networkManager->setActive({"802-11-wireless", "wireguard"});
    ASSERT_TRUE(waitFor([this] {
        return port->current() ==
               std::vector<ConnectivityKind>{ConnectivityKind::wifi, ConnectivityKind::vpn};
    }));
    loop_.advance(milliseconds(700));
    EXPECT_EQ(coreCalls("closeConnections").size(), 1U);
    EXPECT_EQ(container().read(providers::checkIpNumProvider), checksBefore + 2);
    EXPECT_TRUE(uncaught.empty()) << ::testing::PrintToString(uncaught);
}

TEST_F(ConnectivityBusTest, ANetworkManagerThatLeavesIsLoggedOnceAndReportsNothing) {
    ASSERT_NO_FATAL_FAILURE(startWith({"802-3-ethernet"}));
    ASSERT_TRUE(waitFor([this] { return port->current().has_value(); }));
    networkManager->dropName();
    ASSERT_TRUE(waitFor([this] { return !port->current().has_value(); }));
    networkManager->setActive({"802-11-wireless"});
    networkManager->setActive({});
    ASSERT_NO_FATAL_FAILURE(flush());
    loop_.advance(milliseconds(700));
    EXPECT_TRUE(coreCalls("closeConnections").empty());
    EXPECT_EQ(consoleCount("[connectivity] NetworkManager is not available"), 1U);
}

TEST_F(ConnectivityBusTest, ANetworkManagerThatAnswersNonsenseIsLoggedOnceAndReportsNothing) {
    ASSERT_NO_FATAL_FAILURE(startWith({"802-3-ethernet"}, /*nonsense=*/true));
    ASSERT_TRUE(waitFor([this] { return consoleCount("[connectivity] NetworkManager") > 0; }));
    networkManager->announce();
    networkManager->announce();
    ASSERT_NO_FATAL_FAILURE(flush());
    loop_.advance(milliseconds(700));
    EXPECT_FALSE(port->current().has_value());
    EXPECT_TRUE(coreCalls("closeConnections").empty());
    EXPECT_EQ(consoleCount("[connectivity] NetworkManager answered"), 1U);
}

}  // namespace
}  // namespace vostrel::state_test
