/*
 * Builds the errors of the HTTP client and takes links out of their texts. The public constructor
 * sends its message through redactUrls() and hands the result to the private one, which composes
 * what(). The factories go through the public constructor too and then fill in the number that
 * belongs to their kind. Kind names come from one table, read through toString().
 */
#include "platform/services/http/http_error.h"

#include <glib.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/common/enum_table.h"

namespace vostrel {

template <>
struct EnumTraits<http::HttpErrorKind> {
    static constexpr std::string_view name = "HttpErrorKind";
    // These strings end up between the brackets of what(), so changing one changes the text that
    // the error mapper matches.
    static constexpr std::array entries{
        EnumEntry{http::HttpErrorKind::connectionTimeout, "connectionTimeout"},
        EnumEntry{http::HttpErrorKind::sendTimeout, "sendTimeout"},
        EnumEntry{http::HttpErrorKind::receiveTimeout, "receiveTimeout"},
        EnumEntry{http::HttpErrorKind::badCertificate, "badCertificate"},
        EnumEntry{http::HttpErrorKind::badResponse, "badResponse"},
        EnumEntry{http::HttpErrorKind::cancel, "cancel"},
        EnumEntry{http::HttpErrorKind::connectionError, "connectionError"},
        EnumEntry{http::HttpErrorKind::bodyTooLarge, "bodyTooLarge"},
        EnumEntry{http::HttpErrorKind::badUrl, "badUrl"},
        EnumEntry{http::HttpErrorKind::totalTimeout, "totalTimeout"},
        EnumEntry{http::HttpErrorKind::transferTooSlow, "transferTooSlow"},
        EnumEntry{http::HttpErrorKind::protocolError, "protocolError"},
        EnumEntry{http::HttpErrorKind::unknown, "unknown"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(http::HttpErrorKind);

}  // namespace vostrel

namespace vostrel::http {

namespace {
constexpr std::string_view kRedacted = "[REDACTED]";

// Characters that end an unquoted link in running text.
bool endsLink(char c) {
    return g_ascii_isspace(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

// What a value must hold to be taken for a link (or a part of one) rather than a plain name.
bool looksLikeLink(std::string_view value) {
    // A quoted "Location" stays readable under this rule, while a quoted "/a?t=1" is replaced.
    return value.find_first_of(":/?#@=&%") != std::string_view::npos;
}

struct Quote {
    std::string_view open;
    std::string_view close;
};
// GLib quotes with typographic marks; other libraries with plain ones.
constexpr Quote kQuotes[] = {{"\u2018", "\u2019"}, {"\u201C", "\u201D"}, {"\"", "\""}, {"'", "'"}};

}  // namespace

std::string redactUrls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // A quoted value that looks like a link goes whole.
        bool quoted = false;
        for (const Quote& quote : kQuotes) {
            if (text.substr(i, quote.open.size()) != quote.open) {
                continue;
            }
            const std::size_t from = i + quote.open.size();
            const std::size_t to = text.find(quote.close, from);
            // With no closing mark, or with a plain name inside, the opening mark falls through to
            // the later rules and the text after it is still scanned.
            if (to == std::string_view::npos || !looksLikeLink(text.substr(from, to - from))) {
                continue;
            }
            out.append(quote.open).append(kRedacted).append(quote.close);
            i = to + quote.close.size();
            quoted = true;
            break;
        }
        if (quoted) {
            continue;
        }
        // "scheme://authority/rest": the scheme and the host stay, user info and the rest go.
        if (text.substr(i, 3) == "://") {
            std::size_t end = i + 3;
            while (end < text.size() && !endsLink(text[end])) {
                ++end;
            }
            const std::string_view link = text.substr(i + 3, end - i - 3);
            // find_first_of gives npos when there is only an authority; min turns that into the
            // length of the link.
            const std::size_t authorityEnd = std::min(link.find_first_of("/?#"), link.size());
            std::string_view authority = link.substr(0, authorityEnd);
            // The last '@' counts, so user info that holds an '@' itself is dropped whole:
            // "a@b@host" leaves "host".
            const std::size_t at = authority.rfind('@');
            if (at != std::string_view::npos) {
                authority.remove_prefix(at + 1);
            }
            out.append("://").append(authority);
            if (at != std::string_view::npos || authorityEnd < link.size()) {
                out.append("/").append(kRedacted);
            }
            // `end` is at the delimiter or the end of the text, so a closing space or quote is
            // handled by the next round.
            i = end;
            continue;
        }
        // A query or a path outside quotes and without a scheme.
        const bool startsWord = i == 0 || endsLink(text[i - 1]);
        // A slash counts only at the start of a word, which keeps "text/html" whole, but a '?'
        // counts anywhere: "sub?t=1" becomes "sub?[REDACTED]". A '?' that ends a sentence stays,
        // because a link character must follow.
        if ((text[i] == '?' || (text[i] == '/' && startsWord)) && i + 1 < text.size() &&
            !endsLink(text[i + 1])) {
            std::size_t end = i + 1;
            while (end < text.size() && !endsLink(text[end])) {
                ++end;
            }
            out.push_back(text[i]);
            out.append(kRedacted);
            i = end;
            continue;
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

// The names are literals, so the view's data is terminated.
const char* toString(HttpErrorKind kind) noexcept {
    return enumName(kind, "unknown").data();
}

// Redacting before delegating means that what() and message() both hold the redacted text.
HttpClientError::HttpClientError(HttpErrorKind kind, const std::string& message)
    : HttpClientError(kind, redactUrls(message), Redacted{}) {}

// The base is initialised first and so reads `message` before the last initialiser moves it away.
HttpClientError::HttpClientError(HttpErrorKind kind, std::string message, Redacted)
    : std::runtime_error("HttpClientError [" + std::string(toString(kind)) + "]: " + message),
      kind_(kind),
      message_(std::move(message)) {}

HttpClientError HttpClientError::badStatus(int status) {
    HttpClientError error(HttpErrorKind::badResponse,
                          "the server answered with status code of " + std::to_string(status));
    error.status_ = status;
    return error;
}

// tooLarge(12, 10) reads "body longer than 10 bytes (stopped after 12)"; bytesRead() gives the 12
// without parsing the text.
HttpClientError HttpClientError::tooLarge(std::size_t bytesRead, std::size_t limit) {
    HttpClientError error(HttpErrorKind::bodyTooLarge, "body longer than " + std::to_string(limit) +
                                                           " bytes (stopped after " +
                                                           std::to_string(bytesRead) + ")");
    error.bytesRead_ = bytesRead;
    return error;
}

}  // namespace vostrel::http
