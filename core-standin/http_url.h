#pragma once
// An http:// or https:// address split into what a TCP connection and a request line need.
// Values and pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel::standin {

struct HttpUrl {
    bool tls = false;
    // Without brackets for IPv6 literals.
    std::string host;
    std::uint16_t port = 80;
    // Path and query, "/" at least.
    std::string target = "/";
    // "host" or "host:port" as the Host header carries it.
    std::string authority;
};

// Parses an absolute http or https URL; nullopt for anything else (other schemes, no host, a bad
// port, user information, blanks or control characters).
std::optional<HttpUrl> parseHttpUrl(std::string_view text);

// Resolves a Location header value against the URL it came from; nullopt when the result is not
// an http or https URL.
std::optional<HttpUrl> resolveRedirect(const HttpUrl& base, std::string_view location);

}  // namespace vostrel::standin
