// The system-proxy manager over the controller's connection and the settings, with the desktop
// proxy recorded: it is set exactly while connected with the setting on.

#include "app/manager/proxy_manager.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/proxy.h"
#include "app/ports/proxy_platform.h"
#include "app/providers/config.h"
#include "tests/support/fakes/recording_proxy_platform.h"
#include "tests/support/manager/manager_fixture.h"

namespace vostrel::state_test {
namespace {

using fakes::RecordingProxyPlatform;

// Traces how settings and connection state turn into calls on a recorded desktop proxy. The
// helpers change a provider or the connection and run the loop until idle, after which newCalls()
// returns what was recorded since the previous look. Starting the manager is left to each test,
// because the settings in force at that moment decide what it does first.
class ProxyManagerTest : public ManagerTest {
  protected:
    void startManager() {
        manager = std::make_unique<ProxyManager>(
            ProxyManager::Deps{container(), owner, environment->print()});
        manager->start();
        async::runUntilIdle();
    }
    void TearDown() override {
        manager.reset();
        ManagerTest::TearDown();
    }

    // The bypass list is written along with the switch, which is why the expected start calls end
    // in "localhost *.lan".
    void setSystemProxy(bool on) {
        container()
            .read(providers::networkSettingProvider.notifier())
            .updateState([on](NetworkProps props) {
                props.systemProxy = on;
                props.bypassDomain = List<std::string>{"localhost", "*.lan"};
                return props;
            });
        async::runUntilIdle();
    }
    void setPort(std::int64_t port) {
        container()
            .read(providers::patchClashConfigProvider.notifier())
            .updateState([port](ClashConfig config) {
                config.mixedPort = port;
                return config;
            });
        async::runUntilIdle();
    }
    void disconnect() {
        auto stopped = controller->connectService().updateStatus(false);
        async::runUntilIdle();
        // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop as well. It also keeps value() from being asked of an unfinished future.
        ASSERT_TRUE(stopped.isCompleted());
        stopped.value();
    }
    // The calls since the last look.
    std::vector<std::string> newCalls() {
        // seen is an index into the recorded calls, so that list may only grow: clearing it would
        // put the start of this range past its end.
        std::vector<std::string> fresh(platform->calls.begin() + seen, platform->calls.end());
        seen = platform->calls.size();
        return fresh;
    }

    std::shared_ptr<RecordingProxyPlatform> platform = std::make_shared<RecordingProxyPlatform>();
    // Must stay below platform, since members are initialised in the order of their declaration
    // and this one is built from it.
    SystemProxyOwner owner{platform};
    std::unique_ptr<ProxyManager> manager;
    std::size_t seen = 0;
};

using Calls = std::vector<std::string>;

TEST_F(ProxyManagerTest, TheDesktopProxyIsSetExactlyWhileConnectedWithTheSettingOn) {
    startManager();
    setPort(7890);
    EXPECT_EQ(newCalls(), Calls{}) << "the setting is off: the desktop is never touched";
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(newCalls(), Calls{});

    setSystemProxy(true);
    EXPECT_EQ(newCalls(), Calls{"start 7890 localhost *.lan"});
    // A new port while the proxy is set leads to another start with the new value, without a stop
    // in between.
    setPort(7891);
    EXPECT_EQ(newCalls(), Calls{"start 7891 localhost *.lan"});
    setSystemProxy(false);
    EXPECT_EQ(newCalls(), Calls{"stop"}) << "turning the setting off clears what this client set";

    setSystemProxy(true);
    EXPECT_EQ(newCalls(), Calls{"start 7891 localhost *.lan"});
    ASSERT_NO_FATAL_FAILURE(disconnect());
    EXPECT_EQ(newCalls(), Calls{"stop"});
    EXPECT_TRUE(uncaught.empty()) << ::testing::PrintToString(uncaught);
}

TEST_F(ProxyManagerTest, AtStartAProxyLeftBehindIsClearedOnlyWhenTheSettingIsOn) {
    setSystemProxy(true);
    startManager();
    EXPECT_EQ(newCalls(), Calls{"stop"});

    manager.reset();
    setSystemProxy(false);
    // A second owner and manager on the same platform play a new start, this time with the setting
    // off. The empty result also covers the reset of the first manager, because newCalls() was
    // last read before it.
    SystemProxyOwner fresh(platform);
    ProxyManager second(ProxyManager::Deps{container(), fresh, environment->print()});
    second.start();
    async::runUntilIdle();
    EXPECT_EQ(newCalls(), Calls{});
}

TEST_F(ProxyManagerTest, AFailedApplyIsLoggedAndTheNextChangeStillRuns) {
    startManager();
    ASSERT_NO_FATAL_FAILURE(connect());
    // One failure is armed, so it hits the start that turning the setting on causes.
    platform->failures = 1;
    setSystemProxy(true);
    EXPECT_EQ(consoleCount("[proxy] system proxy apply failed"), 1U);
    ASSERT_NO_FATAL_FAILURE(disconnect());
    // The failed start is recorded too, and disconnecting still sends a stop after it.
    EXPECT_EQ(newCalls(), (Calls{"start 7890 localhost *.lan", "stop"}));
}

}  // namespace
}  // namespace vostrel::state_test
