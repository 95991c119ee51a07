#pragma once
// Combinators over futures: withTimeout, race, firstOf, all, and SerialQueue.
//
// None of them cancels the work it watches: a future that loses a race or outlives its time-out
// runs on, and its late result (value or error) is dropped silently. Results are always delivered
// from the microtask queue, even when an input is already completed.
//
// Threading: main thread only.

#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/errors.h"
#include "platform/async/future.h"

namespace vostrel::async {

namespace detail {

template <class T>
struct IsFuture : std::false_type {};
template <class T>
struct IsFuture<Future<T>> : std::true_type {};

// Passes the outcome of a completed `source` on to `target` unless `target` is already
// completed. The value moves when `source` was the last holder of its state, else it is copied.
template <class T>
void settle(State<T>& target, Future<T> source) {
    if (target.isCompleted()) {
        return;
    }
    if (source.hasError()) {
        target.setError(source.error());
    } else if constexpr (std::is_void_v<T>) {
        target.setValue();
    } else {
        target.setValue(std::move(source).takeValue());
    }
}

// Completes `target` from whatever `produce` returns or throws (a value, void or a Future).
template <class T, class F>
void settleFromCall(const std::shared_ptr<State<T>>& target, F& produce) {
    using R = std::invoke_result_t<F&>;
    try {
        if constexpr (IsFuture<R>::value) {
            static_assert(std::is_same_v<R, Future<T>>, "the callback must return Future<T>");
            Future<T> next = produce();
            next.onComplete([target, next]() mutable { settle(*target, std::move(next)); });
        } else if constexpr (std::is_void_v<T>) {
            produce();
            if (!target->isCompleted()) {
                target->setValue();
            }
        } else {
            T value = produce();
            if (!target->isCompleted()) {
                target->setValue(std::move(value));
            }
        }
    } catch (...) {
        if (!target->isCompleted()) {
            target->setError(std::current_exception());
        }
    }
}

}  // namespace detail

// The default message of a TimeoutError raised by withTimeout().
inline constexpr const char* kTimeoutMessage = "Future not completed";

// The first of: `future`'s value, its error, or the time-out after `limit` on the current
// scheduler. On time-out `onTimeout()` decides the result: it may return a T (nothing for void),
// return a Future<T> that is then followed, or throw. From the time-out on, the original's late
// outcome is dropped, also while a Future returned by `onTimeout` is still pending. An abandoned
// `future` (a completer dropped or abandoned) counts as never completing: the time-out decides.
// An empty `future` throws AsyncError(EmptyFuture) at once, before anything is scheduled.
template <class T, class F>
requires std::invocable<F&> Future<T> withTimeout(Future<T> future, Duration limit, F onTimeout) {
    if (!future.valid()) {
        std::rethrow_exception(detail::emptyFutureError());
    }
    auto result = std::make_shared<detail::State<T>>();
    auto timedOut = std::make_shared<bool>(false);
    Scheduler* scheduler = &currentScheduler();
    std::weak_ptr<const void> schedulerAlive = scheduler->liveness();
    TimerId timer = scheduler->scheduleAfter(
        limit, [result, timedOut, onTimeout = std::move(onTimeout)]() mutable {
            if (!result->isCompleted()) {
                *timedOut = true;
                detail::settleFromCall(result, onTimeout);
            }
        });
    future.onComplete([result, timedOut, future, scheduler, schedulerAlive, timer]() mutable {
        if (*timedOut || result->isCompleted() ||
            isAsyncError(future.error(), AsyncErrorKind::Abandoned)) {
            return;  // too late, or never: dropped on purpose
        }
        if (!schedulerAlive.expired()) {
            scheduler->cancel(timer);
        }
        // Usually the last holder of the watched state: its value moves on.
        detail::settle(*result, std::move(future));
    });
    return Future<T>(std::move(result));
}

// As above; on time-out fails with TimeoutError(message, limit).
template <class T>
Future<T> withTimeout(Future<T> future, Duration limit, std::string message = kTimeoutMessage) {
    return withTimeout(std::move(future), limit, [message, limit]() -> Future<T> {
        return Future<T>::failed(TimeoutError(message, limit));
    });
}

// The first of `futures` to complete, with its value or its error. An empty list fails with
// AsyncError(InvalidArgument).
template <class T>
Future<T> race(std::vector<Future<T>> futures) {
    if (futures.empty()) {
        return Future<T>::failed(AsyncError(AsyncErrorKind::InvalidArgument, "race() of nothing"));
    }
    auto result = std::make_shared<detail::State<T>>();
    for (const auto& future : futures) {
        future.onComplete([result, future] { detail::settle(*result, future); });
    }
    return Future<T>(std::move(result));
}

// The first value among `futures`; errors are skipped unless every future fails, and then the
// last error is the result. An empty list fails with AsyncError(InvalidArgument).
template <class T>
Future<T> firstOf(std::vector<Future<T>> futures) {
    if (futures.empty()) {
        return Future<T>::failed(
            AsyncError(AsyncErrorKind::InvalidArgument, "firstOf() of nothing"));
    }
    auto result = std::make_shared<detail::State<T>>();
    auto remaining = std::make_shared<std::size_t>(futures.size());
    for (const auto& future : futures) {
        future.onComplete([result, remaining, future] {
            --*remaining;
            if (future.hasValue() || *remaining == 0) {
                detail::settle(*result, future);
            }
        });
    }
    return Future<T>(std::move(result));
}

// Every value, in the order of `futures`, once all have completed. When any failed, the result is
// the error that came first (still only after all have completed, so no work is left behind
// unobserved).
template <class T>
requires(!std::is_void_v<T>) Future<std::vector<T>> all(std::vector<Future<T>> futures) {
    if (futures.empty()) {
        return Future<std::vector<T>>::ready(std::vector<T>{});
    }
    auto result = std::make_shared<detail::State<std::vector<T>>>();
    auto remaining = std::make_shared<std::size_t>(futures.size());
    auto firstError = std::make_shared<std::exception_ptr>();
    auto inputs = std::make_shared<std::vector<Future<T>>>(futures);
    for (const auto& future : futures) {
        future.onComplete([result, remaining, firstError, inputs, future] {
            if (future.hasError() && !*firstError) {
                *firstError = future.error();
            }
            if (--*remaining > 0) {
                return;
            }
            if (*firstError) {
                result->setError(*firstError);
                return;
            }
            std::vector<T> values;
            values.reserve(inputs->size());
            for (const auto& input : *inputs) {
                values.push_back(input.value());
            }
            result->setValue(std::move(values));
        });
    }
    return Future<std::vector<T>>(std::move(result));
}

// Completes once every future has completed; fails with the error that came first.
Future<void> all(std::vector<Future<void>> futures);

// Runs tasks one after another in the order they were added. A task is a callable returning
// Future<R>; it starts (from the microtask queue) only after the previous task has completed.
// Each caller gets its own task's outcome: a failing task (one that throws, fails, or returns an
// empty Future, which fails with AsyncError(EmptyFuture)) fails only its own caller and the next
// task still runs. Destroying the queue does not stop tasks already added.
class SerialQueue {
  public:
    SerialQueue() : impl_(std::make_shared<Impl>()) {}
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    template <class F>
    requires detail::IsFuture<std::invoke_result_t<F&>>::value std::invoke_result_t<F&> run(
        F task) {
        using FutureR = std::invoke_result_t<F&>;
        using R = typename FutureR::value_type;
        auto result = std::make_shared<detail::State<R>>();
        auto done = std::make_shared<detail::State<void>>();
        auto impl = impl_;
        ++impl->pending;
        Future<void> previous = impl->tail;
        impl->tail = Future<void>(done);
        previous.onComplete([task = std::move(task), result, done, impl]() mutable {
            auto finish = [result, done, impl](const FutureR& outcome) {
                detail::settle(*result, outcome);
                --impl->pending;
                done->setValue();
            };
            FutureR outcome;
            try {
                outcome = task();
            } catch (...) {
                outcome = FutureR::failed(std::current_exception());
            }
            if (!outcome.valid()) {
                outcome = FutureR::failed(AsyncError(AsyncErrorKind::EmptyFuture,
                                                     "SerialQueue task returned an empty Future"));
            }
            outcome.onComplete([finish, outcome] { finish(outcome); });
        });
        return FutureR(std::move(result));
    }

    // Tasks added and not yet completed (the running one included).
    std::size_t pending() const noexcept { return impl_->pending; }

  private:
    struct Impl {
        Future<void> tail = Future<void>::ready();
        std::size_t pending = 0;
    };
    std::shared_ptr<Impl> impl_;
};

}  // namespace vostrel::async
