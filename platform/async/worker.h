#pragma once
// Background workers: run a callable on a short-lived worker thread and get its one result back on
// the main thread as a Future.
//
// The callable and its arguments are copied (decayed) before the thread starts, so the worker
// shares nothing with the caller, and the arguments are then moved into the call; the worker must
// not touch main-thread objects. Its value or exception is handed back through a source attached to
// the default GLib main context (postToMainContext) and completes the future there, never on the
// worker; the waiters then resume from the microtask queue, drained right after. The main loop must
// be running (or be driven with runUntil() in tests) for the result to arrive.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/async/future.h"
#include "platform/async/microtask.h"

namespace vostrel::async {

// Workers started and not yet finished (their results may still be on the way to the main
// context); the test loop waits for them before it calls the loop idle.
std::size_t workersInFlight();

namespace detail {
// Starts a detached thread running `body`.
void startWorker(std::function<void()> body);
}  // namespace detail

template <class F, class... Args>
auto runInBackground(F fn, Args... args) -> Future<std::invoke_result_t<F&, Args&&...>> {
    using R = std::invoke_result_t<F&, Args&&...>;
    auto state = std::make_shared<detail::State<R>>();
    Future<R> future(state);
    auto holder = std::make_shared<std::shared_ptr<detail::State<R>>>(std::move(state));
    detail::startWorker([holder, fn = std::move(fn),
                         input = std::make_tuple(std::move(args)...)]() mutable {
        std::exception_ptr error;
        using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
        std::shared_ptr<std::optional<Stored>> value = std::make_shared<std::optional<Stored>>();
        try {
            if constexpr (std::is_void_v<R>) {
                std::apply(fn, std::move(input));
                value->emplace(true);
            } else {
                value->emplace(std::apply(fn, std::move(input)));
            }
        } catch (...) {
            error = std::current_exception();
        }
        // The state is only ever touched on the main thread: the holder carries it there.
        postToMainContext([holder, value, error] {
            auto target = std::move(*holder);
            if (error) {
                target->setError(error);
            } else if constexpr (std::is_void_v<R>) {
                target->setValue();
            } else {
                target->setValue(std::move(**value));
            }
        });
    });
    return future;
}

}  // namespace vostrel::async
