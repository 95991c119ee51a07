#pragma once
// Future<T>, Completer<T> and spawn(): one-shot results shared by any number of waiters.
//
// A Future is a handle on shared state that is pending, holds a value or holds an exception.
// Copies share the state. Any number of coroutines may `co_await` it, before or after it
// completes; each gets a copy of the value or the stored exception rethrown. A waiter that awaits
// its future as an rvalue (`co_await std::move(f)`, or a temporary) and is then the state's last
// holder takes the value instead of a copy: nobody else can read it any more, and a large value
// (a whole configuration) is not copied at each step of a chain. Awaiting a completed
// future does not suspend. Waiters are never resumed inside the call that completes the state:
// they are queued on the microtask queue (microtask.h) and resumed from there in FIFO order.
//
// A function returning Future<T> may be a coroutine. It starts eagerly and runs synchronously up
// to its first real suspension. While it runs, its frame keeps its shared state alive and it frees
// itself when it finishes, so it runs to the end whether or not anybody still holds the Future.
//
// Completer<T> is the producer side for results that come from callbacks: complete() or
// completeError() once; abandon() releases the waiters with an AsyncError of kind Abandoned,
// which waiting code treats as "never happens". Dropping the last copy of a Completer that is
// still pending abandons it, so no waiter is left suspended forever by a forgotten completer.
//
// spawn(future) marks fire-and-forget work: its exception, if any, goes to the one process-wide
// uncaught-error handler (the default one prints "[uncaught] <what>" to stderr). No failure
// disappears silently: a failed state whose error nobody looked at (by awaiting it, reading
// value(), error() or hasError(), or following it with onComplete or spawn) hands its error to
// the same handler when its last holder lets go of it. Abandonment is never reported.
//
// g++ 12 rules for code using this header: `co_await` into a local first (`auto v = co_await f;`),
// never inside braces or a braced initialiser; never make a capturing lambda a coroutine; pass
// coroutine parameters by value.
//
// Threading: futures, completers and their waiters belong to the main thread.

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/async/errors.h"
#include "platform/async/microtask.h"

namespace vostrel::async {

template <class T>
class Future;
template <class T>
class Completer;

namespace detail {

// Pending / value / exception, plus the list of those waiting for the transition.
class StateBase {
  public:
    StateBase() = default;
    StateBase(const StateBase&) = delete;
    StateBase& operator=(const StateBase&) = delete;

    bool isCompleted() const noexcept { return status_ != Status::Pending; }
    bool hasValue() const noexcept { return status_ == Status::Value; }
    // Asking whether it failed, and being told so, counts as looking at the error.
    bool hasError() const noexcept {
        observed_ = observed_ || status_ == Status::Error;
        return status_ == Status::Error;
    }
    // The stored exception, or null while pending or when a value is held.
    std::exception_ptr error() const noexcept {
        observed_ = observed_ || status_ == Status::Error;
        return error_;
    }

    // Resumes `handle` from the microtask queue once completed. Must only be called while pending.
    void addWaiter(std::coroutine_handle<> handle);
    // Runs `callback` from the microtask queue once completed (at the next drain when already so).
    void addCallback(std::function<void()> callback);
    // Throws AsyncError(AlreadyCompleted) when completed.
    void setError(std::exception_ptr error);

  protected:
    // Reports an error that nobody looked at (see the top of this header).
    ~StateBase() {
        if (status_ == Status::Error && !observed_) {
            reportUnobserved();
        }
    }
    enum class Status : unsigned char { Pending, Value, Error };
    void throwIfCompleted() const;
    // Throws NotReady while pending, rethrows the stored exception when failed.
    void checkReadable() const;
    // Marks the state completed and queues every waiter on the microtask queue.
    void finish(Status status);
    void reportUnobserved() const noexcept;

    Status status_ = Status::Pending;
    std::exception_ptr error_;
    // Somebody awaited, read or followed the outcome, so a failure has found its reader.
    mutable bool observed_ = false;

  private:
    struct Waiter {
        std::coroutine_handle<> handle;
        std::function<void()> callback;
    };
    std::vector<Waiter> waiters_;
};

template <class T>
class State final : public StateBase {
  public:
    template <class U>
    void setValue(U&& value) {
        throwIfCompleted();
        value_.emplace(std::forward<U>(value));
        finish(Status::Value);
    }
    const T& get() const {
        checkReadable();
        return *value_;
    }
    // Moves the value out; only for the state's last holder (nobody can read it afterwards).
    T take() {
        checkReadable();
        return std::move(*value_);
    }

