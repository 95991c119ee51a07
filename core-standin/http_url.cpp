/*
 * Turns the text of an http or https URL into its connection and request parts. All checking sits
 * in parseHttpUrl; resolveRedirect only composes an absolute text from the base and the location
 * and passes it on, so a redirect target meets the same checks as a URL given directly. Neither
 * function keeps state.
 */
#include "core-standin/http_url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vostrel::standin {

std::optional<HttpUrl> parseHttpUrl(std::string_view text) {
    // Refusing these bytes anywhere means no part can later carry a line break into a request line
    // or Host header.
    if (std::any_of(text.begin(), text.end(),
                    [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) {
        return std::nullopt;
    }
    HttpUrl url;
    auto sep = text.find("://");
    if (sep == std::string_view::npos) {
        return std::nullopt;
    }
    std::string scheme(text.substr(0, sep));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme == "https") {
        url.tls = true;
        url.port = 443;
    } else if (scheme != "http") {
        return std::nullopt;
    }
    std::string_view rest = text.substr(sep + 3);
    auto slash = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, slash);
    std::string_view target =
        slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (auto hash = target.find('#'); hash != std::string_view::npos) {
        target = target.substr(0, hash);
    }
    if (authority.empty() || authority.find('@') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = authority;
    std::string_view portText;
    // Colons inside the brackets belong to the address: "[::1]:8080" gives host "::1" and port
    // text "8080".
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return std::nullopt;
            }
            portText = after.substr(1);
        }
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        portText = authority.substr(colon + 1);
    }
    if (host.empty()) {
        return std::nullopt;
    }
    if (!portText.empty()) {
        unsigned port = 0;
        auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // from_chars stops at the first non-digit, so "80a" shows as an early end; the range is
        // checked before narrowing to 16 bits.
        if (ec != std::errc() || end != portText.data() + portText.size() || port == 0 ||
            port > 65535) {
            return std::nullopt;
        }
        url.port = static_cast<std::uint16_t>(port);
    }
    url.host = std::string(host);
    url.authority = std::string(authority);
    url.target = target.empty()
                     ? "/"
                     : (target.front() == '?' ? "/" + std::string(target) : std::string(target));
    return url;
}

std::optional<HttpUrl> resolveRedirect(const HttpUrl& base, std::string_view location) {
    if (location.find("://") != std::string_view::npos) {
        return parseHttpUrl(location);
    }
    std::string scheme = base.tls ? "https://" : "http://";
    if (location.substr(0, 2) == "//") {
        return parseHttpUrl(scheme + std::string(location.substr(2)));
    }
    if (!location.empty() && location.front() == '/') {
        return parseHttpUrl(scheme + base.authority + std::string(location));
    }
    // Relative to the directory of the current target.
    std::string dir = base.target.substr(0, base.target.find('?'));
    // Keeps everything through the last slash: base target "/a/b?x=1" with location "c" gives
    // "/a/c".
    dir = dir.substr(0, dir.rfind('/') + 1);
    return parseHttpUrl(scheme + base.authority + dir + std::string(location));
}

}  // namespace vostrel::standin
