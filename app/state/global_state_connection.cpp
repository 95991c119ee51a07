// The global state's connection transitions (listener start and stop) and the update loop.

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/common/connect_trace.h"
#include "app/common/print.h"
#include "app/ports/core_api.h"
#include "app/ports/core_errors.h"
#include "app/state/global_state.h"
#include "platform/async/combinators.h"
#include "platform/async/scoped_flag.h"

namespace vostrel {

// handleStart and handleStop call this before they raise transitionInFlight_, so a state without a
// core throws while its flags and start time are still untouched.
CoreApi& GlobalState::requireCore() const {
    if (deps_.core == nullptr) {
        throw std::logic_error("the connection needs a core, and this state has none");
    }
    return *deps_.core;
}

void GlobalState::markConnectTrace(std::string_view label) const {
    if (connectTrace_ != nullptr) {
        connectTrace_->mark(label);
    }
}

// The result has three forms: an empty optional when another transition is in flight, true once
// the listener runs, and an exception when the start failed.
async::Future<std::optional<bool>> GlobalState::handleStart(
    std::optional<std::vector<UpdateTask>> tasks) {
    if (transitionInFlight_) {
        deps_.print.log("handleStart ignored: transition already in flight");
        co_return std::nullopt;
    }
    CoreApi& core = requireCore();
    // Raised before the first co_await, so a start or stop that arrives while this coroutine is
    // suspended sees the flag and returns early.
    async::ScopedFlag inFlight(transitionInFlight_, lifeline_.watch());
    // Someone else holding the flag (the automation runner's hold) keeps it after this start.
    async::ScopedFlag connecting(isConnecting_, lifeline_.watch());
    startTime_.reset();

    // The failure is held here and rethrown at the end, so both flags are released before the
    // caller can see the exception.
    std::exception_ptr failure;
    try {
        async::Future<StartListenerOutcome> starting = core.startListener();
        StartListenerOutcome outcome = co_await starting;
        markConnectTrace("startListener.done");
        // The core reports a TUN failure as a value, not as an exception. Throwing
        // TunStartException inside the try sends it down the same exit path as a failing
        // startListener call.
        if (const auto* tun = std::get_if<StartListenerTunError>(&outcome)) {
            const std::string cause = tun->tunError;
            startTime_.reset();
            deps_.print.log("[connect] tun error: " + cause);
            async::Future<void> rollback = rollBackTunStart(cause);
            // Awaited while transitionInFlight_ is still up, so no other start or stop can overlap
            // the rollback's stopListener until it ends or reaches its limit.
            co_await rollback;
            throw TunStartException(cause);
        }
        startTime_ = deps_.clock.now();
        markConnectTrace("startVpn.done");
        // Stands inside the try, after the start time is set: if it throws, the catch clears the
        // start time again and the start counts as failed.
        startUpdateTasks(std::move(tasks));
    } catch (...) {
        failure = std::current_exception();
        startTime_.reset();
    }
    connecting.release();
    inFlight.release();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return std::optional<bool>(true);
}

async::Future<void> GlobalState::rollBackTunStart(std::string cause) {
    // Held by shared pointer because the timeout callback keeps its own share, which stays valid
    // even if the callback outlives this coroutine's frame.
    auto timedOut = std::make_shared<bool>(false);
    std::exception_ptr failure;
    try {
        async::Future<void> stopping = async::withTimeout(
            requireCore().stopListener(), kTunRollbackLimit, [timedOut] { *timedOut = true; });
        co_await stopping;
    } catch (...) {
        failure = std::current_exception();
    }
    // Neither outcome stops the start from failing with the core's cause.
    if (*timedOut) {
        // The flag is tested before the exception, so an expired limit is logged as a timeout
        // whether or not withTimeout also throws.
        deps_.print.log("[connect] tun error rollback timed out: " + cause);
    } else if (failure) {
        deps_.print.log("[connect] tun error rollback failed: " + errorText(failure) +
                        "; cause=" + cause);
    }
}

// Gives false when another transition is in flight and true after the core has closed the
// listener; a failing stop is rethrown.
async::Future<bool> GlobalState::handleStop() {
    if (transitionInFlight_) {
        deps_.print.log("handleStop ignored: transition already in flight");
        co_return false;
    }
    CoreApi& core = requireCore();
    async::ScopedFlag inFlight(transitionInFlight_, lifeline_.watch());
    // Cleared before the core is asked, so the start time stays empty even when stopListener
    // fails.
    startTime_.reset();
    std::exception_ptr failure;
    try {
        async::Future<void> stopping = core.stopListener();
        co_await stopping;
    } catch (...) {
        failure = std::current_exception();
    }
    inFlight.release();
    if (failure) {
        // The listeners may still be open: the loop goes on.
        std::rethrow_exception(failure);
    }
    stopUpdateTasks();
    co_return true;
}

// Starts the loop with an immediate first cycle; the interval only separates later ones. While the
// timer is armed the call changes nothing, and a list passed then is not taken over.
void GlobalState::startUpdateTasks(std::optional<std::vector<UpdateTask>> tasks) {
    if (updateTasksTimer_.isActive()) {
        return;
    }
    // Without a list the previous one stays in force, which is how resumeUpdateTasks goes on with
    // the same tasks.
    if (tasks) {
        updateTasks_ = std::move(*tasks);
    }
    // Set before the pause test, so a start made while paused is remembered and resumeUpdateTasks
    // launches the cycle later.
    updateTasksRunning_ = true;
    if (updateTasksPaused_) {
        return;
    }
    // A cycle still running from before belongs to an older generation and will not continue.
    const std::uint64_t generation = ++updateTasksGeneration_;
    async::spawn(runUpdateCycle(generation));
}

async::Future<void> GlobalState::runUpdateCycle(std::uint64_t generation) {
    // A copy: a start with new tasks may replace the list while this cycle runs.
    const std::vector<UpdateTask> tasks = updateTasks_;
    // Tasks run one after another, and the generation is not checked between them: a loop stopped
    // in mid-cycle still finishes its copied list, then arms no timer.
    for (const auto& task : tasks) {
        // A failure ends the cycle here, arms nothing, and reaches the uncaught-error handler.
        async::Future<void> running = task();
        co_await running;
    }
    continueUpdateTasks(generation);
}

// Pausing does not change the generation, so this test also covers a pause and resume within one
// cycle. If cycle 4 is still running when the resume spawns cycle 5, cycle 4 ends, finds 4 != 5
// and arms nothing.
bool GlobalState::mayContinueUpdateTasks(std::uint64_t generation) const noexcept {
    return generation == updateTasksGeneration_ && updateTasksRunning_ && !updateTasksPaused_;
}

void GlobalState::continueUpdateTasks(std::uint64_t generation) {
    if (!mayContinueUpdateTasks(generation)) {
        return;
    }
    // The timer only continues its own generation: it never restarts a stopped loop.
    updateTasksTimer_ = async::Timer::oneShot(kUpdateTasksInterval, [this, generation] {
        if (mayContinueUpdateTasks(generation)) {
            async::spawn(runUpdateCycle(generation));
        }
    });
}

// Cancelling the timer ends a loop that is waiting between cycles; the new generation ends one
// whose cycle is still running. The task list itself is kept for a later start.
void GlobalState::stopUpdateTasks() {
    updateTasksRunning_ = false;
    ++updateTasksGeneration_;
    updateTasksTimer_.cancel();
}

void GlobalState::pauseUpdateTasks() {
    if (updateTasksPaused_) {
        return;
    }
    // updateTasksRunning_ stays as it was, because resumeUpdateTasks reads it to tell a paused
    // loop from a stopped one.
    updateTasksPaused_ = true;
    updateTasksTimer_.cancel();
}

void GlobalState::resumeUpdateTasks() {
    if (!updateTasksPaused_) {
        return;
    }
    updateTasksPaused_ = false;
    if (updateTasksRunning_) {
        startUpdateTasks();
    }
}

// Only writes a log line and changes no state. An error text "busy" is logged as
// outcome=error="busy", an absent error as outcome=ready.
void GlobalState::completeTunAck(const std::optional<std::string>& error) {
    const std::string outcome = error ? "error=\"" + *error + "\"" : std::string("ready");
    deps_.print.log("[ack] complete outcome=" + outcome +
                    " hasWaiter=false disposition=IGNORED_NO_WAITER");
}

}  // namespace vostrel
