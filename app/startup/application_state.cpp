/*
 * Runs the root's start, its two repeating jobs and its shutdown through the supplied calls. Both
 * jobs use one-shot timers that are armed again only after a round, so a job's rounds are spaced
 * from the end of the last one. The paused and disposed flags stop the arming, and callbacks that
 * may fire after destruction check a lifeline watch before they touch a member.
 */
#include "app/startup/application_state.h"

#include <exception>
#include <utility>

#include "app/ports/core_errors.h"
#include "app/state/global_state.h"

namespace vostrel {

using async::Future;

ApplicationState::ApplicationState(GlobalState& state, std::optional<std::string> planPath,
                                   Calls calls, AfterNextFrame afterNextFrame,
                                   std::function<void(std::string_view)> log)
    : state_(state),
      planPath_(std::move(planPath)),
      calls_(std::move(calls)),
      afterNextFrame_(std::move(afterNextFrame)),
      log_(std::move(log)) {}

// Cancels the timers because their callbacks hold this. The links, the handlers and the exit are
// left to dispose(), which has to be called separately.
ApplicationState::~ApplicationState() {
    if (groupTimer_) {
        groupTimer_->cancel();
    }
    if (profileTimer_) {
        profileTimer_->cancel();
    }
}

void ApplicationState::initState() {
    _autoUpdateGroupTask();
    _autoUpdateProfilesTask();
    // Both handlers capture this, which is why dispose() withdraws them.
    state_.setGroupTaskHandlers([this] { _pauseGroupTask(); }, [this] { _resumeGroupTask(); });
    // Comes before the frame callback is registered, since the start that callback spawns begins
    // with the controller's init.
    calls_.createController();
    async::LifeWatch life = lifeline_.watch();
    afterNextFrame_([this, life] {
        if (life.alive()) {
            async::spawn(postFrameStart(calls_, planPath_, postFrameDone_, life));
        }
    });
}

// Takes copies, never the state; the calls reach the root, so none is made once the root went
// (the controller's init, the controller's own flow, ends with the controller).
Future<void> ApplicationState::postFrameStart(Calls calls, std::optional<std::string> planPath,
                                              async::Completer<void> done, async::LifeWatch life) {
    std::exception_ptr failure;
    try {
        Future<void> initialising = calls.init();
        co_await initialising;
        if (life.alive()) {
            calls.initLink();
        }
        if (planPath && life.alive()) {
            Future<void> running = calls.runPlan(*planPath);
            co_await running;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Completed before the rethrow, so waiters on postFrameDone() are released after a failure
    // too. A failed init skips both the links and the plan.
    done.complete();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void ApplicationState::_autoUpdateGroupTask() {
    // Cancelling first keeps a single timer pending, however often this is called.
    if (groupTimer_) {
        groupTimer_->cancel();
        groupTimer_.reset();
    }
    if (paused_ || disposed_) {
        return;
    }
    groupTimer_ = async::Timer::oneShot(kGroupRefreshDelay, [this] { onGroupTimer(); });
}

void ApplicationState::onGroupTimer() {
    async::LifeWatch life = lifeline_.watch();
    afterNextFrame_([this, life] {
        // Checked again because a pause or disposal can fall between the timer and the frame. The
        // watch comes first: the flags are members and may be read only while the object lives.
        if (!life.alive() || paused_ || disposed_) {
            return;
        }
        calls_.updateGroupsDebounce();
        _autoUpdateGroupTask();
    });
}

void ApplicationState::_pauseGroupTask() {
    paused_ = true;
    if (groupTimer_) {
        groupTimer_->cancel();
        groupTimer_.reset();
    }
}

void ApplicationState::_resumeGroupTask() {
    // A resume without a pause is ignored, so it causes no extra refresh and doesn't push the
    // pending timer back.
    if (!paused_) {
        return;
    }
    paused_ = false;
    calls_.updateGroupsDebounce();
    _autoUpdateGroupTask();
}

void ApplicationState::_autoUpdateProfilesTask() {
    if (disposed_) {
        return;
    }
    // Armed again only when the update has ended, so updates never overlap: one that takes 60 s
    // puts the next start 1260 s after the last.
    profileTimer_ = async::Timer::oneShot(
        kProfileUpdateDelay, [this] { async::spawn(updateProfilesOnce(this, lifeline_.watch())); });
}

Future<void> ApplicationState::updateProfilesOnce(ApplicationState* self, async::LifeWatch life) {
    std::exception_ptr failure;
    try {
        Future<void> updating = self->calls_.autoUpdateProfiles();
        co_await updating;
    } catch (...) {
        failure = std::current_exception();
    }
    // Self may be gone after the wait, so nothing of it is touched before this check; a failure is
    // then dropped unlogged.
    if (!life.alive()) {
        co_return;
    }
    if (failure) {
        self->log_("Auto update profiles task failed: " + errorText(failure));
    }
    self->_autoUpdateProfilesTask();
}

void ApplicationState::dispose() {
    if (disposed_) {
        return;
    }
    // Set before the calls below, so nothing they trigger can arm a timer again; a second
    // dispose() returns above.
    disposed_ = true;
    calls_.destroyLinks();
    state_.setGroupTaskHandlers(nullptr, nullptr);
    if (groupTimer_) {
        groupTimer_->cancel();
        groupTimer_.reset();
    }
    if (profileTimer_) {
        profileTimer_->cancel();
        profileTimer_.reset();
    }
    calls_.handleExit();
    calls_.destroyCore();
}

}  // namespace vostrel
