#pragma once
// Typed errors of the asynchronous layer. Each carries a kind that callers switch on and a stable
// what() text that is safe to log. The error mapper matches on kinds, never on the text.

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>

namespace vostrel::async {

// Nanosecond steady duration used throughout the layer; any std::chrono duration converts to it.
using Duration = std::chrono::nanoseconds;

enum class AsyncErrorKind {
    // A Completer was abandoned (explicitly, or its last copy was dropped while still pending).
    // Waiting code treats this as "never happens": spawn() does not report it.
    Abandoned,
    // A Future's value was read while it was still pending.
    NotReady,
    // A default-constructed Future (no shared state) was used.
    EmptyFuture,
    // complete()/completeError() was called on a Completer that is already completed.
    AlreadyCompleted,
    // withTimeout() ran out of time before the work finished (see TimeoutError).
    Timeout,
    // Work was cancelled through a CancelToken (see CancelledError).
    Cancelled,
    // A helper was called with arguments it cannot work with (for example race() of nothing).
    InvalidArgument,
};

// Stable name of a kind ("abandoned", "not-ready", ...), for logs.
const char* toString(AsyncErrorKind kind) noexcept;

class AsyncError : public std::runtime_error {
  public:
    AsyncError(AsyncErrorKind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    AsyncErrorKind kind() const noexcept { return kind_; }

  private:
    AsyncErrorKind kind_;
};

// withTimeout() gave up waiting. message() is the text given to withTimeout() (or the default
// "Future not completed"); duration() is the limit that was exceeded.
class TimeoutError : public AsyncError {
  public:
    TimeoutError(std::string message, Duration duration);
    const std::string& message() const noexcept { return message_; }
    Duration duration() const noexcept { return duration_; }

  private:
    std::string message_;
    Duration duration_;
};

// A CancelToken was cancelled; reason() is what the canceller said.
class CancelledError : public AsyncError {
  public:
    explicit CancelledError(std::string reason);
    const std::string& reason() const noexcept { return reason_; }

  private:
    std::string reason_;
};

// True when `error` holds an AsyncError of the given kind.
bool isAsyncError(const std::exception_ptr& error, AsyncErrorKind kind) noexcept;

// The what() text of a failure a future carried, "unknown error" for one that is not a
// std::exception or for no error at all.
std::string errorMessage(const std::exception_ptr& error);

// The short type name of a failure, without namespaces or template arguments
// ("HttpClientError"); "unknown" for one that is not a std::exception, "null" for no error.
std::string errorTypeName(const std::exception_ptr& error);

}  // namespace vostrel::async
