#pragma once
// CPU time of the benchmark process while its main loop runs, for the idle-cost figures. The
// kernel's user and system time of the process (the same counters /proc/self/stat shows).
#include <glib.h>
#include <sys/resource.h>

#include <chrono>

namespace vostrel::bench {

inline double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the default main loop for `span`.
inline void runLoopFor(std::chrono::milliseconds span) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(
        static_cast<guint>(span.count()),
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

// The process's CPU seconds spent while the main loop runs for `span`.
inline double cpuSecondsOver(std::chrono::milliseconds span) {
    const double before = processCpuSeconds();
    runLoopFor(span);
    return processCpuSeconds() - before;
}

}  // namespace vostrel::bench
