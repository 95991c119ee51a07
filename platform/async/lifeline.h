#pragma once
// Lifeline: an owner's liveness, shared with the work the owner starts, so that work which ends
// after the owner went touches nothing of it.
//
// The owner holds a Lifeline and revokes it first thing in its destructor (destroying the
// Lifeline revokes it too). What the owner hands out keeps a LifeWatch, a weak view that only
// answers whether the owner still lives:
// - callbacks for timers and debouncers not owned by the owner: guard(callback) runs the callback
//   only while the owner lives;
// - coroutines: LifelinePromise is a promise for Future<T> coroutines whose first parameter is
//   the owner (member coroutines, or static ones taking the owner's pointer first); an owner
//   opts in with VOSTREL_LIFELINE_COROUTINES (see app_controller.h). Every `co_await` of
//   such a coroutine checks the watch when the awaited future completes: while the owner lives
//   the coroutine resumes as usual; once it is gone the coroutine's frame is destroyed instead
//   of resumed (its locals are destroyed, nothing after the suspension runs) and its own future
//   is abandoned, which its waiters treat as "never happens" (the coroutines of the same owner
//   that wait on it are destroyed in turn).
//
// Only Future<T> may be awaited inside such a coroutine; awaiting anything else does not compile,
// so no suspension escapes the check.
//
// Threading: main thread only, like the futures.

#include <coroutine>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/async/future.h"

namespace vostrel::async {

class LifeWatch {
  public:
    LifeWatch() = default;
    explicit LifeWatch(std::weak_ptr<const int> token) noexcept : token_(std::move(token)) {}
    bool alive() const noexcept { return !token_.expired(); }

  private:
    std::weak_ptr<const int> token_;
};

class Lifeline {
  public:
    Lifeline() : token_(std::make_shared<const int>(0)) {}
    Lifeline(const Lifeline&) = delete;
    Lifeline& operator=(const Lifeline&) = delete;

    LifeWatch watch() const noexcept { return LifeWatch(token_); }
    bool alive() const noexcept { return token_ != nullptr; }
    // Every watch answers false from now on. Revoking twice does nothing.
    void revoke() noexcept { token_.reset(); }

    // `callback` wrapped to run only while the owner lives.
    template <class F>
    std::function<void()> guard(F callback) const {
        return [life = watch(), callback = std::move(callback)]() mutable {
            if (life.alive()) {
                callback();
            }
        };
    }

  private:
    std::shared_ptr<const int> token_;
};

namespace detail {

// Awaits a future on behalf of a coroutine that must not resume once its owner is gone.
template <class U>
class LifelineAwaiter {
  public:
    LifelineAwaiter(Future<U> future, LifeWatch life) noexcept
        : future_(std::move(future)), life_(std::move(life)) {}
    bool await_ready() const noexcept {
        return (!future_.valid() || future_.isCompleted()) && life_.alive();
    }
    bool await_suspend(std::coroutine_handle<> handle) {
        if (!future_.valid()) {
            // Only reached with the owner gone: the frame goes without resuming.
            handle.destroy();
            return true;
        }
        future_.onComplete([handle, life = life_] {
            if (life.alive()) {
                handle.resume();
            } else {
                handle.destroy();
            }
        });
        return true;
    }
    U await_resume() {
        if constexpr (std::is_void_v<U>) {
            future_.value();
        } else {
            // Moved out when the coroutine awaited a future that nobody else shares (an rvalue),
            // as a plain await does: a large value is not copied on the way.
            return std::move(future_).takeValue();
        }
    }

  private:
    Future<U> future_;
    LifeWatch life_;
};

// The watch a guarded coroutine takes from its first parameter: the owner's own lifeline, or,
// for shared dependencies handed to static coroutines, the watch of the owner that made them.
template <class Owner>
LifeWatch watchOf(const Owner& owner) noexcept {
    if constexpr (requires { owner.lifeline(); }) {
        return owner.lifeline().watch();
    } else {
        return owner.life;
    }
}

template <class A>
inline constexpr bool kIsFuture = false;
template <class U>
inline constexpr bool kIsFuture<Future<U>> = true;

}  // namespace detail

// The promise of a Future<T> coroutine whose first parameter is an `Owner` (by reference, by
// pointer or by shared pointer) with `const Lifeline& lifeline() const`, or with a `LifeWatch
// life` member naming its owner.
template <class T, class Owner>
class LifelinePromise : public detail::FuturePromise<T> {
  public:
    template <class... Args>
    explicit LifelinePromise(const Owner& owner, const Args&...) noexcept
        : life_(detail::watchOf(owner)) {}
    template <class... Args>
    explicit LifelinePromise(const Owner* owner, const Args&...) noexcept
        : life_(detail::watchOf(*owner)) {}
    template <class... Args>
    explicit LifelinePromise(const std::shared_ptr<const Owner>& owner, const Args&...) noexcept
        : life_(detail::watchOf(*owner)) {}
    LifelinePromise(const LifelinePromise&) = delete;
    LifelinePromise& operator=(const LifelinePromise&) = delete;
    // A frame destroyed before it finished (its owner went) leaves its waiters released.
    ~LifelinePromise() {
        if (!this->state_->isCompleted()) {
            this->state_->setError(detail::abandonedError());
        }
    }

    template <class A>
    auto await_transform(A&& awaited) {
        using Awaited = std::remove_cvref_t<A>;
        static_assert(detail::kIsFuture<Awaited>,
                      "only futures may be awaited in a coroutine guarded by its owner's lifeline");
        using U = typename Awaited::value_type;
        return detail::LifelineAwaiter<U>(Future<U>(std::forward<A>(awaited)), life_);
    }

  private:
    LifeWatch life_;
};

}  // namespace vostrel::async

// Guards every Future<T> coroutine whose first parameter has the type `First` (the owner by
// reference or pointer, or the shared dependencies it hands to static coroutines) with the
// lifeline of `Owner` (a LifelinePromise). Written at global scope, after `Owner` is complete;
// one line per first-parameter type, so only the forms named are guarded.
#define VOSTREL_LIFELINE_COROUTINES(First, Owner)                             \
    template <class T, class... Args>                                         \
    struct std::coroutine_traits<vostrel::async::Future<T>, First, Args...> { \
        using promise_type = vostrel::async::LifelinePromise<T, Owner>;       \
    }
