#pragma once
// The clock every time stamp of the process reads: wall time for stamps and dates, monotonic time
// for intervals. In the product it is the system clock; tests install another one (the virtual
// clock of platform/async, through ScopedTimeOverride) so that stamps, timers and time-outs all
// follow the time the test sets.
//
// Threading: the current clock is installed and replaced on the main thread only; reading it
// from a worker while it is being replaced is not supported.

#include <chrono>
#include <cstdint>

namespace vostrel {

using WallTime = std::chrono::system_clock::time_point;
using MonotonicTime = std::chrono::steady_clock::time_point;

class Clock {
  public:
    virtual ~Clock() = default;
    // Wall-clock time (may jump when the user changes the system time).
    virtual WallTime now() const = 0;
    // Monotonic time for measuring intervals.
    virtual MonotonicTime monotonicNow() const = 0;
};

// std::chrono::system_clock and steady_clock.
class SystemClock final : public Clock {
  public:
    WallTime now() const override;
    MonotonicTime monotonicNow() const override;
};

// The process-wide current clock (a SystemClock unless one is installed).
Clock& currentClock();

// Makes `clock` the current clock and returns the one it replaces; null puts the system clock
// back. The installed clock must outlive its installation (ScopedTimeOverride keeps that order).
Clock* installClock(Clock* clock) noexcept;

// The current wall time in whole microseconds since the epoch (the unit of stamps and dates).
std::int64_t wallMicrosecondsNow();

}  // namespace vostrel
