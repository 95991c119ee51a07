#pragma once
// The test mode of the loop: drive the microtask queue, the GLib default main context and a
// virtual clock by hand, in the manner of a manual event loop's step(). Used by tests of every
// layer; the product never calls it.
//
// Threading: main thread only.

#include <chrono>

#include "platform/async/clock.h"
#include "platform/async/errors.h"
#include "platform/async/future.h"

namespace vostrel::async {

// Drains the microtask queue, the ready sources of the default main context and the callbacks of
// the current virtual clock that are due now, over and over until none of them has anything left
// to do, including results of background workers still on their way (it blocks only for those).
// Returns the number of rounds that did something.
std::size_t runUntilIdle();

// Keeps running the default main context (blocking on real I/O between rounds) until `done()` is
// true. `safety` is a real-time guard against a test that would otherwise hang: when it runs out
// an AsyncError(Timeout) is thrown. It is a guard, not a measurement.
void runUntil(const std::function<bool()>& done, Duration safety = std::chrono::seconds(20));

template <class T>
void runUntilCompleted(const Future<T>& future, Duration safety = std::chrono::seconds(20)) {
    runUntil([&future] { return future.isCompleted(); }, safety);
}

// A virtual clock installed as the current clock and scheduler for the lifetime of the object.
class TestLoop {
  public:
    TestLoop();
    explicit TestLoop(WallTime wallStart);
    TestLoop(const TestLoop&) = delete;
    TestLoop& operator=(const TestLoop&) = delete;
    ~TestLoop();

    VirtualClock& clock() noexcept { return clock_; }
    // Advances virtual time, running what falls due on the way; ends drained.
    void advance(Duration by) { clock_.advance(by); }
    void runUntilIdle() { async::runUntilIdle(); }

  private:
    VirtualClock clock_;
    ScopedTimeOverride override_;
};

}  // namespace vostrel::async
