#pragma once
// Failures that the platform layer raises, one type per kind. Each what() starts with the kind's
// name, so the text form of an error says what failed even after it has been turned into text
// (the error mapper matches these names; the logs show them).
//
// Header only; no library needed.

#include <stdexcept>
#include <string>

namespace vostrel {

// A socket operation failed, host-name lookups included: "SocketException: <message>", where a
// failed lookup's message is "Failed host lookup: '<host>'".
class SocketException : public std::runtime_error {
  public:
    explicit SocketException(const std::string& message)
        : std::runtime_error("SocketException: " + message) {}
    static SocketException failedHostLookup(const std::string& host) {
        return SocketException("Failed host lookup: '" + host + "'");
    }
};

// The TLS handshake failed (the peer's certificate was refused, or the protocol broke off):
// "HandshakeException: <message>".
class HandshakeException : public std::runtime_error {
  public:
    explicit HandshakeException(const std::string& message)
        : std::runtime_error("HandshakeException: " + message) {}
};

// Text that does not have the expected form (JSON, a number, a configuration):
// "FormatException: <message>". message() is the text without the prefix.
class FormatException : public std::runtime_error {
  public:
    explicit FormatException(const std::string& message)
        : std::runtime_error("FormatException: " + message), message_(message) {}
    const std::string& message() const noexcept { return message_; }

  private:
    std::string message_;
};

// A native plugin was asked for a method it does not implement:
// "MissingPluginException(No implementation found for method <method> on channel <channel>)".
class MissingPluginException : public std::runtime_error {
  public:
    MissingPluginException(const std::string& method, const std::string& channel)
        : std::runtime_error("MissingPluginException(No implementation found for method " + method +
                             " on channel " + channel + ")") {}
};

}  // namespace vostrel
