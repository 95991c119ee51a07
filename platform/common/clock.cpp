/*
 * Time reads go through one process-wide pointer, which starts at a built-in system clock and is
 * swapped by installClock.
 */
#include "platform/common/clock.h"

namespace vostrel {

WallTime SystemClock::now() const {
    return std::chrono::system_clock::now();
}

MonotonicTime SystemClock::monotonicNow() const {
    return std::chrono::steady_clock::now();
}

namespace {

struct CurrentClock {
    SystemClock system;
    Clock* clock = &system;
};

// Never destroyed: stamps may be taken during static destruction.
CurrentClock& current() {
    static CurrentClock* c = new CurrentClock();
    return *c;
}

}  // namespace

Clock& currentClock() {
    return *current().clock;
}

Clock* installClock(Clock* clock) noexcept {
    CurrentClock& c = current();
    Clock* previous = c.clock;
    // Null selects the built-in clock, so the pointer stays non-null and currentClock can
    // dereference it unchecked.
    c.clock = clock != nullptr ? clock : &c.system;
    return previous;
}

std::int64_t wallMicrosecondsNow() {
    // The cast truncates toward zero: 1.9 microseconds gives 1.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               currentClock().now().time_since_epoch())
        .count();
}

}  // namespace vostrel
