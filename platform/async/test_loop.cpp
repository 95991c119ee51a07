#include "platform/async/test_loop.h"

#include <glib.h>

#include <string>

#include "platform/async/microtask.h"
#include "platform/async/worker.h"

namespace vostrel::async {

std::size_t runUntilIdle() {
    // A source that is ready on every iteration would keep this going for ever; such a loop is a
    // fault of the code under test, reported rather than hung on.
    constexpr std::size_t kMaxRounds = 1'000'000;
    std::size_t rounds = 0;
    for (;;) {
        bool busy = drainMicrotasks() > 0;
        while (g_main_context_iteration(nullptr, FALSE)) {
            busy = true;
            if (++rounds > kMaxRounds) {
                throw AsyncError(AsyncErrorKind::Timeout, "runUntilIdle(): the loop never idles");
            }
        }
        if (VirtualClock* clock = currentVirtualClock()) {
            busy = clock->runDue() > 0 || busy;
        }
        if (!busy) {
            // A worker's result counts as pending work: wait for it to reach the loop.
            if (workersInFlight() == 0 && g_main_context_pending(nullptr) == FALSE) {
                return rounds;
            }
            g_main_context_iteration(nullptr, TRUE);
        }
        if (++rounds > kMaxRounds) {
            throw AsyncError(AsyncErrorKind::Timeout, "runUntilIdle(): the loop never idles");
        }
    }
}

void runUntil(const std::function<bool()>& done, Duration safety) {
    bool expired = false;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(safety).count();
    GSource* guard = g_timeout_source_new(static_cast<guint>(ms));
    g_source_set_callback(
        guard,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(guard, nullptr);
    struct Cleanup {
        GSource* source;
        ~Cleanup() {
            g_source_destroy(source);
            g_source_unref(source);
        }
    } cleanup{guard};

    runUntilIdle();
    while (!done()) {
        if (expired) {
            throw AsyncError(AsyncErrorKind::Timeout,
                             "runUntil(): condition not met within " + std::to_string(ms) + "ms");
        }
        g_main_context_iteration(nullptr, TRUE);
        runUntilIdle();
    }
}

TestLoop::TestLoop() : override_(clock_) {}

TestLoop::TestLoop(WallTime wallStart) : clock_(wallStart), override_(clock_) {}

TestLoop::~TestLoop() {
    // Work still waiting on virtual timers is released (abandoned) and unwound while this clock is
    // still current, so nothing of this test resumes inside the next one.
    try {
        runUntilIdle();
        clock_.cancelAll();
        runUntilIdle();
    } catch (...) {
    }
}

}  // namespace vostrel::async
