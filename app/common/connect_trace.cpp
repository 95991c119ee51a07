/*
 * Logs the milliseconds since the latest start(), read from the monotonic clock so wall-clock
 * changes do not distort them.
 */
#include "app/common/connect_trace.h"

#include <chrono>
#include <string>

namespace vostrel {

void ConnectTrace::start() {
    startedAt_ = clock_.monotonicNow();
    if (log_) {
        log_("[trace] connect tap");
    }
}

void ConnectTrace::mark(std::string_view label) {
    if (!startedAt_ || !log_) {
        return;
    }
    // Whole milliseconds, rounded down: 1.9 ms is logged as +1ms.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonicNow() - *startedAt_);
    log_("[trace] " + std::string(label) + " +" + std::to_string(elapsed.count()) + "ms");
}

}  // namespace vostrel
