// The application root's timers and start on the virtual clock: the group refresh waits for a
// frame and stops while paused, the profile auto-update survives failing runs, the automation
// plan runs only after the controller's init, and dispose stops everything in its order.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/startup/application_state.h"
#include "tests/support/state/state_fixture.h"

namespace vostrel {
namespace {

using async::Future;
using namespace std::chrono_literals;

class ApplicationStateTest : public state_test::StateTest {
  protected:
    ApplicationStateTest() { start(); }

    ApplicationState::Calls calls() {
        ApplicationState::Calls made;
        made.createController = [this] { record("createController"); };
        made.updateGroupsDebounce = [this] { record("updateGroups"); };
        made.autoUpdateProfiles = [this] {
            record("autoUpdateProfiles");
            if (failProfileUpdates) {
                return Future<void>::failed(
                    std::make_exception_ptr(std::runtime_error("subscription down")));
            }
            return Future<void>::ready();
        };
        // The returned future stays open until the test completes initDone, so the state between
        // init and the steps after it can be looked at.
        made.init = [this] {
            record("init");
            return initDone.future();
        };
        made.initLink = [this] { record("initLink"); };
        made.runPlan = [this](std::string path) {
            record("runPlan " + path);
            return Future<void>::ready();
        };
        made.handleExit = [this] { record("handleExit"); };
        made.destroyLinks = [this] { record("destroyLinks"); };
        made.destroyCore = [this] { record("destroyCore"); };
        return made;
    }

    // The reference is good until the next root() call, which replaces the object.
    ApplicationState& root(std::optional<std::string> planPath = std::nullopt) {
        app = std::make_unique<ApplicationState>(
            *state_, std::move(planPath), calls(),
            [this](std::function<void()> callback) {
                frameCallbacks.push_back(std::move(callback));
            },
            [this](std::string_view line) { logs.emplace_back(line); });
        app->initState();
        return *app;
    }

    // Draws one frame: runs what waited for it.
    void frame() {
        // The list is taken out before it is run: a callback may ask for another frame, and that
        // request must wait for the next frame() instead of growing the vector under the loop.
        auto callbacks = std::move(frameCallbacks);
        // A moved-from vector has no promised content, so it is emptied explicitly.
        frameCallbacks.clear();
        for (auto& callback : callbacks) {
            callback();
        }
        // Lets work queued by the callbacks finish, so the tests can check right after frame().
        loop_.runUntilIdle();
    }

    void record(const std::string& call) { recorded.push_back(call); }
    // Compares the full text, so a plan run counts only with its path, as in "runPlan
    // /work/plan.json".
    int count(const std::string& call) const {
        return static_cast<int>(std::count(recorded.begin(), recorded.end(), call));
    }

