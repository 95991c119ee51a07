// The lifecycle manager over the controller, the global state's update loop, the root's group
// refresh and the fake lifecycle port, on the virtual clock.

#include "app/manager/app_state_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/common/render.h"
#include "app/manager/app_state_lifecycle.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "tests/support/manager/manager_fixture.h"

namespace vostrel::state_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(LifecycleStateOf, TheWindowsFactsGiveTheLifecycleState) {
    struct Row {
        const char* name;
        WindowFacts facts;
        AppLifecycleState state;
    };
    // The iconified row differs from the focused one only in the fourth flag and keeps its focus,
    // so being iconified has to outrank focus. The first flag alone separates a window hidden by
    // the client, which is hidden, from a destroyed one, which is detached.
    const Row rows[] = {
        {"shown and focused", {true, true, true, false, false, true}, AppLifecycleState::resumed},
        {"shown without focus",
         {true, true, true, false, false, false},
         AppLifecycleState::inactive},
        {"iconified keeps its focus flag",
         {true, true, true, true, false, true},
         AppLifecycleState::hidden},
        {"withdrawn", {true, true, true, false, true, false}, AppLifecycleState::hidden},
        {"hidden by the client",
         {true, false, false, false, false, false},
         AppLifecycleState::hidden},
        {"shown but not yet mapped",
         {true, true, false, false, false, false},
         AppLifecycleState::hidden},
        {"destroyed", {false, false, false, false, false, false}, AppLifecycleState::detached},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(lifecycleStateOf(row.facts), row.state);
    }
}

class AppStateManagerTest : public ManagerTest {
  protected:
    // The base set-up runs first because the manager's dependencies refer to the environment, the
    // state and the container. The callback only counts, so ipChecks tells how often an address
    // check was asked for.
    void SetUp() override {
        ManagerTest::SetUp();
        manager = std::make_unique<AppStateManager>(
            AppStateManager::Deps{*environment, *state_, container(), [this] { ++ipChecks; }});
        manager->start();
    }
    // The manager goes before the fixture is torn down, since it holds references to the fixture's
    // objects.
    void TearDown() override {
        manager.reset();
        ManagerTest::TearDown();
    }

    // A save is recognised by its console line, so the tests compare counts before and after a
    // step rather than absolute numbers.
    std::size_t saves() const { return consoleCount("save preferences"); }

    std::unique_ptr<AppStateManager> manager;
    int ipChecks = 0;
};

TEST_F(AppStateManagerTest, MinimisingPausesTheUpdateLoopAndGroupRefreshAndShowingResumesThem) {
    // A fatal assertion inside connect() would only leave that helper. The wrapper makes it end
    // the test as well.
    ASSERT_NO_FATAL_FAILURE(connect());
    // One second outlasts the save debounce, so a save still pending from connecting lands before
    // the count is taken.
    loop_.advance(seconds(1));
    const std::size_t savesBefore = saves();

    environment.lifecycle.setState(AppLifecycleState::hidden);
    EXPECT_FALSE(state_->isForeground().value());
    // Both baselines are read after the hide, so work done up to that moment is not mistaken for a
    // loop that kept running.
    const std::size_t trafficWhileHidden = coreCalls("getTraffic").size();
    const int groupsWhileHidden = groupRefreshes;
    // Ninety seconds would hold four rounds of the 20 s group refresh, so a timer left running
    // would surely show.
    loop_.advance(seconds(90));
    EXPECT_EQ(coreCalls("getTraffic").size(), trafficWhileHidden) << "the update loop ran on";
    EXPECT_EQ(groupRefreshes, groupsWhileHidden) << "the group refresh ran on";
    EXPECT_EQ(saves(), savesBefore) << "hiding alone saves nothing";
    EXPECT_EQ(consoleCount("[lifecycle] hidden"), 1U);

    environment.lifecycle.setState(AppLifecycleState::resumed);
    EXPECT_TRUE(state_->isForeground().value());
    // The clock has not moved since the resume, so this refresh comes from the resume itself and
    // not from the timer.
    EXPECT_EQ(groupRefreshes, groupsWhileHidden + 1) << "one group refresh at once on resume";
    loop_.advance(GlobalState::kUpdateTasksInterval + milliseconds(10));
    EXPECT_GT(coreCalls("getTraffic").size(), trafficWhileHidden);
    // One whole refresh delay brings exactly one more: the first came at once and the second from
    // the timer. A second timer left armed would make the count too high.
    loop_.advance(ApplicationState::kGroupRefreshDelay);
    EXPECT_EQ(groupRefreshes, groupsWhileHidden + 2) << "the 20 s refresh is armed again";
    EXPECT_TRUE(uncaught.empty()) << ::testing::PrintToString(uncaught);
}

