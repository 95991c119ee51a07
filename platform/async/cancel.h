#pragma once
// CancelToken: a cancellation flag with a reason, over a GCancellable so it can be handed to GIO
// calls directly. Copies share the same token. Cancelling twice keeps the first reason.
//
// Cancellation is cooperative: nothing stops by itself; work checks the token, passes
// cancellable() to GIO, or awaits whenCancelled().
//
// Threading: main thread only (GCancellable itself is thread-safe, the reason is not).

#include <memory>
#include <string>

#include "platform/async/errors.h"
#include "platform/async/future.h"

typedef struct _GCancellable GCancellable;

namespace vostrel::async {

class CancelToken {
  public:
    CancelToken();

    void cancel(std::string reason = "cancelled");
    bool isCancelled() const noexcept;
    // The first reason given to cancel(); empty while not cancelled.
    const std::string& reason() const noexcept;
    // Throws CancelledError(reason) when cancelled.
    void throwIfCancelled() const;
    // The underlying GCancellable, owned by the token (valid while a copy of the token lives).
    GCancellable* cancellable() const noexcept;
    // Completes (with no value) when the token is cancelled.
    Future<void> whenCancelled() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vostrel::async
