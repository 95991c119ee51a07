#pragma once
// HTTP/1.1 message heads and chunked bodies, as far as the stand-in core needs them: the relay
// reads the requests of HTTP proxy clients (CONNECT and absolute-form requests) and forwards
// them in origin form; the geodata download reads a response head and a plain, sized or chunked
// body.
//
// Values and pure functions.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vostrel::standin {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name (compared without regard to case).
std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name);

// Length of the head at the start of `buffer`, blank line included; 0 while incomplete.
std::size_t headLength(std::string_view buffer);

struct RequestHead {
    std::string method;
    std::string target;
    std::string version;
    HttpHeaders headers;
};

struct ResponseHead {
    std::string version;
    int status = 0;
    std::string reason;
    HttpHeaders headers;
};

// Parse a complete head (as delimited by headLength); nullopt when it is not well formed.
std::optional<RequestHead> parseRequestHead(std::string_view head);
std::optional<ResponseHead> parseResponseHead(std::string_view head);

// "host:port" of a CONNECT request ("[v6]:port" for IPv6 literals).
std::optional<std::pair<std::string, std::uint16_t>> parseAuthority(std::string_view authority);

// The head to send upstream for a request a proxy client sent in absolute form: the same method
// and version with `originTarget` as target, the hop-by-hop and proxy headers dropped, the Host
// header kept (or set to `authority`), and "Connection: close" so that one upstream connection
// serves exactly the one request it was opened for.
std::string forwardedRequestHead(const RequestHead& request, std::string_view originTarget,
                                 std::string_view authority);

class HttpFormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Decodes a chunked body incrementally.
class ChunkedDecoder {
  public:
    // Appends the body bytes contained in `input` to `body`. Returns true once the last chunk
    // (and its trailer) has been read. Throws HttpFormatError on malformed framing.
    bool feed(std::string_view input, std::string& body);
    bool done() const noexcept { return state_ == State::Done; }

  private:
    enum class State { Size, Data, DataEnd, Trailer, Done };
    State state_ = State::Size;
    std::string line_;
    std::uint64_t remaining_ = 0;
};

}  // namespace vostrel::standin
