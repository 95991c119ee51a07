#include "platform/async/errors.h"

#include <chrono>

namespace vostrel::async {

const char* toString(AsyncErrorKind kind) noexcept {
    switch (kind) {
        case AsyncErrorKind::Abandoned:
            return "abandoned";
        case AsyncErrorKind::NotReady:
            return "not-ready";
        case AsyncErrorKind::EmptyFuture:
            return "empty-future";
        case AsyncErrorKind::AlreadyCompleted:
            return "already-completed";
        case AsyncErrorKind::Timeout:
            return "timeout";
        case AsyncErrorKind::Cancelled:
            return "cancelled";
        case AsyncErrorKind::InvalidArgument:
            return "invalid-argument";
    }
    return "unknown";
}

namespace {
std::string timeoutText(const std::string& message, Duration duration) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    return "TimeoutException after " + std::to_string(ms) + "ms: " + message;
}
}  // namespace

TimeoutError::TimeoutError(std::string message, Duration duration)
    : AsyncError(AsyncErrorKind::Timeout, timeoutText(message, duration)),
      message_(std::move(message)),
      duration_(duration) {}

CancelledError::CancelledError(std::string reason)
    : AsyncError(AsyncErrorKind::Cancelled, "cancelled: " + reason), reason_(std::move(reason)) {}

bool isAsyncError(const std::exception_ptr& error, AsyncErrorKind kind) noexcept {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const AsyncError& e) {
        return e.kind() == kind;
    } catch (...) {
        return false;
    }
}

}  // namespace vostrel::async
