#pragma once
// The SOCKS5 handshake (RFC 1928) as the relay speaks it: no authentication, CONNECT only.
// Parsers take the bytes received so far and say whether they are complete.
//
// Values and pure functions.

#include <cstdint>
#include <string>
#include <string_view>

namespace vostrel::standin::socks5 {

inline constexpr unsigned char kVersion = 0x05;

// Reply codes of the relay.
enum class ReplyCode : unsigned char {
    Succeeded = 0x00,
    GeneralFailure = 0x01,
    HostUnreachable = 0x04,
    ConnectionRefused = 0x05,
    CommandNotSupported = 0x07,
    AddressTypeNotSupported = 0x08,
};

enum class Parse { Incomplete, Complete, Invalid };

struct Greeting {
    Parse state = Parse::Incomplete;
    // Bytes the greeting took.
    std::size_t length = 0;
    bool offersNoAuth = false;
};

Greeting parseGreeting(std::string_view bytes);

struct ConnectRequest {
    Parse state = Parse::Incomplete;
    std::size_t length = 0;
    unsigned char command = 0;
    // Set when the address type is unknown (the request is Complete then, but unusable).
    bool unsupportedAddress = false;
    std::string host;
    std::uint16_t port = 0;
};

ConnectRequest parseRequest(std::string_view bytes);

// The two-byte answer to a greeting: no authentication, or "no acceptable method".
std::string greetingReply(bool accepted);

// The answer to a request, with an IPv4 bound address of 0.0.0.0:0.
std::string requestReply(ReplyCode code);

}  // namespace vostrel::standin::socks5