  private:
    std::optional<T> value_;
};

template <>
class State<void> final : public StateBase {
  public:
    void setValue() {
        throwIfCompleted();
        finish(Status::Value);
    }
    void get() const { checkReadable(); }
};

// A state already failed with EmptyFuture, used when a default-constructed Future is awaited.
std::exception_ptr emptyFutureError();
// Throws AsyncError(EmptyFuture). Declared noreturn so that the optimiser sees no use of the
// missing state after it.
[[noreturn]] void throwEmptyFuture();

template <class T>
class FutureAwaiter {
  public:
    explicit FutureAwaiter(std::shared_ptr<State<T>> state) noexcept : state_(std::move(state)) {}
    bool await_ready() const noexcept { return state_->isCompleted(); }
    bool await_suspend(std::coroutine_handle<> handle) {
        state_->addWaiter(handle);
        return true;
    }
    T await_resume() const {
        if constexpr (std::is_void_v<T>) {
            state_->get();
        } else {
            // Main thread only: no other holder can appear once this is the last one.
            if (state_.use_count() == 1) {
                return state_->take();
            }
            return state_->get();
        }
    }

  private:
    std::shared_ptr<State<T>> state_;
};

template <class T>
class PromiseBase {
  public:
    PromiseBase() : state_(std::make_shared<State<T>>()) {}
    Future<T> get_return_object() noexcept { return Future<T>(state_); }
    std::suspend_never initial_suspend() const noexcept { return {}; }
    std::suspend_never final_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { state_->setError(std::current_exception()); }

  protected:
    std::shared_ptr<State<T>> state_;
};

template <class T>
class FuturePromise : public PromiseBase<T> {
  public:
    void return_value(T value) { this->state_->setValue(std::move(value)); }
};

template <>
class FuturePromise<void> : public PromiseBase<void> {
  public:
    void return_void() { state_->setValue(); }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Future {
  public:
    using value_type = T;
    using promise_type = detail::FuturePromise<T>;

    // An empty future: valid() is false, awaiting it throws AsyncError(EmptyFuture).
    Future() = default;
    explicit Future(std::shared_ptr<detail::State<T>> state) noexcept : state_(std::move(state)) {}

    template <class U = T>
    requires(!std::is_void_v<U>) static Future ready(U value) {
        auto state = std::make_shared<detail::State<T>>();
        state->setValue(std::move(value));
        return Future(std::move(state));
    }
    static Future ready() requires std::is_void_v<T> {
        auto state = std::make_shared<detail::State<T>>();
        state->setValue();
        return Future(std::move(state));
    }
    static Future failed(std::exception_ptr error) {
        auto state = std::make_shared<detail::State<T>>();
        state->setError(std::move(error));
        return Future(std::move(state));
    }
    template <class E>
    requires std::is_base_of_v<std::exception, std::decay_t<E>>
    static Future failed(E&& error) {
        return failed(std::make_exception_ptr(std::forward<E>(error)));
    }

    bool valid() const noexcept { return state_ != nullptr; }
    bool isCompleted() const noexcept { return state_ && state_->isCompleted(); }
    bool hasValue() const noexcept { return state_ && state_->hasValue(); }
    bool hasError() const noexcept { return state_ && state_->hasError(); }

    // The value (a reference into the shared state, valid while a copy of this Future lives).
    // Throws AsyncError(NotReady) while pending, AsyncError(EmptyFuture) when empty, and
    // rethrows the stored exception when the work failed.
    decltype(auto) value() const {
        requireState();
        return state_->get();
    }
    // The value for a holder that lets go of this future: moved out when no other copy of it
    // shares the state, copied otherwise. Leaves this future empty. Same errors as value().
    T takeValue() && requires(!std::is_void_v<T>) {
        requireState();
        std::shared_ptr<detail::State<T>> state = std::move(state_);
        if (state.use_count() == 1) {
            return state->take();
        }
        return state->get();
    }
    // The stored exception; null while pending, when a value is held or when empty.
    std::exception_ptr error() const noexcept { return state_ ? state_->error() : nullptr; }

    // Runs `callback` from the microtask queue once this future completes (on the next drain when
    // it already has). The callback inspects the future itself.
    void onComplete(std::function<void()> callback) const {
        requireState();
        state_->addCallback(std::move(callback));
    }

    detail::FutureAwaiter<T> operator co_await() const& {
        if (!state_) {
            return detail::FutureAwaiter<T>(emptyState());
        }
        return detail::FutureAwaiter<T>(state_);
    }
    // Awaiting an rvalue hands the state to the waiter (see the top of this header).
    detail::FutureAwaiter<T> operator co_await() && {
        if (!state_) {
            return detail::FutureAwaiter<T>(emptyState());
        }
        return detail::FutureAwaiter<T>(std::move(state_));
    }

    // Two futures are the same when they share their state.
    friend bool operator==(const Future& a, const Future& b) noexcept {
        return a.state_ == b.state_;
    }

  private:
    void requireState() const {
        if (!state_) {
            detail::throwEmptyFuture();
        }
    }
    static std::shared_ptr<detail::State<T>> emptyState() {
        auto failed = std::make_shared<detail::State<T>>();
        failed->setError(detail::emptyFutureError());
        return failed;
    }
    std::shared_ptr<detail::State<T>> state_;
};

// The producer side of a Future. Copies share the same result; the last copy dropped while the
// result is still pending abandons it.
template <class T>
class Completer {
  public:
    Completer() : link_(std::make_shared<Link>()) {}

