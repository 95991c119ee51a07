#pragma once
// Timers that collapse bursts of calls, and a bounded retry.
//
// Debouncer and Throttler are keyed by FunctionTag; the application environment holds the one
// instance of each that the client's callers share. KeyedDebouncer is keyed by any ordered key and
// owned by whoever needs it. Arguments a function needs are bound by the caller (capture them in
// the callable). Timers come from the current async scheduler at the moment of the call, so tests
// drive them with a virtual clock; an instance must not outlive the scheduler its pending timers
// were made on. Destroying an instance cancels its pending timers.
//
// Threading: main thread only.

#include <chrono>
#include <functional>
#include <map>
#include <type_traits>
#include <utility>

#include "app/common/common_error.h"
#include "app/enum/enum.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"

namespace vostrel {

inline constexpr std::chrono::milliseconds kDefaultDebounceDuration{600};

// A map of one-shot timers keyed by Key; firing removes the key's entry before the function runs.
template <class Key>
class KeyedTimers {
  public:
    KeyedTimers() = default;
    KeyedTimers(const KeyedTimers&) = delete;
    KeyedTimers& operator=(const KeyedTimers&) = delete;

    // True while the key's timer is still to fire.
    bool isPending(const Key& key) const {
        auto it = timers_.find(key);
        return it != timers_.end() && it->second.isActive();
    }
    void cancel(const Key& key) { timers_.erase(key); }

  protected:
    void start(const Key& key, async::Duration duration, std::function<void()> function) {
        timers_.erase(key);
        timers_.emplace(key, async::Timer::oneShot(duration, [this, key, function] {
                            auto run = function;
                            timers_.erase(key);  // the entry goes before the function runs
                            if (run) {
                                run();
                            }
                        }));
    }

  private:
    std::map<Key, async::Timer> timers_;
};

// Only the last call of a burst runs: `duration` after that call.
template <class Key>
class BasicDebouncer : public KeyedTimers<Key> {
  public:
    // Cancels the key's pending timer and starts a new one that calls `function` when it fires.
    void call(const Key& key, std::function<void()> function,
              async::Duration duration = kDefaultDebounceDuration) {
        this->start(key, duration, std::move(function));
    }
};

using Debouncer = BasicDebouncer<FunctionTag>;

// Any key with operator<; held by the application controller.
template <class Key>
using KeyedDebouncer = BasicDebouncer<Key>;

// The first call of a window starts it; the function runs at the end of the window; calls inside
// the window are ignored.
class Throttler : public KeyedTimers<FunctionTag> {
  public:
    // True when the call was ignored (a window is open for the tag); false when it opened one.
    bool call(FunctionTag tag, std::function<void()> function,
              async::Duration duration = kDefaultDebounceDuration) {
        if (isPending(tag)) {
            return true;
        }
        start(tag, duration, std::move(function));
        return false;
    }
};

inline constexpr int kMaxRetryAttempts = 3;

namespace detail {
template <class T>
async::Future<T> retryLoop(std::function<async::Future<T>()> task,
                           std::function<bool(const T&)> retryIf) {
    for (int attempt = 0; attempt < kMaxRetryAttempts; ++attempt) {
        async::Future<T> pending = task();
        T result = co_await pending;
        if (!retryIf(result)) {
            co_return result;
        }
    }
    throw CommonError(CommonErrorKind::retryExhausted, "unknown error");
}
}  // namespace detail

// Runs `task` until `retryIf` of its result is false, at most three times; the third result that
// still asks for a retry fails with CommonError(retryExhausted, "unknown error"). An error of the
// task ends the retry at once and passes to the caller.
template <class Task, class RetryIf>
auto retry(Task task, RetryIf retryIf) -> std::invoke_result_t<Task&> {
    using FutureT = std::invoke_result_t<Task&>;
    using T = typename FutureT::value_type;
    return detail::retryLoop<T>(std::function<FutureT()>(std::move(task)),
                                std::function<bool(const T&)>(std::move(retryIf)));
}

}  // namespace vostrel
