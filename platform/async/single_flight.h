#pragma once
// SingleFlight<T>: at most one operation of a kind in flight. While one runs, every further
// caller gets the same Future instead of starting another; once it completes (value or error)
// the next call starts afresh. An operation that completes before run() returns is not kept.
//
// Threading: main thread only. Destroying the SingleFlight while an operation runs is safe: the
// operation goes on and its completion no longer touches the destroyed object.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/async/future.h"

namespace vostrel::async {

template <class T>
class SingleFlight {
  public:
    SingleFlight() = default;
    SingleFlight(const SingleFlight&) = delete;
    SingleFlight& operator=(const SingleFlight&) = delete;

    // The operation in flight, or the one `start()` begins.
    template <class F>
    requires std::is_same_v<std::invoke_result_t<F&>, Future<T>> Future<T> run(F start) {
        if (slot_->current) {
            return *slot_->current;
        }
        Future<T> future = start();
        if (future.isCompleted()) {
            return future;
        }
        slot_->current = future;
        std::weak_ptr<Slot> weak = slot_;
        future.onComplete([weak, future] {
            if (auto slot = weak.lock(); slot && slot->current && *slot->current == future) {
                slot->current.reset();
            }
        });
        return future;
    }

    bool inFlight() const noexcept { return slot_->current.has_value(); }

  private:
    struct Slot {
        std::optional<Future<T>> current;
    };
    std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};

}  // namespace vostrel::async
