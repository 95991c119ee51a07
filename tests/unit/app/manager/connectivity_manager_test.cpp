// The connectivity manager and the root's callback over the controller and the fake core: a
// change closes the core's connections unless a VPN is up, then refreshes the local address and
// asks for one exit-address check.

#include "app/manager/connectivity_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/providers/app.h"
#include "tests/support/manager/manager_fixture.h"

namespace vostrel::state_test {
namespace {

using Kinds = std::vector<ConnectivityKind>;
using std::chrono::milliseconds;

// Drives a real ConnectivityManager with lists of connection kinds reported by the fake
// environment, and judges it by the recorded core calls and the value of checkIpNumProvider. SetUp
// starts the manager on top of the base fixture, so each test begins with one that already listens
// but has no list yet. The tests therefore report a first list as a baseline, then a different
// one, and move the virtual clock by 700 ms before they look.
class ConnectivityManagerTest : public ManagerTest {
  protected:
    void SetUp() override {
        ManagerTest::SetUp();
        manager = std::make_unique<ConnectivityManager>(
            &environment.connectivity, connectivityChangeHandler(*environment, *state_));
        manager->start();
    }
    void TearDown() override {
        // The manager goes before the base fixture, because it holds a pointer to the
        // environment's connectivity source and a handler built over the environment and state_.
        manager.reset();
        ManagerTest::TearDown();
    }

    std::unique_ptr<ConnectivityManager> manager;
};

TEST_F(ConnectivityManagerTest, AChangeReachesTheCoreAndTheExitAddressCheck) {
    struct Row {
        const char* name;
        Kinds kinds;
        bool closes;
    };
    const Row rows[] = {
        {"wifi to ethernet", {ConnectivityKind::ethernet}, true},
        {"a VPN comes up", {ConnectivityKind::ethernet, ConnectivityKind::vpn}, false},
        {"everything goes", {ConnectivityKind::none}, true},
    };
    // Without this baseline the first row would itself be the first list, close nothing and fail.
    environment.connectivity.report({ConnectivityKind::wifi});
    async::runUntilIdle();
    EXPECT_TRUE(coreCalls("closeConnections").empty()) << "the first list is no change";
    // The rows depend on their order, as each list is a change from the one before: wifi,
    // ethernet, ethernet with VPN, none. The VPN row closes nothing but still asks for an
    // exit-address check.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto closesBefore = coreCalls("closeConnections").size();
        const auto checksBefore = container().read(providers::checkIpNumProvider);
        environment.connectivity.report(row.kinds);
        loop_.advance(milliseconds(700));
        EXPECT_EQ(coreCalls("closeConnections").size() - closesBefore, row.closes ? 1U : 0U);
        EXPECT_EQ(container().read(providers::checkIpNumProvider), checksBefore + 1);
    }
    EXPECT_TRUE(uncaught.empty()) << ::testing::PrintToString(uncaught);
}

TEST_F(ConnectivityManagerTest, AFailingCoreIsLoggedAndTheNextChangeIsStillHandled) {
    environment.connectivity.report({ConnectivityKind::wifi});
    core->fail("closeConnections", std::make_exception_ptr(std::runtime_error("core gone")));
    const auto checksBefore = container().read(providers::checkIpNumProvider);
    environment.connectivity.report({ConnectivityKind::ethernet});
    loop_.advance(milliseconds(700));
    EXPECT_EQ(consoleCount("[connectivity] change handling failed"), 1U);
    EXPECT_EQ(container().read(providers::checkIpNumProvider), checksBefore)
        << "a failed close stops that change's steps";

    // The VPN in this list skips the close, so the step that failed is not needed here. What is
    // shown is that the manager goes on handling changes after an exception.
    environment.connectivity.report({ConnectivityKind::ethernet, ConnectivityKind::vpn});
    loop_.advance(milliseconds(700));
    EXPECT_EQ(container().read(providers::checkIpNumProvider), checksBefore + 1);
}

TEST_F(ConnectivityManagerTest, AStoppedManagerForwardsNothing) {
    // With a first list already in, the ethernet report after stop() would count as a change if it
    // were still heard. Without it the test would pass for the wrong reason.
    environment.connectivity.report({ConnectivityKind::wifi});
    manager->stop();
    environment.connectivity.report({ConnectivityKind::ethernet});
    loop_.advance(milliseconds(700));
    EXPECT_TRUE(coreCalls("closeConnections").empty());
}

}  // namespace
}  // namespace vostrel::state_test
