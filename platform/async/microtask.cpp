#include "platform/async/microtask.h"

#include <glib.h>

#include <deque>
#include <exception>
#include <memory>
#include <thread>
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
    std::thread::id owner = std::this_thread::get_id();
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

// Posting happens on the main thread while it runs, so the context is not blocked in poll; the
// source's prepare() sees the queue at the next iteration. A post from another thread is a
// mistake of the caller; rather than corrupt the queue it is carried over to the main context.
bool onOwnerThread(const Queue& q) {
    return std::this_thread::get_id() == q.owner;
}

void post(Microtask item) {
    auto& q = queue();
    if (!onOwnerThread(q)) {
        g_warning("vostrel: microtask posted from a worker thread; moved to the main context");
        auto moved = std::make_shared<Microtask>(std::move(item));
        postToMainContext([moved] { post(std::move(*moved)); });
        return;
    }
    ensureSource(q);
    q.items.push_back(std::move(item));
}

}  // namespace

void postMicrotask(std::coroutine_handle<> handle) {
    post(Microtask{handle, {}});
}

void postMicrotask(std::function<void()> task) {
    post(Microtask{{}, std::move(task)});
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

void runLoopCallback(const std::function<void()>& callback) noexcept {
    try {
        callback();
    } catch (...) {
        reportUncaughtError(std::current_exception());
    }
    drainMicrotasks();
}

void postToMainContext(std::function<void()> task) {
    // An idle source attached to the main context, never g_main_context_invoke: that one runs the
    // task at once on the calling thread whenever it can acquire the context, which a worker can
    // whenever the main thread is not inside an iteration.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_name(source, "vostrel-main-context-task");
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            runLoopCallback(*static_cast<std::function<void()>*>(data));
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace vostrel::async
