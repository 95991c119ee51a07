/*
 * Turns the core bridge's failures into stable texts and back into kinds that callers can switch
 * on. Two enum tables hold the names, and the phase table also feeds the wording of boot failures.
 * The exception constructors compose their what() text once, while the base class is built, and
 * keep the same details in fields, so text and fields agree. In the other direction, a stored
 * exception is rethrown to find its kind or handed on for its message.
 */
#include "app/ports/core_errors.h"

#include <chrono>
#include <cstring>

#include "platform/async/errors.h"
#include "platform/common/enum_table.h"

namespace vostrel {

template <>
struct EnumTraits<CoreBridgeErrorKind> {
    static constexpr std::string_view name = "CoreBridgeErrorKind";
    // toString() returns data() of these views as a C string, so each name has to be a whole
    // literal; a view of part of a longer string would read on past its end.
    static constexpr std::array entries{
        EnumEntry{CoreBridgeErrorKind::socket, "socket"},
        EnumEntry{CoreBridgeErrorKind::start, "start"},
        EnumEntry{CoreBridgeErrorKind::handshake, "handshake"},
        EnumEntry{CoreBridgeErrorKind::coreDied, "coreDied"},
        EnumEntry{CoreBridgeErrorKind::stale, "stale"},
        EnumEntry{CoreBridgeErrorKind::teardown, "teardown"},
        EnumEntry{CoreBridgeErrorKind::initializerMissing, "initializerMissing"},
        EnumEntry{CoreBridgeErrorKind::initRefused, "initRefused"},
        EnumEntry{CoreBridgeErrorKind::noAttempt, "noAttempt"},
        EnumEntry{CoreBridgeErrorKind::call, "call"},
        EnumEntry{CoreBridgeErrorKind::listenerProtocol, "listenerProtocol"},
        EnumEntry{CoreBridgeErrorKind::listenerTimeout, "listenerTimeout"},
        EnumEntry{CoreBridgeErrorKind::tunStart, "tunStart"},
        EnumEntry{CoreBridgeErrorKind::boot, "boot"},
        EnumEntry{CoreBridgeErrorKind::gone, "gone"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(CoreBridgeErrorKind);

template <>
struct EnumTraits<CoreBootPhase> {
    static constexpr std::string_view name = "CoreBootPhase";
    static constexpr std::array entries{
        EnumEntry{CoreBootPhase::idle, "idle"},
        EnumEntry{CoreBootPhase::binding, "binding"},
        EnumEntry{CoreBootPhase::spawning, "spawning"},
        EnumEntry{CoreBootPhase::waitingForConnect, "waitingForConnect"},
        EnumEntry{CoreBootPhase::initializing, "initializing"},
        EnumEntry{CoreBootPhase::ready, "ready"},
        EnumEntry{CoreBootPhase::failed, "failed"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(CoreBootPhase);

namespace {

// The names are literals, so the view's data is terminated.
const char* phaseName(CoreBootPhase phase) {
    return enumName(phase, "idle").data();
}

// Three phases get their own wording; the rest, such as binding, fall through to the table name.
std::string diagnosticPhaseOf(CoreBootPhase phase) {
    switch (phase) {
        case CoreBootPhase::waitingForConnect:
            return "connect-back";
        case CoreBootPhase::spawning:
            return "spawn";
        case CoreBootPhase::initializing:
            return "core-init";
        default:
            return phaseName(phase);
    }
}

// With waitingForConnect, generation 3, attempt 2, a null cause and neither option set, the result
// is "VPN core did not answer during connect-back (generation=3 attempt=2) cause=null". Path and
// error code are added independently, each only when present.
std::string bootText(CoreBootPhase phase, int generation, int attempt,
                     const std::exception_ptr& cause, const std::optional<std::string>& path,
                     const std::optional<int>& osErrorCode) {
    std::string text = "VPN core did not answer during " + diagnosticPhaseOf(phase) +
                       " (generation=" + std::to_string(generation) +
                       " attempt=" + std::to_string(attempt) + ")";
    if (path) {
        text += " path=" + *path;
    }
    if (osErrorCode) {
        text += " osErrorCode=" + std::to_string(*osErrorCode);
    }
    return text + " cause=" + errorText(cause);
}

}  // namespace

const char* toString(CoreBridgeErrorKind kind) noexcept {
    return enumName(kind, "unknown").data();
}

// Only the outermost error counts: a CoreBootException whose cause is a coreDied error gives boot.
// The null test comes first because rethrowing a null exception_ptr is undefined.
std::optional<CoreBridgeErrorKind> coreBridgeErrorKind(const std::exception_ptr& error) noexcept {
    if (!error) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(error);
    } catch (const CoreBridgeError& bridge) {
        // The listener time-out needs its own handler below, since it derives from
        // async::TimeoutError and this one would not catch it.
        return bridge.kind();
    } catch (const StartListenerTimeoutException&) {
        return CoreBridgeErrorKind::listenerTimeout;
    } catch (...) {
    }
    return std::nullopt;
}

// The base text reads path before path_ moves from it, because bases are initialized ahead of
// members.
CoreStartError::CoreStartError(std::string path, int osErrorCode)
    : CoreBridgeError(CoreBridgeErrorKind::start, "core process could not be started: " + path +
                                                      ": " + std::strerror(osErrorCode) +
                                                      " (errno=" + std::to_string(osErrorCode) +
                                                      ")"),
      path_(std::move(path)),
      osErrorCode_(osErrorCode) {}

// The 30 seconds are only passed to the error; no timer starts here.
StartListenerTimeoutException::StartListenerTimeoutException()
    : async::TimeoutError("TUN listener start timed out", std::chrono::seconds(30)) {}

std::string toString(CoreBootPhase phase) {
    return std::string("CoreBootPhase.") + phaseName(phase);
}

// bootText takes cause and path by reference and finishes before the members move from them.
// Moving either one earlier would lose it from the message.
CoreBootException::CoreBootException(CoreBootPhase phase, int generation, int attempt,
                                     std::exception_ptr cause, std::optional<std::string> path,
                                     std::optional<int> osErrorCode)
    : CoreBridgeError(CoreBridgeErrorKind::boot,
                      bootText(phase, generation, attempt, cause, path, osErrorCode)),
      phase_(phase),
      generation_(generation),
      attempt_(attempt),
      cause_(std::move(cause)),
      path_(std::move(path)),
      osErrorCode_(osErrorCode) {}

std::string CoreBootException::diagnosticPhase() const {
    return diagnosticPhaseOf(phase_);
}

// A null pointer gives "null" here and never reaches errorMessage, so a boot failure without a
// cause still gets a complete text.
std::string errorText(const std::exception_ptr& error) {
    return error ? async::errorMessage(error) : std::string("null");
}

}  // namespace vostrel
