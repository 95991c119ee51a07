// The window manager over a scripted window: moves and resizes land in the window settings (and
// one debounced save follows a burst), a window system that ignores moves changes nothing,
// minimise pauses rendering after its delay and restore or focus resume it, close requests hide
// or exit by the setting, the auto-launch follower debounces; and the header's flags show what
// the window reports back.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/common/auto_launch.h"
#include "app/common/debounce_throttle.h"
#include "app/common/render.h"
#include "app/manager/window_manager.h"
#include "app/providers/config.h"
#include "tests/support/fakes/scripted_window.h"
#include "tests/support/state/state_fixture.h"

namespace vostrel::state_test {
namespace {

using namespace std::chrono_literals;

using fakes::ScriptedWindow;

class RecordingFrames final : public FrameSource {
  public:
    void stopFrames() override { events.push_back("stop"); }
    void restartFrames() override { events.push_back("restart"); }
    std::vector<std::string> events;
};

class WindowManagerTest : public StateTest {
  protected:
    WindowManagerTest() {
        start();
        render_.setFrameSource(&frames_);
    }
    ~WindowManagerTest() override { render_.setFrameSource(nullptr); }

    std::unique_ptr<WindowManager> make() {
        WindowManager::Actions actions;
        actions.savePreferencesDebounce = [this] {
            debouncer_.call(FunctionTag::savePreferences, [this] { ++saves_; });
        };
        actions.handleBackOrExit = [this] {
            actionLog_.push_back("backOrExit");
            return async::Future<void>::ready();
        };
        actions.handleExit = [this] {
            actionLog_.push_back("exit");
            return async::Future<void>::ready();
        };
        return std::make_unique<WindowManager>(WindowManager::Deps{
            container(), window_, std::move(actions), debouncer_, &render_, &autoLaunch_,
            [this](std::string_view line) { managerLog_.emplace_back(line); }});
    }

    WindowProps windowProps() { return container().read(providers::windowSettingProvider); }
    void setAppSetting(const std::function<void(AppSettingProps&)>& change) {
        container()
            .read(providers::appSettingProvider.notifier())
            .updateState([&change](AppSettingProps props) {
                change(props);
                return props;
            });
    }

