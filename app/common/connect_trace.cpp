#include "app/common/connect_trace.h"

#include <chrono>
#include <optional>
#include <string>

#include "app/common/print.h"
#include "platform/async/clock.h"

namespace vostrel {

namespace {

// Never cleared: a mark always measures from the latest tap.
std::optional<async::MonotonicTime>& startedAt() {
    static std::optional<async::MonotonicTime> value;
    return value;
}

}  // namespace

void ConnectTrace::start() {
    startedAt() = async::currentClock().monotonicNow();
    commonPrint().log("[trace] connect tap");
}

void ConnectTrace::mark(std::string_view label) {
    const auto& started = startedAt();
    if (!started) {
        return;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        async::currentClock().monotonicNow() - *started);
    commonPrint().log("[trace] " + std::string(label) + " +" + std::to_string(elapsed.count()) +
                      "ms");
}

}  // namespace vostrel
