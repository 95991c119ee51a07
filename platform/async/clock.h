#pragma once
// Time as a seam: every timer, delay and time-out of the client asks the process-wide current
// Clock (platform/common/clock.h, which the time stamps read as well) and Scheduler. In the product
// they are the system clocks and GLib timeout sources; tests install a VirtualClock (which is both)
// and advance it explicitly, so no test waits for real time.
//
// Threading: main thread only. Scheduled callbacks run on the main thread, from a GLib source
// (system scheduler) or from VirtualClock::advance()/runDue() (virtual clock). Either way the
// microtask queue is drained after each callback (runLoopCallback, microtask.h), so of two
// callbacks due together the first's waiters run before the second callback.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "platform/async/errors.h"
#include "platform/common/clock.h"

typedef struct _GSource GSource;

namespace vostrel::async {

using vostrel::Clock;
using vostrel::currentClock;
using vostrel::MonotonicTime;
using vostrel::SystemClock;
using vostrel::WallTime;

// Identifies a scheduled callback; 0 is never used.
using TimerId = std::uint64_t;

class Scheduler {
  public:
    virtual ~Scheduler() = default;
    // Runs `callback` once after `delay` (negative counts as zero). Returns an id for cancel().
    virtual TimerId scheduleAfter(Duration delay, std::function<void()> callback) = 0;
    // Drops a scheduled callback. Unknown, fired or already cancelled ids are ignored.
    virtual void cancel(TimerId id) noexcept = 0;

    // Expires when this scheduler is destroyed. Whoever keeps a TimerId beyond the scheduler's
    // life (a timer made under a test clock that has since gone) checks it before cancel().
    std::weak_ptr<const void> liveness() const noexcept { return alive_; }

  private:
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

// Timers on the default main context through one GLib source whose ready time is the earliest
// due timer; delays are rounded up to whole milliseconds and timers due together run in the
// order they were scheduled. A timer costs no source of its own: the ready time only moves when
// an earlier timer arrives, and a cancelled earliest timer leaves it in place (the source then
// wakes once for nothing and moves on), so busy code that sets and cancels many time-outs does
// not wake the loop for each.
class GLibScheduler final : public Scheduler {
  public:
    GLibScheduler() = default;
    GLibScheduler(const GLibScheduler&) = delete;
    GLibScheduler& operator=(const GLibScheduler&) = delete;
    ~GLibScheduler() override;
    TimerId scheduleAfter(Duration delay, std::function<void()> callback) override;
    void cancel(TimerId id) noexcept override;

  private:
    struct Source;
    // The source's dispatch function (a GSourceFuncs member).
    static int dispatch(GSource* source, int (*callback)(void*), void* data);
    void setReadyTime(std::int64_t readyTime);

    using Key = std::pair<std::int64_t, TimerId>;  // (monotonic due in µs, id)
    std::map<Key, std::function<void()>> timers_;
    std::map<TimerId, std::int64_t> dueById_;
    Source* source_ = nullptr;
    TimerId nextId_ = 1;
};

// A clock that only moves when told to, and the scheduler that goes with it. Wall and monotonic
// time advance together. Callbacks due at the same instant run in the order they were scheduled,
// each followed by a drain of the microtask queue. Advancing also runs the ready GLib sources
// between instants (see test_loop.h), so a chain "timer -> completer -> waiter -> next timer"
// unfolds within one advance().
class VirtualClock final : public Clock, public Scheduler {
  public:
    explicit VirtualClock(WallTime wallStart = WallTime(std::chrono::hours(24 * 365 * 56)));
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    WallTime now() const override;
    MonotonicTime monotonicNow() const override;
    TimerId scheduleAfter(Duration delay, std::function<void()> callback) override;
    void cancel(TimerId id) noexcept override;

    // Moves time forward by `by`, running every callback that falls due on the way at its own
    // instant, and drains the loop after each. Ends with the loop drained.
    void advance(Duration by);
    // Runs the callbacks due at the current instant (without moving time), draining the microtask
    // queue after each. Returns how many ran.
    std::size_t runDue();
    // Number of callbacks still scheduled.
    std::size_t pendingTimers() const noexcept { return timers_.size(); }
    // Time from now to the earliest scheduled callback, if any.
    std::optional<Duration> nextDue() const;
    // Sets the wall time without touching the monotonic time (a user changing the system clock).
    void setWallTime(WallTime wall);
    // Drops every scheduled callback without running it.
    void cancelAll() noexcept;

  private:
    using Key = std::pair<Duration, TimerId>;  // (monotonic due, id): ids break ties in order
    std::map<Key, std::function<void()>> timers_;
    std::map<TimerId, Duration> dueById_;
    Duration elapsed_{0};
    WallTime wallStart_;
    Duration wallOffset_{0};
    TimerId nextId_ = 1;
};

// The process-wide current scheduler (a GLibScheduler by default); the current clock is
// vostrel::currentClock().
Scheduler& currentScheduler();
// The VirtualClock installed as current scheduler, or null.
VirtualClock* currentVirtualClock() noexcept;

// Installs a clock (as vostrel::currentClock) and scheduler for the lifetime of this object and
// restores the previous ones afterwards. Overrides nest. The installed objects must outlive the
// override and every timer created while it is active.
class ScopedTimeOverride {
  public:
    ScopedTimeOverride(Clock& clock, Scheduler& scheduler);
    explicit ScopedTimeOverride(VirtualClock& clock);
    ScopedTimeOverride(const ScopedTimeOverride&) = delete;
    ScopedTimeOverride& operator=(const ScopedTimeOverride&) = delete;
    ~ScopedTimeOverride();

  private:
    Clock* previousClock_;
    Scheduler* previousScheduler_;
    VirtualClock* previousVirtual_;
};

}  // namespace vostrel::async
