#include "platform/async/microtask.h"

#include <glib.h>

#include <deque>
#include <exception>
#include <utility>

#include "platform/async/future.h"

namespace vostrel::async {

namespace {

struct Microtask {
    std::coroutine_handle<> handle;
    std::function<void()> task;
};

struct Queue {
    std::deque<Microtask> items;
    GSource* source = nullptr;
};

// Never destroyed: completers dropped during static destruction may still post.
Queue& queue() {
    static Queue* q = new Queue();
    return *q;
}

gboolean prepareSource(GSource*, gint* timeout) {
    *timeout = -1;
    return !queue().items.empty();
}

gboolean checkSource(GSource*) {
    return !queue().items.empty();
}

gboolean dispatchSource(GSource*, GSourceFunc, gpointer) {
    drainMicrotasks();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs sourceFuncs = {prepareSource, checkSource, dispatchSource, nullptr, nullptr, nullptr};

void ensureSource(Queue& q) {
    if (q.source != nullptr) {
        return;
    }
    q.source = g_source_new(&sourceFuncs, sizeof(GSource));
    g_source_set_priority(q.source, kMicrotaskPriority);
    g_source_set_name(q.source, "vostrel-microtasks");
    g_source_attach(q.source, nullptr);
}

void wakeIfNeeded(Queue& q) {
    ensureSource(q);
    // Posting happens on the main thread while it runs, so the context is not blocked in poll;
    // the source's prepare() sees the queue at the next iteration.
}

}  // namespace

void postMicrotask(std::coroutine_handle<> handle) {
    auto& q = queue();
    wakeIfNeeded(q);
    q.items.push_back(Microtask{handle, {}});
}

void postMicrotask(std::function<void()> task) {
    auto& q = queue();
    wakeIfNeeded(q);
    q.items.push_back(Microtask{{}, std::move(task)});
}

std::size_t drainMicrotasks() {
    auto& q = queue();
    std::size_t ran = 0;
    while (!q.items.empty()) {
        Microtask item = std::move(q.items.front());
        q.items.pop_front();
        ++ran;
        if (item.handle) {
            // A coroutine body catches its own exceptions (unhandled_exception), so resume()
            // does not throw.
            item.handle.resume();
        } else {
            try {
                item.task();
            } catch (...) {
                reportUncaughtError(std::current_exception());
            }
        }
    }
    return ran;
}

std::size_t pendingMicrotasks() noexcept {
    return queue().items.size();
}

}  // namespace vostrel::async
