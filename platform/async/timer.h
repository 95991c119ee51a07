#pragma once
// Timers and delays over the current Scheduler (clock.h).
//
// Timer is an owning handle: destroying it cancels it. Callbacks run on the main thread from the
// scheduler (a GLib source, or VirtualClock::advance() in tests), not from the microtask queue.
// An exception escaping a callback goes to the uncaught-error handler; a periodic timer goes on.
// The scheduler in force when the timer is started is used for its whole life; a timer that
// outlives its scheduler (made under a test clock that has ended) is inert and safe to destroy.

#include <functional>
#include <memory>

#include "platform/async/clock.h"
#include "platform/async/errors.h"
#include "platform/async/future.h"

namespace vostrel::async {

class Timer {
  public:
    // An inactive timer.
    Timer() = default;
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    // Calls `callback` once after `delay`.
    static Timer oneShot(Duration delay, std::function<void()> callback);
    // Calls `callback` every `period` (first after one period) until cancelled. A period of zero
    // or less is taken as one millisecond so the loop is never starved.
    static Timer periodic(Duration period, std::function<void()> callback);

    // Stops the timer; no further callback runs. Cancelling an inactive timer does nothing.
    // Safe to call from inside the timer's own callback.
    void cancel() noexcept;
    // True while a callback is still to come (a one-shot timer is inactive once it fired, and any
    // timer is inactive once its scheduler has been destroyed).
    bool isActive() const noexcept;
    // How many times the callback has run.
    std::uint64_t tick() const noexcept;

  private:
    struct State;
    explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Completes after `duration` on the current scheduler.
Future<void> delay(Duration duration);

}  // namespace vostrel::async
