/*
 * Parses HTTP/1 heads, rewrites a request head for forwarding and decodes chunked bodies. A caller
 * finds the end of a head with headLength, then hands that part to the request or response parser;
 * both share one splitter for start line and headers. Malformed heads and authorities give
 * nullopt, whereas malformed chunk framing throws HttpFormatError. Only the chunk decoder keeps
 * state between calls; the other functions depend on their arguments alone.
 */
#include "core-standin/http_message.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vostrel::standin {

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               // std::tolower is undefined for negative values other than EOF, hence the unsigned
               // char parameters.
               return std::tolower(x) == std::tolower(y);
           });
}

// A header value or chunk size without the optional spaces and tabs around it (and a stray CR).
std::string_view trimOptionalWhitespace(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// Splits a head into its start line and headers. Lines end with CRLF or LF.
std::optional<std::pair<std::string_view, HttpHeaders>> splitHead(std::string_view head) {
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    while (from < head.size()) {
        auto end = head.find('\n', from);
        if (end == std::string_view::npos) {
            // A last line without a line end is still taken; `from` then becomes size + 1, which
            // ends the loop.
            end = head.size();
        }
        std::string_view line = head.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        from = end + 1;
        // The blank line closes the head, and anything after it is ignored. If it comes first,
        // there is no start line and the result is nullopt.
        if (line.empty()) {
            break;
        }
        lines.push_back(line);
    }
    if (lines.empty()) {
        return std::nullopt;
    }
    HttpHeaders headers;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto colon = lines[i].find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return std::nullopt;
        }
        std::string_view name = lines[i].substr(0, colon);
        // Refuses both "Host : x" and an indented continuation line that contains a colon.
        if (name.find_first_of(" \t") != std::string_view::npos) {
            return std::nullopt;
        }
        headers.emplace_back(std::string(name),
                             std::string(trimOptionalWhitespace(lines[i].substr(colon + 1))));
    }
    // The start line is a view into the caller's buffer, while the headers are copies.
    return std::make_pair(lines[0], std::move(headers));
}

// Names headers that concern one connection and are not passed on. Transfer-Encoding is not among
// them, so it is forwarded.
bool isHopByHop(std::string_view name) {
    static constexpr std::string_view kDropped[] = {
        "connection", "proxy-connection", "proxy-authorization", "keep-alive", "te",
        "trailer",    "upgrade",
    };
    return std::any_of(std::begin(kDropped), std::end(kDropped),
                       [&](std::string_view d) { return equalsIgnoreCase(d, name); });
}

}  // namespace

// With repeated headers the first one wins.
std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoreCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Gives the length including the blank line, or 0 while no blank line has arrived. For
// "A\n\nB\r\n\r\n" the candidates are 1 + 2 = 3 and 4 + 4 = 8, and the earlier end, 3, is
// returned.
std::size_t headLength(std::string_view buffer) {
    auto crlf = buffer.find("\r\n\r\n");
    auto lf = buffer.find("\n\n");
    std::size_t best = 0;
    if (crlf != std::string_view::npos) {
        best = crlf + 4;
    }
    if (lf != std::string_view::npos && (best == 0 || lf + 2 < best)) {
        best = lf + 2;
    }
    return best;
}

std::optional<RequestHead> parseRequestHead(std::string_view head) {
    auto split = splitHead(head);
    if (!split) {
        return std::nullopt;
    }
    std::string_view start = split->first;
    auto sp1 = start.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : start.find(' ', sp1 + 1);
    // The start line must hold exactly two spaces. In "GET /a HTTP/1.1" they are at 3 and 6, so
    // the target is the two characters from 4.
    if (sp2 == std::string_view::npos || start.find(' ', sp2 + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    RequestHead out;
    out.method = std::string(start.substr(0, sp1));
    out.target = std::string(start.substr(sp1 + 1, sp2 - sp1 - 1));
    out.version = std::string(start.substr(sp2 + 1));
    // rfind with position 0 is a prefix test, so HTTP/1.0 and HTTP/1.1 both pass.
    if (out.method.empty() || out.target.empty() || out.version.rfind("HTTP/1.", 0) != 0) {
        return std::nullopt;
    }
    out.headers = std::move(split->second);
    return out;
}

std::optional<ResponseHead> parseResponseHead(std::string_view head) {
    auto split = splitHead(head);
    if (!split) {
        return std::nullopt;
    }
    std::string_view start = split->first;
    auto sp1 = start.find(' ');
    if (sp1 == std::string_view::npos || start.substr(0, 5) != "HTTP/") {
        return std::nullopt;
    }
    // Only the first space after the code separates, since a reason may contain spaces: "404 Not
    // Found" splits into "404" and "Not Found". With no second space, the code is the whole rest
    // and the reason stays empty.
    std::string_view rest = start.substr(sp1 + 1);
    auto sp2 = rest.find(' ');
    std::string_view code = rest.substr(0, sp2);
    ResponseHead out;
    auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), out.status);
    // The number must use up the whole field and the field must be three characters, so "20",
    // "2000" and "20x" fail.
    if (ec != std::errc() || end != code.data() + code.size() || code.size() != 3) {
        return std::nullopt;
    }
    out.version = std::string(start.substr(0, sp1));
    out.reason = sp2 == std::string_view::npos ? std::string() : std::string(rest.substr(sp2 + 1));
    out.headers = std::move(split->second);
    return out;
}

