#pragma once
// The microtask queue: the one place from which waiting coroutines and completion callbacks are
// resumed. Completing a future only enqueues its waiters here; they run later, in FIFO order,
// when the queue is drained. A drain runs until the queue is empty, including microtasks queued
// by microtasks.
//
// The queue is drained after every callback the loop runs on behalf of this layer (timers, I/O
// completions, worker results; see runLoopCallback), so the waiters released by one callback have
// run before the loop's next callback, even within one iteration. What is queued outside such a
// callback (a GTK signal handler completing a completer) is drained by one GSource on the default
// GLib main context, which has the highest priority and so runs before any other source of the
// next iteration.
//
// Threading: the queue belongs to the main thread (the thread that runs the default main
// context). Other threads never post here; they hand results over with postToMainContext().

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

// Runs one callback of the loop and then drains the microtask queue. Every callback the loop runs
// for this layer goes through here. An exception escaping `callback` goes to the uncaught-error
// handler.
void runLoopCallback(const std::function<void()>& callback) noexcept;

// Runs `task` on the main thread, through runLoopCallback, from a source attached to the default
// main context. Callable from any thread; never runs `task` before returning, whatever thread
// calls it and whether or not the main thread is iterating.
void postToMainContext(std::function<void()> task);

// GLib priority of the draining source (higher than G_PRIORITY_HIGH).
inline constexpr int kMicrotaskPriority = -200;

}  // namespace vostrel::async
