#pragma once
// The typed failures of the core operations (CoreApi), raised by the core bridge. Each carries a
// kind that callers switch on (the boot error dialog, the restart policy) and a stable what() text
// that the error mapper and the logs use; the fields carry the details.
//
// Immutable values; safe to copy between threads.

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/async/errors.h"

namespace vostrel {

enum class CoreBridgeErrorKind {
    // The socket server could not be bound, or stopped accepting connections.
    socket,
    // The core executable could not be started (CoreStartError).
    start,
    // A connect-back's hello did not prove it is the core just started.
    handshake,
    // The core's process exited, or its connection closed or carried a bad line.
    coreDied,
    // A step of an attempt that a newer generation or attempt has replaced.
    stale,
    // A terminated core did not exit in time.
    teardown,
    // No strict initializer is configured for a connected core.
    initializerMissing,
    // The core answered its initialization or health check with false.
    initRefused,
    // A recovery was asked for while there is no attempt to replace.
    noAttempt,
    // A reply with code -1, or whose data does not fit the call (CoreCallError).
    call,
    // A listener start reply that is no outcome (StartListenerProtocolException).
    listenerProtocol,
    // The listener start got no answer in time (StartListenerTimeoutException).
    listenerTimeout,
    // The core could not bring up the TUN device (TunStartException).
    tunStart,
    // A boot generation, or a readiness wait, failed (CoreBootException).
    boot,
    // The bridge was destroyed while the work was waiting.
    gone,
};

// "socket", "start", "coreDied", ...
const char* toString(CoreBridgeErrorKind kind) noexcept;

// The base of the bridge's errors: a kind and the what() text.
class CoreBridgeError : public std::runtime_error {
  public:
    CoreBridgeError(CoreBridgeErrorKind kind, const std::string& text)
        : std::runtime_error(text), kind_(kind) {}
    CoreBridgeErrorKind kind() const noexcept { return kind_; }

  private:
    CoreBridgeErrorKind kind_;
};

// The kind of a stored bridge error (StartListenerTimeoutException included); nothing for any
// other error.
std::optional<CoreBridgeErrorKind> coreBridgeErrorKind(const std::exception_ptr& error) noexcept;

// The core executable could not be started. Carries the executable and the operating system's
// error code so the boot failure can name both.
class CoreStartError : public CoreBridgeError {
  public:
    CoreStartError(std::string path, int osErrorCode);
    const std::string& path() const noexcept { return path_; }
    int osErrorCode() const noexcept { return osErrorCode_; }

  private:
    std::string path_;
    int osErrorCode_;
};

// A connect-back whose hello did not prove it is the core just started.
class CoreBridgeHandshakeException : public CoreBridgeError {
  public:
    explicit CoreBridgeHandshakeException(std::string reason)
        : CoreBridgeError(CoreBridgeErrorKind::handshake,
                          "core bridge handshake failed: " + reason),
          reason_(std::move(reason)) {}
    const std::string& reason() const noexcept { return reason_; }

  private:
    std::string reason_;
};

// A state failure with a fixed text (a death report, a stale callback, a refused step).
class CoreStateError : public CoreBridgeError {
  public:
    CoreStateError(CoreBridgeErrorKind kind, const std::string& text)
        : CoreBridgeError(kind, text) {}
};

// The core's reply to a listener start could not be read as an outcome.
class StartListenerProtocolException : public CoreBridgeError {
  public:
    explicit StartListenerProtocolException(std::string reason)
        : CoreBridgeError(CoreBridgeErrorKind::listenerProtocol,
                          "start listener protocol error: " + reason),
          reason_(std::move(reason)) {}
    const std::string& reason() const noexcept { return reason_; }

  private:
    std::string reason_;
};

// The listener start got no answer in time; a time-out error (so time-out handling sees it as
// one), of kind listenerTimeout for coreBridgeErrorKind().
class StartListenerTimeoutException : public async::TimeoutError {
  public:
    StartListenerTimeoutException();
};

// The core reported that it could not bring up the TUN device.
class TunStartException : public CoreBridgeError {
  public:
    explicit TunStartException(std::string tunError)
        : CoreBridgeError(CoreBridgeErrorKind::tunStart, "tun listener start failed: " + tunError),
          tunError_(std::move(tunError)) {}
    const std::string& tunError() const noexcept { return tunError_; }

  private:
    std::string tunError_;
};

// A reply with code -1, or whose data does not fit the call: the error value is the reply's
// data as text.
class CoreCallError : public CoreBridgeError {
  public:
    explicit CoreCallError(const std::string& text)
        : CoreBridgeError(CoreBridgeErrorKind::call, text) {}
};

enum class CoreBootPhase {
    idle,
    binding,
    spawning,
    waitingForConnect,
    initializing,
    ready,
    failed
};

// "CoreBootPhase.<name>".
std::string toString(CoreBootPhase phase);

// The failure of a boot generation (or of a readiness wait), naming the phase it ended in.
class CoreBootException : public CoreBridgeError {
  public:
    CoreBootException(CoreBootPhase phase, int generation, int attempt, std::exception_ptr cause,
                      std::optional<std::string> path = std::nullopt,
                      std::optional<int> osErrorCode = std::nullopt);

    CoreBootPhase phase() const noexcept { return phase_; }
    int generation() const noexcept { return generation_; }
    int attempt() const noexcept { return attempt_; }
    const std::exception_ptr& cause() const noexcept { return cause_; }
    const std::optional<std::string>& path() const noexcept { return path_; }
    const std::optional<int>& osErrorCode() const noexcept { return osErrorCode_; }
    // "connect-back", "spawn", "core-init" or the phase's own name.
    std::string diagnosticPhase() const;

  private:
    CoreBootPhase phase_;
    int generation_;
    int attempt_;
    std::exception_ptr cause_;
    std::optional<std::string> path_;
    std::optional<int> osErrorCode_;
};

// The text form of any stored error ("unknown error" for one that is not a std::exception).
std::string errorText(const std::exception_ptr& error);

}  // namespace vostrel