// The port is mandatory. "[::1]:443" has its bracket at 4, which gives the host "::1" without
// brackets and the port text from 6, "443".
std::optional<std::pair<std::string, std::uint16_t>> parseAuthority(std::string_view authority) {
    std::string_view host;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos || close + 1 >= authority.size() ||
            authority[close + 1] != ':') {
            return std::nullopt;
        }
        host = authority.substr(1, close - 1);
        port = authority.substr(close + 2);
    } else {
        auto colon = authority.rfind(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        // An IPv6 address without brackets is refused, because its last group could not be told
        // from a port.
        if (host.find(':') != std::string_view::npos) {
            return std::nullopt;
        }
    }
    // Parsed wider than 16 bits, so 65536 is seen as out of range instead of wrapping to 0. An
    // empty port text fails in from_chars.
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (host.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
        value > 65535) {
        return std::nullopt;
    }
    return std::make_pair(std::string(host), static_cast<std::uint16_t>(value));
}

// Keeps the method, version and remaining headers in order, but replaces the target with
// `originTarget`.
std::string forwardedRequestHead(const RequestHead& request, std::string_view originTarget,
                                 std::string_view authority) {
    std::string head =
        request.method + " " + std::string(originTarget) + " " + request.version + "\r\n";
    bool hasHost = false;
    for (const auto& [name, value] : request.headers) {
        if (isHopByHop(name)) {
            continue;
        }
        hasHost = hasHost || equalsIgnoreCase(name, "host");
        head += name + ": " + value + "\r\n";
    }
    // `authority` is used only when the request brought no Host of its own.
    if (!hasHost) {
        head += "Host: " + std::string(authority) + "\r\n";
    }
    // The client's Connection header was dropped in the loop, so this is the only one sent; it
    // asks the origin to close after its response.
    head += "Connection: close\r\n\r\n";
    return head;
}

// Input may be cut at any byte, as state_, line_ and remaining_ carry over to the next call. For
// "5\r\nhello\r\n0\r\n\r\n" the states run Size, Data, DataEnd, Size, Trailer, Done. Decoded bytes
// are appended to `body`, and input after the final blank line is left unread.
bool ChunkedDecoder::feed(std::string_view input, std::string& body) {
    std::size_t i = 0;
    while (i < input.size() && state_ != State::Done) {
        switch (state_) {
            case State::Size:
            case State::Trailer:
            case State::DataEnd: {
                auto nl = input.find('\n', i);
                if (nl == std::string_view::npos) {
                    line_.append(input.substr(i));
                    // Limits how much of an unfinished line can pile up over many calls.
                    if (line_.size() > 4096) {
                        throw HttpFormatError("chunk framing line too long");
                    }
                    return false;
                }
                line_.append(input.substr(i, nl - i));
                i = nl + 1;
                // Checked on the joined line, because the CR may have arrived in an earlier call
                // than its LF.
                if (!line_.empty() && line_.back() == '\r') {
                    line_.pop_back();
                }
                std::string line = std::move(line_);
                // A moved-from string has an unspecified value, and the next line must start
                // empty.
                line_.clear();
                if (state_ == State::DataEnd) {
                    if (!line.empty()) {
                        throw HttpFormatError("chunk data not followed by a line end");
                    }
                    state_ = State::Size;
                } else if (state_ == State::Trailer) {
                    // Trailer lines are skipped without being stored until an empty one ends the
                    // body.
                    if (line.empty()) {
                        state_ = State::Done;
                    }
                } else {
                    std::string_view size = line;
                    // Cuts off a chunk extension: "1a;x=1" leaves "1a", which is 26 in base 16.
                    size = size.substr(0, size.find(';'));
                    size = trimOptionalWhitespace(size);
                    std::uint64_t value = 0;
                    auto [end, ec] =
                        std::from_chars(size.data(), size.data() + size.size(), value, 16);
                    // A size too large for 64 bits is refused here too, since from_chars reports
                    // it as an error.
                    if (size.empty() || ec != std::errc() || end != size.data() + size.size()) {
                        throw HttpFormatError("bad chunk size");
                    }
                    remaining_ = value;
                    state_ = value == 0 ? State::Trailer : State::Data;
                }
                break;
            }
            case State::Data: {
                // The minimum is taken in 64 bits and cannot exceed the input left, so the
                // narrowing loses nothing.
                std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, input.size() - i));
                body.append(input.substr(i, take));
                i += take;
                remaining_ -= take;
                if (remaining_ == 0) {
                    state_ = State::DataEnd;
                }
                break;
            }
            // The loop condition already excludes this state; the case completes the switch.
            case State::Done:
                break;
        }
    }
    return state_ == State::Done;
}

}  // namespace vostrel::standin
