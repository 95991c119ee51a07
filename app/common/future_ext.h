#pragma once
// Time-outs for pending results, over platform/async.
//
// None of these cancels the awaited work; a result that arrives after the time-out is dropped.
// Timers come from the current async scheduler. Threading: main thread only.

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "app/common/common_error.h"
#include "platform/async/clock.h"
#include "platform/async/combinators.h"
#include "platform/async/future.h"

namespace vostrel {

namespace CompleterExt {

inline constexpr std::chrono::seconds kSafeFutureTimeout{30};
// How long after the time-out the clean-up callback runs.
inline constexpr std::chrono::milliseconds kSafeFutureCleanupDelay{300};

// The completer's future limited to `timeout`; on time-out `onTimeout()` gives the result (a T, or
// a Future<T>; it may throw). A timer of timeout + 300 ms calls `onLast` whatever happened: it is
// never cancelled, so the clean-up also runs when the completer completed in time.
template <class T, class OnTimeout>
async::Future<T> safeFuture(const async::Completer<T>& completer, async::Duration timeout,
                            std::function<void()> onLast, OnTimeout onTimeout) {
    if (onLast) {
        (void)async::currentScheduler().scheduleAfter(timeout + kSafeFutureCleanupDelay,
                                                      std::move(onLast));
    }
    return async::withTimeout(completer.future(), timeout, std::move(onTimeout));
}

// As above; on time-out the result fails with async::TimeoutError.
template <class T>
async::Future<T> safeFuture(const async::Completer<T>& completer,
                            async::Duration timeout = kSafeFutureTimeout,
                            std::function<void()> onLast = {}) {
    if (onLast) {
        (void)async::currentScheduler().scheduleAfter(timeout + kSafeFutureCleanupDelay,
                                                      std::move(onLast));
    }
    return async::withTimeout(completer.future(), timeout);
}

}  // namespace CompleterExt

namespace FutureExt {

inline constexpr std::chrono::seconds kGuardTimeout{10};

// `future`'s result when it arrives within `timeout`, otherwise what `onTimeout()` gives (a T or a
// Future<T>, which is then followed).
template <class T, class OnTimeout>
async::Future<T> withTimeout(async::Future<T> future, async::Duration timeout,
                             OnTimeout onTimeout) {
    return async::withTimeout(std::move(future), timeout, std::move(onTimeout));
}

// Waits at most 10 seconds. On time-out calls `onTimeout` (its own failure is ignored) and fails
// with CommonError(guardTimedOut, message); other failures pass through unchanged.
template <class T>
async::Future<T> guardWithTimeout(async::Future<T> future, std::string message,
                                  std::function<void()> onTimeout) {
    return async::withTimeout(
        std::move(future), kGuardTimeout, [message, onTimeout]() -> async::Future<T> {
            if (onTimeout) {
                try {
                    onTimeout();
                } catch (...) {
                    // The time-out is what the caller hears about.
                }
            }
            return async::Future<T>::failed(CommonError(CommonErrorKind::guardTimedOut, message));
        });
}

}  // namespace FutureExt

}  // namespace vostrel