    Future<T> future() const { return Future<T>(link_->state); }
    // True once complete(), completeError(), completeWith() or abandon() was called.
    bool isCompleted() const noexcept { return link_->committed; }

    template <class U = T>
    requires(!std::is_void_v<U>) void complete(U value) {
        commit();
        link_->state->setValue(std::move(value));
    }
    void complete() requires std::is_void_v<T> {
        commit();
        link_->state->setValue();
    }
    void completeError(std::exception_ptr error) {
        commit();
        link_->state->setError(std::move(error));
    }
    template <class E>
    requires std::is_base_of_v<std::exception, std::decay_t<E>>
    void completeError(E&& error) {
        completeError(std::make_exception_ptr(std::forward<E>(error)));
    }
    // Completes with whatever `source` completes with. isCompleted() is true from now on.
    void completeWith(Future<T> source) {
        commit();
        auto state = link_->state;
        source.onComplete([state, source]() mutable {
            if (source.hasError()) {
                state->setError(source.error());
            } else if constexpr (std::is_void_v<T>) {
                state->setValue();
            } else {
                state->setValue(std::move(source).takeValue());
            }
        });
    }
    // Releases the waiters with AsyncError(Abandoned). Does nothing when already completed.
    void abandon() noexcept { link_->abandon(); }

  private:
    struct Link {
        std::shared_ptr<detail::State<T>> state = std::make_shared<detail::State<T>>();
        bool committed = false;
        Link() = default;
        Link(const Link&) = delete;
        Link& operator=(const Link&) = delete;
        ~Link() { abandon(); }
        void abandon() noexcept;
    };
    void commit() {
        if (link_->committed) {
            throw AsyncError(AsyncErrorKind::AlreadyCompleted, "Completer already completed");
        }
        link_->committed = true;
    }
    std::shared_ptr<Link> link_;
};

namespace detail {
std::exception_ptr abandonedError();
}

template <class T>
void Completer<T>::Link::abandon() noexcept {
    if (committed) {
        return;
    }
    committed = true;
    try {
        state->setError(detail::abandonedError());
    } catch (...) {
        // Only allocation can fail here; the waiters then stay suspended, nothing else breaks.
    }
}

// The process-wide handler for errors nobody observes. Setting an empty function restores the
// default, which prints "[uncaught] <what>" to stderr. Returns the previous handler.
using UncaughtErrorHandler = std::function<void(std::exception_ptr)>;
UncaughtErrorHandler setUncaughtErrorHandler(UncaughtErrorHandler handler);
// Hands `error` to the current handler (never throws; a throwing handler is logged and ignored).
void reportUncaughtError(std::exception_ptr error) noexcept;

// Fire-and-forget: the work runs on; if it fails, the error reaches the uncaught-error handler
// (from the microtask queue). Abandoned work is not reported.
template <class T>
void spawn(Future<T> future) {
    if (!future.valid()) {
        return;
    }
    future.onComplete([future] {
        if (future.hasError() && !isAsyncError(future.error(), AsyncErrorKind::Abandoned)) {
            reportUncaughtError(future.error());
        }
    });
}

}  // namespace vostrel::async
