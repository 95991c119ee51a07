/*
 * Unwraps text step by step until an http or https URL with a host remains. extractNested() trims
 * and parses the text, and for an install-config link takes the "url" parameter through
 * clipboardQueryParameter() and calls itself on the decoded value. Whatever fails at a level makes
 * the whole result none.
 */
#include "app/common/clipboard_subscription.h"

#include <string_view>

#include "app/common/string_ext.h"
#include "app/common/subscription_resilience.h"

namespace vostrel {

namespace {

// A deep link wraps at most this many links in one another; deeper text is no subscription.
constexpr int kMaxLinkNesting = 16;

// The decoded value of the first query parameter `name` ("+" is a blank, as in a form); none when
// absent or not decodable.
std::optional<std::string> clipboardQueryParameter(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        std::size_t eq = pair.find('=');
        std::string key(pair.substr(0, eq));
        std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        // "+" is replaced before percent-decoding, so an encoded plus survives: a%2Bb+c becomes
        // "a+b c". The other order would turn both into blanks.
        for (char& c : key) {
            c = c == '+' ? ' ' : c;
        }
        for (char& c : value) {
            c = c == '+' ? ' ' : c;
        }
        std::optional<std::string> decodedKey = percentDecodeUtf8(key);
        if (!decodedKey || *decodedKey != name) {
            continue;
        }
        // The first matching name decides: if its value cannot be decoded, later duplicates are
        // not tried.
        return percentDecodeUtf8(value);
    }
    return std::nullopt;
}

std::optional<std::string> extractNested(const std::optional<std::string>& text, int depth) {
    // The outermost text has depth 0, so a URL inside 16 links is reached at depth 16 and
    // accepted, while a 17th link gives none. This bounds the recursion on input from outside.
    if (!text || depth > kMaxLinkNesting) {
        return std::nullopt;
    }
    std::string trimmed(trimAscii(*text));
    if (trimmed.empty()) {
        return std::nullopt;
    }
    std::optional<UriReference> uri = UriReference::parse(trimmed);
    if (!uri) {
        return std::nullopt;
    }
    const std::string scheme = asciiLower(uri->scheme);
    if (scheme == "http" || scheme == "https") {
        return uri->host.empty() ? std::nullopt : std::optional<std::string>(trimmed);
    }
    if (scheme == "clash" || scheme == "pumvale" || scheme == "vostrel") {
        if (uri->host != "install-config" || !uri->query) {
            return std::nullopt;
        }
        std::optional<std::string> inner = clipboardQueryParameter(*uri->query, "url");
        if (!inner || trimAscii(*inner).empty()) {
            return std::nullopt;
        }
        return extractNested(inner, depth + 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> extractSubscriptionUrl(const std::optional<std::string>& text) {
    return extractNested(text, 0);
}

}  // namespace vostrel