TEST_F(AppStateManagerTest, EachStateSavesAndPausesAsItShould) {
    struct Row {
        AppLifecycleState state;
        bool saves;
        bool loopPaused;
        bool groupPaused;
    };
    // Inactive is the one state here that leaves the group refresh running. Only inactive and
    // paused save, while all four pause the update loop.
    const Row rows[] = {
        {AppLifecycleState::inactive, true, true, false},
        {AppLifecycleState::paused, true, true, true},
        {AppLifecycleState::hidden, false, true, true},
        {AppLifecycleState::detached, false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(lifecycleStateName(row.state)));
        // Each row starts from resumed, so the pauses of the row before cannot satisfy its checks.
        // The second that follows lets a pending save finish before the count is read.
        environment.lifecycle.setState(AppLifecycleState::resumed);
        loop_.advance(seconds(1));
        const std::size_t before = saves();
        // The state arrives through the fake port and then once more by a direct call, so the
        // manager handles it twice within one debounce period.
        environment.lifecycle.setState(row.state);
        // A second report of the same kind in the burst still makes one save.
        manager->onLifecycle(row.state);
        loop_.advance(milliseconds(700));
        EXPECT_EQ(saves() - before, row.saves ? 1U : 0U);
        EXPECT_EQ(state_->updateTasksPaused(), row.loopPaused);
        EXPECT_EQ(root->groupTaskPaused(), row.groupPaused);
        EXPECT_FALSE(state_->isForeground().value());
    }
    // The last row leaves both tasks paused, so this resume has to lift both of them.
    environment.lifecycle.setState(AppLifecycleState::resumed);
    EXPECT_FALSE(state_->updateTasksPaused());
    EXPECT_FALSE(root->groupTaskPaused());
}

TEST_F(AppStateManagerTest, HidingKeepsTheWindowsRenderPauseAndResumingEndsIt) {
    // The window's hide asks for the pause; the lifecycle report that follows must not undo it.
    environment->render().pause();
    environment.lifecycle.setState(AppLifecycleState::hidden);
    // The pause takes effect only after kPauseDelay. Going past it shows that the hidden report
    // left the pending pause in place.
    loop_.advance(Render::kPauseDelay + seconds(1));
    EXPECT_FALSE(frames.running);

    environment.lifecycle.setState(AppLifecycleState::resumed);
    // No time passes between the report and this check, so rendering has to restart at once.
    EXPECT_TRUE(frames.running);

    environment->render().pause();
    // The hover comes while the pause is still pending. Running the clock beyond the delay proves
    // that the pause was cancelled and not merely late.
    manager->onHover();
    loop_.advance(Render::kPauseDelay + seconds(1));
    EXPECT_TRUE(frames.running) << "a hover brings rendering back and cancels the pause";
}

TEST_F(AppStateManagerTest, ABurstOfConfigurationChangesEndsInOneSave) {
    loop_.advance(seconds(1));
    const std::size_t before = saves();
    // Changes fall at 0, 300 and 600 ms, and each flips the setting so that it is a real change. A
    // debounce that did not restart would already have saved by 900 ms, where the first check
    // stands. The second check, at 1300 ms, is 700 ms after the last change.
    for (int i = 0; i < 3; ++i) {
        container()
            .read(providers::appSettingProvider.notifier())
            .updateState([](AppSettingProps settings) {
                settings.minimizeOnExit = !settings.minimizeOnExit;
                return settings;
            });
        loop_.advance(milliseconds(300));
    }
    EXPECT_EQ(saves(), before);
    loop_.advance(milliseconds(400));
    EXPECT_EQ(saves(), before + 1);
}

TEST_F(AppStateManagerTest, TheExitAddressIsCheckedAtStartAndOnEachCountWhileTheTileShows) {
    // Nothing has been counted up yet, so the one check comes from start() reading the value
    // already there.
    EXPECT_EQ(ipChecks, 1) << "the value found at start counts";
    controller->addCheckIpNumDebounce();
    loop_.advance(milliseconds(700));
    EXPECT_EQ(ipChecks, 2);

    container()
        .read(providers::appSettingProvider.notifier())
        .updateState([](AppSettingProps settings) {
            settings.dashboardWidgets = List<DashboardWidget>{};
            return settings;
        });
    // The count is raised just as before, so the empty widget list is the only thing that can hold
    // the check back.
    controller->addCheckIpNumDebounce();
    loop_.advance(milliseconds(700));
    EXPECT_EQ(ipChecks, 2) << "no check while the dashboard has no network tile";
}

TEST_F(AppStateManagerTest, BrightnessReportsReachTheAppBrightness) {
    // Dark and then light are reported, so at least one of them has to change the provider,
    // whatever value it began with.
    environment.lifecycle.setBrightness(PlatformBrightness::dark);
    EXPECT_EQ(container().read(providers::appBrightnessProvider), Brightness::dark);
    environment.lifecycle.setBrightness(PlatformBrightness::light);
    EXPECT_EQ(container().read(providers::appBrightnessProvider), Brightness::light);
}

TEST_F(AppStateManagerTest, AStoppedManagerHearsNothing) {
    // The manager is stopped but not destroyed, so the test shows that stop() itself ends the
    // listening.
    manager->stop();
    environment.lifecycle.setState(AppLifecycleState::hidden);
    EXPECT_TRUE(state_->isForeground().value());
    EXPECT_FALSE(root->groupTaskPaused());
    EXPECT_EQ(consoleCount("[lifecycle]"), 0U);
}

}  // namespace
}  // namespace vostrel::state_test
