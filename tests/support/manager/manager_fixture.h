#pragma once
// The managers over the application controller, the global state, the root's timers and the fake
// environment with a fake core, on the virtual clock. The stored configuration has one profile
// (current) and shows the network-detection tile. Header only.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/common/render.h"
#include "app/models/app_setting.h"
#include "app/models/config.h"
#include "app/services/connect_service.h"
#include "app/startup/application_state.h"
#include "tests/support/controller/connection_fixture.h"

namespace vostrel::state_test {

// Frames that stop and start on request.
class CountingFrames final : public FrameSource {
  public:
    void stopFrames() override { running = false; }
    void restartFrames() override { running = true; }
    bool running = true;
};

class ManagerTest : public ControllerTest {
  protected:
    void SetUp() override {
        ControllerTest::SetUp();
        Profile current;
        current.id = "p1";
        Config stored;
        stored.appSetting.disclaimerAccepted = true;
        stored.appSetting.dashboardWidgets =
            List<DashboardWidget>{DashboardWidget::networkDetection};
        stored.profiles = List<Profile>{current};
        stored.currentProfileId = "p1";
        storeConfig(stored);
        startController();
        environment->render().setFrameSource(&frames);

        ApplicationState::Calls calls;
        calls.createController = [] {};
        calls.updateGroupsDebounce = [this] { ++groupRefreshes; };
        calls.autoUpdateProfiles = [] { return async::Future<void>::ready(); };
        calls.init = [] { return async::Future<void>::ready(); };
        calls.initLink = [] {};
        calls.runPlan = [](std::string) { return async::Future<void>::ready(); };
        calls.handleExit = [] {};
        calls.destroyLinks = [] {};
        calls.destroyCore = [] {};
        root = std::make_unique<ApplicationState>(
            *state_, std::nullopt, std::move(calls),
            [](std::function<void()> callback) { callback(); }, [](std::string_view) {});
        root->initState();
    }
    void TearDown() override {
        root->dispose();
        root.reset();
        environment->render().setFrameSource(nullptr);
        ControllerTest::TearDown();
    }

    // Connects through the controller and lets the connect finish.
    void connect() {
        auto connected = controller->connectService().updateStatus(true);
        async::runUntilIdle();
        ASSERT_TRUE(connected.isCompleted());
        connected.value();
    }

    std::size_t consoleCount(const std::string& text) const {
        return static_cast<std::size_t>(std::count_if(
            environment.console.begin(), environment.console.end(),
            [&text](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    CountingFrames frames;
    int groupRefreshes = 0;
    std::unique_ptr<ApplicationState> root;
};

}  // namespace vostrel::state_test
