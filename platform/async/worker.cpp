#include "platform/async/worker.h"

#include <glib.h>

#include <atomic>

namespace vostrel::async {

namespace {
std::atomic<std::size_t> inFlight{0};
}  // namespace

std::size_t workersInFlight() {
    return inFlight.load();
}

namespace detail {

void startWorker(std::function<void()> body) {
    ++inFlight;
    // The body posts its result before the count drops, so a count of 0 means every result is
    // already queued on the main context.
    std::thread([body = std::move(body)]() mutable {
        body();
        body = nullptr;
        --inFlight;
        // A loop waiting for the count to drop (the test loop) looks again.
        g_main_context_wakeup(nullptr);
    }).detach();
}

}  // namespace detail

}  // namespace vostrel::async
