/*
 * Gives asynchronous failures their texts and reads them back. Constructors compose the what()
 * text and keep the raw parts in fields, while the helpers at the end take a std::exception_ptr,
 * whose content can only be reached by rethrowing it and sorting it out in catch clauses. They
 * check for null first, because rethrowing a null pointer is undefined.
 */
#include "platform/async/errors.h"

#include <cxxabi.h>

#include <chrono>
#include <cstdlib>
#include <typeinfo>

#include "platform/common/enum_table.h"

namespace vostrel {

template <>
struct EnumTraits<async::AsyncErrorKind> {
    static constexpr std::string_view name = "AsyncErrorKind";
    static constexpr std::array entries{
        EnumEntry{async::AsyncErrorKind::Abandoned, "abandoned"},
        EnumEntry{async::AsyncErrorKind::NotReady, "not-ready"},
        EnumEntry{async::AsyncErrorKind::EmptyFuture, "empty-future"},
        EnumEntry{async::AsyncErrorKind::AlreadyCompleted, "already-completed"},
        EnumEntry{async::AsyncErrorKind::Timeout, "timeout"},
        EnumEntry{async::AsyncErrorKind::Cancelled, "cancelled"},
        EnumEntry{async::AsyncErrorKind::InvalidArgument, "invalid-argument"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(async::AsyncErrorKind);

}  // namespace vostrel

namespace vostrel::async {

// The names are literals, so the view's data is terminated.
const char* toString(AsyncErrorKind kind) noexcept {
    return enumName(kind, "unknown").data();
}

namespace {
std::string timeoutText(const std::string& message, Duration duration) {
    // duration_cast truncates towards zero, so 1,999,999 ns reads "1ms" and a limit under a
    // millisecond reads "0ms".
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    return "TimeoutException after " + std::to_string(ms) + "ms: " + message;
}
}  // namespace

// The base is initialised before the members, so timeoutText() reads `message` before it is moved
// into message_.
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
        // Catching by base reference also matches derived errors: a TimeoutError answers true for
        // Timeout.
        return e.kind() == kind;
    } catch (...) {
        return false;
    }
}

std::string errorMessage(const std::exception_ptr& error) {
    if (!error) {
        return "unknown error";
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string errorTypeName(const std::exception_ptr& error) {
    if (!error) {
        return "null";
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        int status = 0;
        // typeid on the reference yields the thrown object's dynamic type. The demangler allocates
        // its result with malloc, so it is copied into `name` and then freed; if demangling fails,
        // the mangled name is used.
        char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
        std::string name = status == 0 && demangled != nullptr ? demangled : typeid(e).name();
        std::free(demangled);
        // Template arguments must go first, as they may contain "::" themselves: "a::Box<b::C>"
        // becomes "a::Box", then "Box". The other order would leave "C>".
        if (auto angle = name.find('<'); angle != std::string::npos) {
            name.resize(angle);
        }
        if (auto colon = name.rfind("::"); colon != std::string::npos) {
            name.erase(0, colon + 2);
        }
        return name;
    } catch (...) {
        return "unknown";
    }
}

}  // namespace vostrel::async
