#pragma once
// Runs the GLib main loop of a GTK test until a condition holds, with a generous deadline so a
// fault fails the test instead of hanging it. The deadline is a safety net, not a timing
// assumption: every wait ends as soon as its condition holds.

#include <glib.h>

#include <chrono>
#include <functional>

namespace vostrel::engine::testing {

inline bool runLoopUntil(const std::function<bool()>& done,
                         std::chrono::seconds limit = std::chrono::seconds(20)) {
    bool expired = false;
    const guint timeout = g_timeout_add_seconds(
        static_cast<guint>(limit.count()),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!expired) {
        g_source_remove(timeout);
    }
    return done();
}

}  // namespace vostrel::engine::testing
