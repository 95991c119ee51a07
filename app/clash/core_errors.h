#pragma once
// The typed failures of the core bridge. Each has a stable what() text that the error mapper and
// the logs use; the fields carry what callers switch on.
//
// Immutable values; safe to copy between threads.

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/async/errors.h"

namespace vostrel {

// The core executable could not be started. Carries the executable and the operating system's
// error code so the boot failure can name both.
class CoreStartError : public std::runtime_error {
  public:
    CoreStartError(std::string path, int osErrorCode);
    const std::string& path() const noexcept { return path_; }
    int osErrorCode() const noexcept { return osErrorCode_; }

  private:
    std::string path_;
    int osErrorCode_;
};

// A connect-back whose hello did not prove it is the core just started.
class CoreBridgeHandshakeException : public std::runtime_error {
  public:
    explicit CoreBridgeHandshakeException(std::string reason)
        : std::runtime_error("core bridge handshake failed: " + reason),
          reason_(std::move(reason)) {}
    const std::string& reason() const noexcept { return reason_; }

  private:
    std::string reason_;
};

// A plain state failure with a fixed text (a death report, a stale callback, a refused step).
class CoreStateError : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// The core's reply to a listener start could not be read as an outcome.
class StartListenerProtocolException : public std::runtime_error {
  public:
    explicit StartListenerProtocolException(std::string reason)
        : std::runtime_error("start listener protocol error: " + reason),
          reason_(std::move(reason)) {}
    const std::string& reason() const noexcept { return reason_; }

  private:
    std::string reason_;
};

// The listener start got no answer in time; recognised by its type.
class StartListenerTimeoutException : public async::TimeoutError {
  public:
    StartListenerTimeoutException();
};

// The core reported that it could not bring up the TUN device.
class TunStartException : public std::runtime_error {
  public:
    explicit TunStartException(std::string tunError)
        : std::runtime_error("tun listener start failed: " + tunError),
          tunError_(std::move(tunError)) {}
    const std::string& tunError() const noexcept { return tunError_; }

  private:
    std::string tunError_;
};

// A reply with code -1, or whose data does not fit the call: the error value is the reply's
// data as text.
class CoreCallError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The text form of any stored error ("unknown error" for one that is not a std::exception).
std::string errorText(const std::exception_ptr& error);

}  // namespace vostrel
