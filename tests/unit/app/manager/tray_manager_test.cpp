// The tray manager over the controller and the fake tray: the menu follows every tray-state
// change, and clicked items connect, toggle auto launch, show the window and exit.

#include "app/manager/tray_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "tests/support/manager/manager_fixture.h"

namespace vostrel::state_test {
namespace {

using plugins::TrayAction;
using plugins::TrayIcon;
using plugins::TrayMenu;
using plugins::TrayMenuItem;

// Joins a TrayManager, the controller and the fake tray, and judges them by the menus the tray
// receives. A click goes through the fake tray to the manager and on to the controller, a setting
// or the window, and a resulting change of tray state comes back as one more menu. The list of
// menus keeps them all, so its last entry is what the user sees and its size counts the rebuilds.
// The helpers that act run the loop until idle, so follow-up work is done before a test looks.
class TrayManagerTest : public ManagerTest {
  protected:
    void SetUp() override {
        ManagerTest::SetUp();
        manager =
            std::make_unique<TrayManager>(TrayManager::Deps{*environment, *state_, container()});
        manager->start();
        // The controller's start shows the first menu.
        async::spawn(controller->updateTray());
        async::runUntilIdle();
        // Exactly one menu shows that start() and updateTray() together built it once. The tests
        // count on from here, and shown() relies on the list not being empty.
        ASSERT_EQ(environment.tray.menus.size(), 1U);
    }
    void TearDown() override {
        // The manager was given the environment, state_ and the container, so it goes before the
        // base fixture.
        manager.reset();
        ManagerTest::TearDown();
    }

    const TrayMenu& shown() const { return environment.tray.menus.back(); }
    // Looks in the newest menu each time, so call it again after an action instead of keeping the
    // reference, which belongs to an older menu by then.
    const TrayMenuItem& item(TrayAction action) const {
        for (const auto& entry : shown().items) {
            if (entry.action == action) {
                return entry;
            }
        }
        // There is no item to refer to, and the exception makes the test fail with a message.
        throw std::logic_error("no such item");
    }
    // The result tells whether the click was taken at all, which is false once the manager is
    // stopped. The effects are there only after the loop has run.
    bool click(TrayAction action) {
        const bool clicked = environment.tray.click(action);
        async::runUntilIdle();
        return clicked;
    }
    void setLanguage(const std::string& locale) {
        container()
            .read(providers::appSettingProvider.notifier())
            .updateState([locale](AppSettingProps settings) {
                settings.locale = locale;
                return settings;
            });
        async::runUntilIdle();
    }

    std::unique_ptr<TrayManager> manager;
};

TEST_F(TrayManagerTest, TheStartItemConnectsAndDisconnectsAndTheMenuFollows) {
    EXPECT_EQ(item(TrayAction::updateStart).label, "Start");
    EXPECT_EQ(shown().icon, TrayIcon::inactive);

    ASSERT_TRUE(click(TrayAction::updateStart));
    EXPECT_TRUE(container().read(providers::runTimeProvider).has_value()) << "not connected";
    EXPECT_EQ(item(TrayAction::updateStart).label, "Stop");
    EXPECT_EQ(shown().icon, TrayIcon::active);

    // The same action works both ways: the first click gave runTimeProvider a value and the label
    // "Stop", and this one takes both back.
    ASSERT_TRUE(click(TrayAction::updateStart));
    EXPECT_FALSE(container().read(providers::runTimeProvider).has_value()) << "still connected";
    EXPECT_EQ(item(TrayAction::updateStart).label, "Start");
    EXPECT_EQ(shown().icon, TrayIcon::inactive);
    EXPECT_TRUE(uncaught.empty()) << ::testing::PrintToString(uncaught);
}

TEST_F(TrayManagerTest, AutoLaunchAndLanguageRebuildTheMenuAndOtherSettingsDoNot) {
    ASSERT_TRUE(click(TrayAction::updateAutoLaunch));
    EXPECT_TRUE(state_->config().appSetting.autoLaunch);
    EXPECT_TRUE(item(TrayAction::updateAutoLaunch).checked);
    EXPECT_EQ(environment.tray.menus.size(), 2U);

    setLanguage("ja");
    EXPECT_EQ(environment.tray.menus.size(), 3U) << "the language is part of the tray state";

    // The flipped value makes the app settings differ, yet the count stays at 3. Rebuilding hangs
    // on the part of the settings that the tray state uses, not on any change to them.
    container()
        .read(providers::appSettingProvider.notifier())
        .updateState([](AppSettingProps settings) {
            settings.minimizeOnExit = !settings.minimizeOnExit;
            return settings;
        });
    async::runUntilIdle();
    EXPECT_EQ(environment.tray.menus.size(), 3U) << "rebuilt for a setting the tray ignores";
}

TEST_F(TrayManagerTest, ShowBringsTheWindowBackAndExitEndsTheClient) {
    ASSERT_TRUE(click(TrayAction::show));
    // Asserted first because back() on an empty list is undefined.
    ASSERT_FALSE(environment.window.calls.empty());
    EXPECT_EQ(environment.window.calls.back(), "show");
    EXPECT_TRUE(environment.window.visible);

    ASSERT_TRUE(click(TrayAction::handleExit));
    EXPECT_TRUE(controller->isExiting);
    EXPECT_TRUE(environment.window.closed);
}

TEST_F(TrayManagerTest, AStoppedManagerNeitherRebuildsNorActs) {
    // Stopping cuts both directions, clicks coming in and menus going out. The same language
    // change added a menu in the test above, while here only the one from SetUp remains.
    manager->stop();
    EXPECT_FALSE(click(TrayAction::updateStart)) << "a click still reached the manager";
    setLanguage("ja");
    EXPECT_EQ(environment.tray.menus.size(), 1U);
}

}  // namespace
}  // namespace vostrel::state_test
