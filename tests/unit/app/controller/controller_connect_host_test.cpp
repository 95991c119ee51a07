// The controller's connect service over its host, the global state and the runtime providers,
// with the fake core on the virtual clock: a connect feeds the run time and the traffic until the
// disconnect resets them, and the host reads the current profile file's time.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/common/app_path.h"
#include "app/common/setup_hash.h"
#include "app/controller/controller_connect_host.h"
#include "app/controller/profile_apply_pipeline.h"
#include "app/models/app_state.h"
#include "app/providers/state.h"
#include "app/services/connect_service.h"
#include "tests/support/controller/connection_fixture.h"

namespace vostrel::state_test {
namespace {

using namespace providers;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The fixture starts the controller over a stored configuration whose one profile, "p1", is
// current but has no file on disk yet. The tests then drive the connect service or a host built on
// the same controller, and read the results back from the state and the providers.
class ConnectHostTest : public ControllerTest {
  protected:
    void SetUp() override {
        ControllerTest::SetUp();
        Profile current;
        current.id = "p1";
        Config stored;
        stored.profiles = List<Profile>{current};
        stored.currentProfileId = "p1";
        // Stored before the start, so the controller comes up with "p1" already current; the file
        // time test depends on that id.
        storeConfig(stored);
        startController();
    }

    // Plain substring match over the captured console, in print order. Tests use the size to check
    // that a line was printed exactly once; no match gives an empty list.
    std::vector<std::string> consoleWith(const std::string& text) const {
        std::vector<std::string> found;
        for (const auto& line : environment.console) {
            if (line.find(text) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }
};

TEST_F(ConnectHostTest, AConnectFeedsRunTimeAndTrafficUntilTheDisconnectResetsThem) {
    const Traffic sample(10, 20);
    const Traffic total(1000, 2000);
    // Both replies must be in place before the connect, because the connect itself reads them: the
    // total and a first sample are checked before the clock has moved.
    core->reply("getTraffic", sample);
    core->reply("getTotalTraffic", total);
    ConnectService& service = controller->connectService();
    // Same address on both calls: the service is one object, so the trace started through this
    // reference belongs to the service that connects.
    EXPECT_EQ(&service, &controller->connectService());
    service.trace().start();

    auto connected = service.updateStatus(true);
    async::runUntilIdle();
    ASSERT_TRUE(connected.isCompleted());
    connected.value();
    EXPECT_TRUE(state_->startTime().has_value());
    EXPECT_FALSE(state_->isConnecting().value());
    // Zero, not nullopt: the run has started but no virtual time has passed. Nullopt is kept for
    // the disconnected state, checked further down.
    EXPECT_EQ(container().read(runTimeProvider), std::optional<std::int64_t>(0));
    EXPECT_EQ(container().read(totalTrafficProvider), total);
    ASSERT_EQ(container().read(trafficsProvider)->size(), 1U);
    EXPECT_EQ(consoleWith("[trace] startListener.done").size(), 1U);
    EXPECT_EQ(consoleWith("[trace] startVpn.done").size(), 1U);
    EXPECT_EQ(consoleWith("[connect] tun up in ").size(), 1U);

    // One interval adds 2000 ms to the run time and one sample to the list: the sample taken at
    // the connect plus this tick makes 2.
    loop_.advance(GlobalState::kUpdateTasksInterval);
    EXPECT_EQ(container().read(runTimeProvider), std::optional<std::int64_t>(2000));
    EXPECT_EQ(container().read(trafficsProvider)->size(), 2U);
    // No profile file newer than the last setup: one exit-address check after the connect.
    EXPECT_EQ(container().read(checkIpNumProvider), 1);

    // A hash is planted first, so that finding nullopt after the disconnect shows it was cleared
    // and not just never set.
    controller->applyPipeline().setLastSetup({.hash = "abc", .profileModified = std::nullopt});
    auto disconnected = service.updateStatus(false);
    async::runUntilIdle();
    ASSERT_TRUE(disconnected.isCompleted());
    disconnected.value();
    EXPECT_EQ(container().read(runTimeProvider), std::nullopt);
    EXPECT_EQ(container().read(totalTrafficProvider).up().value(), 0);
    EXPECT_EQ(container().read(totalTrafficProvider).down().value(), 0);
    EXPECT_TRUE(container().read(trafficsProvider)->empty());
    EXPECT_EQ(controller->applyPipeline().lastSetup().hash, std::nullopt);
    EXPECT_FALSE(state_->updateTasksRunning());
    // Counted after the disconnect. An update task still alive would tick 15 times in the next 30
    // s at its 2 s interval and raise this number.
    const auto trafficCalls = coreCalls("getTraffic").size();
    loop_.advance(seconds(30));
    EXPECT_EQ(coreCalls("getTraffic").size(), trafficCalls);
    EXPECT_EQ(container().read(checkIpNumProvider), 2);
    EXPECT_TRUE(uncaught.empty()) << ::testing::PrintToString(uncaught);
}

TEST_F(ConnectHostTest, TheHostPassesTheConnectingFlagAndTheTunStateThrough) {
    ControllerConnectHost host(*controller);
    host.setConnecting(true);
    EXPECT_TRUE(state_->isConnecting().value());
    EXPECT_TRUE(host.isConnecting());
    host.setConnecting(false);
    EXPECT_FALSE(state_->isConnecting().value());

    host.setRealTunEnable(true);
    EXPECT_TRUE(container().read(realTunEnableProvider));
    EXPECT_TRUE(host.realTunEnable());
    controller->applyPipeline().setLastSetup({.hash = std::nullopt, .profileModified = 42});
    EXPECT_EQ(host.lastSetupProfileModified(), std::optional<std::int64_t>(42));
}

TEST_F(ConnectHostTest, TheCurrentProfileFileTimeIsReadInMicrosecondsAndNoneWithoutAFile) {
    ControllerConnectHost host(*controller);
    auto missing = host.currentProfileLastModified();
    async::runUntilIdle();
    EXPECT_EQ(missing.value(), std::nullopt);

    auto locating = environment->paths().getProfilePath("p1");
    async::runUntilIdle();
    const std::string path = locating.value();
    // An ofstream does not create parent directories; without them the open would fail silently
    // and no file would exist.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its time is read.
    std::ofstream(path) << "proxies: []\n";
    auto present = host.currentProfileLastModified();
    async::runUntilIdle();
    ASSERT_TRUE(present.value().has_value());
    // The file system sets the time, so the expected value is read from the same file instead of
    // being fixed.
    EXPECT_EQ(present.value(), readProfileFileStamp(path).lastModifiedMicros);

    // The file still exists here. With no current profile id the answer is nullopt all the same.
    container().read(currentProfileIdProvider.notifier()).setState(std::nullopt);
    auto none = host.currentProfileLastModified();
    async::runUntilIdle();
    EXPECT_EQ(none.value(), std::nullopt);
}

}  // namespace
}  // namespace vostrel::state_test