    bool failProfileUpdates = false;
    async::Completer<void> initDone;
    std::vector<std::function<void()>> frameCallbacks;
    std::vector<std::string> recorded;
    std::vector<std::string> logs;
    // Declared last and so destroyed first, while the members and the base class its callbacks
    // reach through `this` still exist.
    std::unique_ptr<ApplicationState> app;
};

TEST_F(ApplicationStateTest, TheGroupRefreshComesTwentySecondsAfterThePreviousOneAndOnlyOnAFrame) {
    root();
    frame();  // the first frame: the post-frame start
    loop_.advance(19s);
    EXPECT_EQ(count("updateGroups"), 0);
    loop_.advance(1s);
    EXPECT_EQ(count("updateGroups"), 0) << "the timer asks for a frame first";
    ASSERT_EQ(frameCallbacks.size(), 1u);
    frame();
    EXPECT_EQ(count("updateGroups"), 1);

    // No frame drawn (the view cannot draw): no refresh, and no new timer either.
    loop_.advance(20s);
    // These 60 s would hold three more periods, yet the next frame raises the count from 1 to 2
    // and not further: while a request waits, no others are added.
    loop_.advance(60s);
    EXPECT_EQ(count("updateGroups"), 1);
    frame();
    EXPECT_EQ(count("updateGroups"), 2);
    loop_.advance(20s);
    frame();
    EXPECT_EQ(count("updateGroups"), 3);
}

TEST_F(ApplicationStateTest, APausedGroupRefreshRequestsNothingAndResumesWithOneRefreshAtOnce) {
    root();
    frame();
    // Shows that the root has registered with the state; without handlers the pause below would
    // prove nothing.
    ASSERT_TRUE(state_->hasGroupTaskHandlers());
    state_->pauseGroupTask();
    loop_.advance(100s);
    frame();
    EXPECT_EQ(count("updateGroups"), 0);

    state_->resumeGroupTask();
    // No frame() lies between the resume and this check, so the refresh on resume does not wait
    // for one.
    EXPECT_EQ(count("updateGroups"), 1);
    loop_.advance(20s);
    frame();
    EXPECT_EQ(count("updateGroups"), 2) << "the timer starts again on resume";

    state_->resumeGroupTask();
    EXPECT_EQ(count("updateGroups"), 2) << "a resume while running does nothing";
}

TEST_F(ApplicationStateTest, APauseWhileWaitingForTheFrameDropsThatRefresh) {
    root();
    frame();
    loop_.advance(20s);
    ASSERT_EQ(frameCallbacks.size(), 1u);
    // The timer has already fired and its request sits in the list, where the pause cannot remove
    // it. The callback itself therefore has to notice the pause when the frame runs it.
    state_->pauseGroupTask();
    frame();
    EXPECT_EQ(count("updateGroups"), 0);
}

TEST_F(ApplicationStateTest,
       ProfilesAreUpdatedEveryTwentyMinutesAndAFailingRunDoesNotStopLaterOnes) {
    root();
    frame();
    state_->pauseGroupTask();  // not paused with the lifecycle
    failProfileUpdates = true;
    // 1199 s and then 1 s make 1200 s, which is twenty minutes; the split pins the run to the last
    // second.
    loop_.advance(1199s);
    EXPECT_EQ(count("autoUpdateProfiles"), 0);
    loop_.advance(1s);
    EXPECT_EQ(count("autoUpdateProfiles"), 1);
    EXPECT_EQ(logs,
              std::vector<std::string>{"Auto update profiles task failed: subscription down"});
    failProfileUpdates = false;
    // Counted from the failed run: the next one is due a full period later, not sooner as a retry.
    loop_.advance(1200s);
    EXPECT_EQ(count("autoUpdateProfiles"), 2);
    loop_.advance(1200s);
    EXPECT_EQ(count("autoUpdateProfiles"), 3);
    EXPECT_EQ(logs.size(), 1u);
}

TEST_F(ApplicationStateTest, TheControllerExistsBeforeTheFirstFrameAndThePlanRunsAfterItsInit) {
    root("/work/plan.json");
    // No frame has run yet, so the controller was created inside initState().
    EXPECT_EQ(recorded, std::vector<std::string>{"createController"});
    frame();
    EXPECT_EQ(recorded, (std::vector<std::string>{"createController", "init"}));
    EXPECT_FALSE(app->postFrameDone().isCompleted());

    initDone.complete();
    loop_.runUntilIdle();
    EXPECT_EQ(recorded, (std::vector<std::string>{"createController", "init", "initLink",
                                                  "runPlan /work/plan.json"}));
    EXPECT_TRUE(app->postFrameDone().isCompleted());
}

TEST_F(ApplicationStateTest, WithoutAPlanThePostFrameStartEndsAfterTheDeepLinks) {
    root();
    // With init completed beforehand, the single frame below carries the start through to its end.
    initDone.complete();
    frame();
    EXPECT_EQ(recorded, (std::vector<std::string>{"createController", "init", "initLink"}));
    EXPECT_TRUE(app->postFrameDone().isCompleted());
}

TEST_F(ApplicationStateTest, DisposeStopsBothTimersAndEndsWithTheExitAndTheCore) {
    root();
    initDone.complete();
    frame();
    // Drops the calls of the start, so the list compared next holds those of dispose alone.
    recorded.clear();
    app->dispose();
    EXPECT_EQ(recorded, (std::vector<std::string>{"destroyLinks", "handleExit", "destroyCore"}));
    EXPECT_FALSE(state_->hasGroupTaskHandlers());
    // An hour spans 180 group periods and 3 profile periods, and the frame after it would run a
    // request left in the list.
    loop_.advance(3600s);
    frame();
    EXPECT_EQ(count("updateGroups"), 0);
    EXPECT_EQ(count("autoUpdateProfiles"), 0);
}

}  // namespace
}  // namespace vostrel
