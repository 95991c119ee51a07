/*
 * Runs one-shot and repeating callbacks on whichever scheduler is current when they are started.
 * The handle owns the shared state and the scheduled closure holds it weakly, so dropping the
 * handle is enough to make a late firing do nothing. A repeating timer schedules one firing at a
 * time and arms the next after the callback has returned.
 */
#include "platform/async/timer.h"

#include <chrono>
#include <utility>

namespace vostrel::async {

struct Timer::State {
    Scheduler* scheduler = nullptr;
    std::weak_ptr<const void> schedulerAlive;
    // 0 means nothing is scheduled: fire() resets it on entry, and cancel() then has nothing to
    // withdraw from the scheduler.
    TimerId id = 0;
    Duration period{0};
    bool periodic = false;
    bool active = false;
    std::uint64_t ticks = 0;
    std::function<void()> callback;

    static void arm(const std::shared_ptr<State>& state, Duration delay) {
        std::weak_ptr<State> weak = state;
        state->id = state->scheduler->scheduleAfter(delay, [weak] { fire(weak); });
    }

    static void fire(const std::weak_ptr<State>& weak) {
        auto state = weak.lock();
        if (!state || !state->active) {
            return;
        }
        state->id = 0;
        // Counted before the call, so the first callback already sees tick() as 1; a one-shot
        // timer also reads as inactive by then.
        ++state->ticks;
        if (!state->periodic) {
            state->active = false;
        }
        // The callback may cancel or destroy the timer; `state` keeps it alive until we return.
        // A throwing callback is reported and a periodic timer keeps its period.
        auto callback = state->callback;
        try {
            callback();
        } catch (...) {
            reportUncaughtError(std::current_exception());
        }
        // Checked again because the callback may have cancelled the timer. The new period starts
        // here, so a slow callback pushes later ticks back.
        if (state->periodic && state->active && state->id == 0) {
            arm(state, state->period);
        }
    }
};

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

Timer::~Timer() {
    cancel();
}

Timer Timer::oneShot(Duration delay, std::function<void()> callback) {
    auto state = std::make_shared<State>();
    state->scheduler = &currentScheduler();
    state->schedulerAlive = state->scheduler->liveness();
    state->callback = std::move(callback);
    state->active = true;
    State::arm(state, delay);
    return Timer(std::move(state));
}

Timer Timer::periodic(Duration period, std::function<void()> callback) {
    if (period <= Duration::zero()) {
        period = std::chrono::milliseconds(1);
    }
    auto state = std::make_shared<State>();
    state->scheduler = &currentScheduler();
    state->schedulerAlive = state->scheduler->liveness();
    state->callback = std::move(callback);
    state->periodic = true;
    state->period = period;
    state->active = true;
    State::arm(state, period);
    return Timer(std::move(state));
}

void Timer::cancel() noexcept {
    if (!state_ || !state_->active) {
        return;
    }
    state_->active = false;
    // The scheduler is a raw pointer, so the liveness watch must be asked before it is used.
    if (state_->id != 0 && !state_->schedulerAlive.expired()) {
        state_->scheduler->cancel(state_->id);
        state_->id = 0;
    }
}

bool Timer::isActive() const noexcept {
    // A timer whose scheduler is gone (a test clock that ended) will never fire.
    return state_ && state_->active && !state_->schedulerAlive.expired();
}

std::uint64_t Timer::tick() const noexcept {
    return state_ ? state_->ticks : 0;
}

Future<void> delay(Duration duration) {
    Completer<void> completer;
    Future<void> future = completer.future();
    // The closure owns the completer, and the timer id is dropped, so the caller can't cancel this
    // wait.
    currentScheduler().scheduleAfter(duration, [completer]() mutable { completer.complete(); });
    return future;
}

}  // namespace vostrel::async
