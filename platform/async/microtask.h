#pragma once
// The microtask queue: the one place from which waiting coroutines and completion callbacks are
// resumed. Completing a future only enqueues its waiters here; they run later, in FIFO order,
// when the queue is drained. One GSource on the default GLib main context drains the queue before
// any other source of the loop is dispatched (it has the highest priority and a drain runs until
// the queue is empty, including microtasks queued by microtasks).
//
// Threading: the queue belongs to the main thread (the thread that runs the default main
// context). Other threads never post here; they hand results over with g_main_context_invoke
// (see worker.h).

#include <coroutine>
#include <cstddef>
#include <functional>

namespace vostrel::async {

// Enqueues the resumption of a suspended coroutine.
void postMicrotask(std::coroutine_handle<> handle);
// Enqueues a callback. Exceptions escaping it go to the uncaught-error handler (see future.h).
void postMicrotask(std::function<void()> task);

// Runs queued microtasks (and those they queue) until the queue is empty. Returns how many ran.
// The GSource calls this; tests and the test loop (test_loop.h) may call it directly.
std::size_t drainMicrotasks();

// Number of microtasks waiting.
std::size_t pendingMicrotasks() noexcept;

// GLib priority of the draining source (higher than G_PRIORITY_HIGH).
inline constexpr int kMicrotaskPriority = -200;

}  // namespace vostrel::async
