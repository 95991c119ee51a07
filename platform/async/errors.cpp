#include "platform/async/errors.h"

#include <chrono>

#include "platform/common/name_table.h"

namespace vostrel::async {

namespace {
constexpr NameTable<AsyncErrorKind, 7> kKindNames{{{
    {AsyncErrorKind::Abandoned, "abandoned"},
    {AsyncErrorKind::NotReady, "not-ready"},
    {AsyncErrorKind::EmptyFuture, "empty-future"},
    {AsyncErrorKind::AlreadyCompleted, "already-completed"},
    {AsyncErrorKind::Timeout, "timeout"},
    {AsyncErrorKind::Cancelled, "cancelled"},
    {AsyncErrorKind::InvalidArgument, "invalid-argument"},
}}};
static_assert(kKindNames.isDense());
}  // namespace

// The names are literals, so the view's data is terminated.
const char* toString(AsyncErrorKind kind) noexcept {
    return kKindNames.name(kind, "unknown").data();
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