    ScriptedWindow window_;
    Debouncer debouncer_;
    Throttler throttler_;
    Render render_{throttler_, {}};
    RecordingFrames frames_;
    test_support::TempDir autostart_;
    AutoLaunch autoLaunch_{
        AutoLaunch::Options{"vostrel", "/opt/vostrel/vostrel", autostart_.path().string(), {}}};
    int saves_ = 0;
    std::vector<std::string> actionLog_;
    std::vector<std::string> managerLog_;
};

TEST_F(WindowManagerTest, MovesAndResizesChangeOnlyTheirOwnFieldsAndABurstSavesOnce) {
    auto manager = make();
    const WindowProps before = windowProps();
    window_.at = WindowControls::Point{300, 140};
    manager->onWindowEvent(WindowEvent::moved);
    WindowProps moved = windowProps();
    EXPECT_EQ(moved.left, 300.0);
    EXPECT_EQ(moved.top, 140.0);
    EXPECT_EQ(moved.width, before.width);
    EXPECT_EQ(moved.height, before.height);

    window_.extent = WindowControls::Size{500, 700};
    manager->onWindowEvent(WindowEvent::resized);
    WindowProps resized = windowProps();
    EXPECT_EQ(resized.width, 500);
    EXPECT_EQ(resized.height, 700);
    EXPECT_EQ(resized.left, 300.0);
    EXPECT_EQ(resized.top, 140.0);
    // The settings reach the configuration repository, which the debounced save writes.
    EXPECT_EQ(state_->config().windowProps, resized);

    // Minimising several times within the debounce saves once, 600 ms after the last.
    for (int i = 0; i < 4; ++i) {
        manager->onWindowEvent(WindowEvent::minimized);
        loop_.advance(200ms);
    }
    EXPECT_EQ(saves_, 0);
    loop_.advance(400ms);
    EXPECT_EQ(saves_, 1);
}

TEST_F(WindowManagerTest, AWindowSystemThatIgnoresMovesOrGivesNoAnswerChangesNothing) {
    auto manager = make();
    const WindowProps before = windowProps();
    window_.at.reset();
    window_.extent.reset();
    manager->onWindowEvent(WindowEvent::moved);
    manager->onWindowEvent(WindowEvent::resized);
    EXPECT_EQ(windowProps(), before);
    EXPECT_EQ(state_->config().windowProps, before);
}

TEST_F(WindowManagerTest, MinimisePausesRenderingAfterItsDelayAndRestoreOrFocusResumes) {
    auto manager = make();
    // Minimised and restored within 5 s: never paused.
    manager->onWindowEvent(WindowEvent::minimized);
    loop_.advance(4s);
    manager->onWindowEvent(WindowEvent::restored);
    loop_.advance(10s);
    EXPECT_TRUE(frames_.events.empty());
    EXPECT_FALSE(render_.isPaused());

    // Minimised for longer: paused after 5 s, resumed by the focus coming back.
    manager->onWindowEvent(WindowEvent::minimized);
    loop_.advance(5s);
    EXPECT_TRUE(render_.isPaused());
    manager->onWindowEvent(WindowEvent::focused);
    EXPECT_FALSE(render_.isPaused());
    manager->onWindowEvent(WindowEvent::minimized);
    loop_.advance(6s);
    manager->onWindowEvent(WindowEvent::restored);
    EXPECT_EQ(frames_.events, (std::vector<std::string>{"stop", "restart", "stop", "restart"}));
    EXPECT_EQ(managerLog_, (std::vector<std::string>{"minimize", "restore", "minimize", "focus",
                                                     "minimize", "restore"}));
}

TEST_F(WindowManagerTest, ACloseRequestHidesOrExitsAsTheSettingSaysAndTerminateExits) {
    auto manager = make();
    setAppSetting([](AppSettingProps& p) { p.minimizeOnExit = true; });
    manager->onWindowEvent(WindowEvent::closeRequested);
    setAppSetting([](AppSettingProps& p) { p.minimizeOnExit = false; });
    manager->onWindowEvent(WindowEvent::closeRequested);
    manager->onShouldTerminate();
    EXPECT_EQ(actionLog_, (std::vector<std::string>{"backOrExit", "exit", "exit"}));
}

TEST_F(WindowManagerTest, TheHostsTerminateRequestThroughTheWindowExtensionExits) {
    auto manager = make();
    WindowExtManager windowExt;
    windowExt.addListener(manager.get());
    windowExt.handleCall("taskbarCreated");
    EXPECT_TRUE(actionLog_.empty());
    windowExt.shouldTerminate();
    EXPECT_EQ(actionLog_, std::vector<std::string>{"exit"});
}

TEST_F(WindowManagerTest, TheAutoLaunchFollowerAppliesOnlyTheLastChangeOfABurst) {
    const std::filesystem::path entry = autoLaunch_.entryPath();
    auto manager = make();
    // The current value is not applied by the follower.
    loop_.advance(1s);
    EXPECT_FALSE(std::filesystem::exists(entry));
    setAppSetting([](AppSettingProps& p) { p.autoLaunch = true; });
    loop_.advance(300ms);
    setAppSetting([](AppSettingProps& p) { p.autoLaunch = false; });
    loop_.advance(300ms);
    setAppSetting([](AppSettingProps& p) { p.autoLaunch = true; });
    loop_.advance(599ms);
    EXPECT_FALSE(std::filesystem::exists(entry));
    loop_.advance(1ms);
    EXPECT_TRUE(std::filesystem::exists(entry));
    // Another setting does not touch auto-launch.
    std::filesystem::remove(entry);
    setAppSetting([](AppSettingProps& p) { p.minimizeOnExit = !p.minimizeOnExit; });
    loop_.advance(1s);
    EXPECT_FALSE(std::filesystem::exists(entry));
    // Gone with the manager: a pending follow-up is dropped.
    setAppSetting([](AppSettingProps& p) { p.autoLaunch = false; });
    setAppSetting([](AppSettingProps& p) { p.autoLaunch = true; });
    manager.reset();
    loop_.advance(1s);
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(WindowHeaderFlagsTest, FlagsShowWhatTheWindowReportsNotWhatWasAsked) {
    ScriptedWindow window;
    window.maximized = true;
    window.above = true;
    WindowHeaderFlags flags(window);
    int changes = 0;
    flags.setListener([&changes] { ++changes; });
    EXPECT_FALSE(flags.maximized());
    flags.initialise();
    EXPECT_TRUE(flags.maximized());
    EXPECT_TRUE(flags.pinned());
    EXPECT_EQ(changes, 1);

    flags.toggleMaximized();
    EXPECT_FALSE(flags.maximized());
    flags.togglePin();
    EXPECT_FALSE(flags.pinned());

    // A window system that refuses keep-above leaves the pin shown as not active.
    window.obeys = false;
    flags.togglePin();
    EXPECT_FALSE(flags.pinned());
    EXPECT_EQ(window.calls.back(), "above");

    // No answer to the maximised query: neither maximise nor restore, but ask again.
    window.calls.clear();
    window.maximized.reset();
    const int queries = window.maximizedQueries;
    flags.toggleMaximized();
    EXPECT_TRUE(window.calls.empty());
    EXPECT_EQ(window.maximizedQueries, queries + 2);
    EXPECT_FALSE(flags.maximized());
}

}  // namespace
}  // namespace vostrel::state_test
