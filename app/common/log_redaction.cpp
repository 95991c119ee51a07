#include "app/common/log_redaction.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace vostrel {

namespace {

constexpr std::string_view kRedacted = "[REDACTED]";

struct RegexDeleter {
    void operator()(GRegex* regex) const noexcept { g_regex_unref(regex); }
};
using RegexPtr = std::unique_ptr<GRegex, RegexDeleter>;
struct MatchDeleter {
    void operator()(GMatchInfo* info) const noexcept { g_match_info_free(info); }
};
using MatchPtr = std::unique_ptr<GMatchInfo, MatchDeleter>;
struct UriDeleter {
    void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

RegexPtr compile(const char* pattern, bool caseless) {
    int flags = G_REGEX_OPTIMIZE | G_REGEX_RAW | (caseless ? G_REGEX_CASELESS : 0);
    return RegexPtr(g_regex_new(pattern, static_cast<GRegexCompileFlags>(flags),
                                static_cast<GRegexMatchFlags>(0), nullptr));
}

struct Patterns {
    // The start of a URL of any scheme (proxy share links, DNS servers, web sockets and the
    // client's own), also as JSON writes it with escaped slashes. Where it ends is decided by
    // urlEnd.
    RegexPtr urlStart = compile(R"([a-z][a-z0-9+.-]*:(?://|\\/\\/))", true);
    RegexPtr alreadyRedacted = compile(
        R"(^[a-z][a-z0-9+.-]*://(?:\[REDACTED\]@)?)"
        // A host name takes no colon, so that "host:port" with a port that is not a number is
        // parsed (and refused) rather than taken for a host; an IPv6 address (written without
        // brackets) has at least two.
        R"((?<host>[^\s/?#@\[\]:]+|[0-9a-f.]*:[0-9a-f.:]*:[0-9a-f.:]*(?:%[0-9a-z._~-]+)?)(?::\d+)?)"
        R"((?<path>(?:/[^/?#\s]*(?:/\[REDACTED\])?)?)(?:\?\[REDACTED\])?(?:#\[REDACTED\])?$)",
        true);
    // A credential header or field: its name (anywhere in a line, so longer names ending in it
    // count too; in JSON form with a quote before the colon; with blanks around the colon), then
    // its value: a quoted text, or the rest of the line with any folded continuation lines, or
    // only continuation lines.
    RegexPtr credentialHeader = compile(
        R"re(((?:authorization|cookie|api[-_]?key|password)"?[ \t]*:[ \t]*))re"
        R"re((?:"(?:[^"\\\r\n]|\\.)*"?|[^\r\n]+(?:\r?\n[ \t]+[^\r\n]*)*|(?:\r?\n[ \t]+[^\r\n]*)+))re",
        true);
    // "password=value", the value quoted or up to a blank or a separator.
    RegexPtr passwordField = compile(
        R"re(((?:password|passwd)[ \t]*=[ \t]*)(?:'[^'\r\n]*'?|"[^"\r\n]*"?|[^\s&;,'"]+))re", true);
};

const Patterns& patterns() {
    static const Patterns instance;
    return instance;
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), lower);
    return result;
}

// Whether `text` holds `word` (lower case) in any letter case.
bool containsCaseless(std::string_view text, std::string_view word) {
    return std::search(text.begin(), text.end(), word.begin(), word.end(),
                       [](char a, char b) { return lower(a) == b; }) != text.end();
}

// Whether the text names a credential header or field at all; most lines do not, and skip the
// patterns.
bool mentionsCredential(std::string_view text) {
    for (std::string_view word : {"authorization", "cookie", "api", "passw"}) {
        if (containsCaseless(text, word)) {
            return true;
        }
    }
    return false;
}

bool equalsCaseless(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

bool isHexOrDash(char c) {
    return g_ascii_isxdigit(c) || c == '-';
}
bool isWordOrDash(char c) {
    return g_ascii_isalnum(c) || c == '_' || c == '-';
}

// "^[0-9a-fA-F-]{8,}$|^[A-Za-z0-9_-]{16,}$"
bool isTokenShaped(std::string_view segment) {
    bool allHex = std::all_of(segment.begin(), segment.end(), isHexOrDash);
    bool allWord = std::all_of(segment.begin(), segment.end(), isWordOrDash);
    return (allHex && segment.size() >= 8) || (allWord && segment.size() >= 16);
}

// Length in characters (code points); bytes for text that is not UTF-8.
std::size_t characterCount(std::string_view text) {
    const char* end = nullptr;
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end)) {
        return static_cast<std::size_t>(
            g_utf8_strlen(text.data(), static_cast<gssize>(text.size())));
    }
    return text.size();
}

bool isBenign(std::string_view segment) {
    static constexpr std::array<std::string_view, 4> kNames = {"version", "manifest.json",
                                                               "favicon.ico", "health"};
    if (equalsCaseless(segment, kRedacted)) {
        return true;
    }
    if (segment.size() <= 13 &&
        std::find(kNames.begin(), kNames.end(), lowerAscii(segment)) != kNames.end()) {
        return true;
    }
    return characterCount(segment) <= 12 && !isTokenShaped(segment);
}

// Whether a host is rather base64 text than a name: it holds "=" or "+", a label longer than a
// name's 63 characters, or it is one token-shaped word without dots.
bool looksLikePayload(std::string_view host) {
    if (host.find_first_of("=+") != std::string_view::npos) {
        return true;
    }
    if (host.find_first_of(".:") == std::string_view::npos && isTokenShaped(host)) {
        return true;
    }
    std::size_t label = 0;
    for (char c : host) {
        label = c == '.' ? 0 : label + 1;
        if (label > 63) {
            return true;
        }
    }
    return false;
}

// Keeps an empty path, "/" and one benign segment; otherwise the first segment (when benign,
// else a marker) and one marker for the rest.
std::string redactPath(std::string_view path) {
    if (path.empty() || path == "/") {
        return std::string(path);
    }
    std::string_view lead = path.front() == '/' ? "/" : "";
    // The first non-empty segment, and whether another one follows.
    std::string_view first;
    bool more = false;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t slash = path.find('/', start);
        std::size_t stop = slash == std::string_view::npos ? path.size() : slash;
        if (stop > start) {
            if (!first.empty()) {
                more = true;
                break;
            }
            first = path.substr(start, stop - start);
        }
        start = stop + 1;
    }
    if (more) {
        std::string result(lead);
        result += isBenign(first) ? first : kRedacted;
        result += '/';
        result += kRedacted;
        return result;
    }
    if (isBenign(first)) {
        return std::string(path);
    }
    return std::string(lead) + std::string(kRedacted);
}

// False for most URLs that cannot match the already-redacted shape, without running it: there a
// "?" or "#" only stands before "[REDACTED]", and the path holds at most two slashes, the second
// one followed by "[REDACTED]".
bool mayBeRedacted(std::string_view url) {
    std::string_view rest = url.substr(url.find("://") + 3);
    for (char marker : {'?', '#'}) {
        for (std::size_t at = rest.find(marker); at != std::string_view::npos;
             at = rest.find(marker, at + 1)) {
            if (!equalsCaseless(rest.substr(at + 1, kRedacted.size()), kRedacted)) {
                return false;
            }
        }
    }
    std::size_t firstSlash = rest.find('/');
    if (firstSlash == std::string_view::npos) {
        return true;
    }
    std::size_t secondSlash = rest.find('/', firstSlash + 1);
    if (secondSlash == std::string_view::npos) {
        return true;
    }
    return rest.find('/', secondSlash + 1) == std::string_view::npos &&
           equalsCaseless(rest.substr(secondSlash + 1, kRedacted.size()), kRedacted);
}

bool isAlreadyRedacted(std::string_view url) {
    if (!mayBeRedacted(url)) {
        return false;
    }
    std::string_view text = url;
    GMatchInfo* raw = nullptr;
    bool matched = g_regex_match_full(patterns().alreadyRedacted.get(), text.data(),
                                      static_cast<gssize>(text.size()), 0,
                                      static_cast<GRegexMatchFlags>(0), &raw, nullptr);
    MatchPtr info(raw);
    if (!matched) {
        return false;
    }
    int begin = -1;
    int end = -1;
    // A vmess link, or base64 where the host would be, is a secret of its own.
    if (g_match_info_fetch_named_pos(info.get(), "host", &begin, &end) && begin >= 0 &&
        looksLikePayload(lowerAscii(
            text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin))))) {
        return false;
    }
    if (equalsCaseless(text.substr(0, 8), "vmess://")) {
        return false;
    }
    begin = end = -1;
    std::string_view group;
    if (g_match_info_fetch_named_pos(info.get(), "path", &begin, &end) && begin >= 0) {
        group = text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
    }
    // The marker may stand in any letter case, as the pattern allows.
    return equalsCaseless(redactPath(group), group);
}

std::optional<int> defaultPort(std::string_view scheme) {
    if (scheme == "http") {
        return 80;
    }
    if (scheme == "https") {
        return 443;
    }
    return std::nullopt;
}

bool isPlainHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

// The replacement built from the parsed parts of `url`. `plainHost` tells whether the host was
// a plain name (letters, digits, dots and hyphens).
std::string rebuild(std::string_view url, bool& plainHost) {
    if (url.find('\0') != std::string_view::npos) {
        return "[URL_REDACTED]";  // the parser would see only the part before the zero byte
    }
    // User info runs to the last "@" of the authority: a password may hold "@" itself, and the
    // parser would split at the first one and keep the rest as the host.
    const std::size_t authorityStart = url.find("://") + 3;
    const std::size_t authorityEnd = std::min(url.find_first_of("/?#", authorityStart), url.size());
    const std::size_t at = url.substr(0, authorityEnd).rfind('@');
    const bool hasUserinfo = at != std::string_view::npos && at >= authorityStart;
    std::string text(url.substr(0, authorityStart));
    text += url.substr(hasUserinfo ? at + 1 : authorityStart);
    UriPtr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri || g_uri_get_scheme(uri.get()) == nullptr) {
        return "[URL_REDACTED]";
    }
    std::string scheme = lowerAscii(g_uri_get_scheme(uri.get()));
    if (scheme == "vmess") {
        return "[URL_REDACTED]";  // the whole link is an encoded document with the user id
    }
    std::string result;
    result.reserve(url.size());
    result += scheme;
    result += "://";
    if (hasUserinfo && at > authorityStart) {
        result += "[REDACTED]@";
    }
    const char* host = g_uri_get_host(uri.get());
    std::string lowerHost = lowerAscii(host != nullptr ? host : "");
    plainHost =
        !lowerHost.empty() && std::all_of(lowerHost.begin(), lowerHost.end(), isPlainHostCharacter);
    if (looksLikePayload(lowerHost)) {
        return "[URL_REDACTED]";  // an encoded secret where a host would be (legacy share links)
    }
    result += lowerHost;
    int port = g_uri_get_port(uri.get());
    if (port >= 0 && defaultPort(scheme) != port) {
        result += ':';
        result += std::to_string(port);
    }
    const char* path = g_uri_get_path(uri.get());
    result += redactPath(path != nullptr ? path : "");
    if (g_uri_get_query(uri.get()) != nullptr) {
        result += "?[REDACTED]";
    }
    if (g_uri_get_fragment(uri.get()) != nullptr) {
        result += "#[REDACTED]";
    }
    return result;
}

std::string sanitizeUrl(std::string_view url) {
    if (isAlreadyRedacted(url)) {
        return std::string(url);
    }
    bool plainHost = false;
    std::string result = rebuild(url, plainHost);
    // The parser decodes and normalises some parts (a host written as "%2F." comes back as "/.");
    // unless the host is a plain name, a result that would not survive its own redaction
    // unchanged is not trusted.
    bool ignored = false;
    if (!plainHost && !isAlreadyRedacted(result) && rebuild(result, ignored) != result) {
        return "[URL_REDACTED]";
    }
    return result;
}

// Replaces every match of `regex` in `text` with what `replace` makes of it.
template <class Replace>
std::string replaceMatches(const GRegex* regex, const std::string& text, Replace replace) {
    GMatchInfo* raw = nullptr;
    g_regex_match_full(regex, text.c_str(), static_cast<gssize>(text.size()), 0,
                       static_cast<GRegexMatchFlags>(0), &raw, nullptr);
    MatchPtr info(raw);
    std::string result;
    std::size_t copied = 0;
    while (g_match_info_matches(info.get())) {
        int begin = -1;
        int end = -1;
        g_match_info_fetch_pos(info.get(), 0, &begin, &end);
        result.append(text, copied, static_cast<std::size_t>(begin) - copied);
        result += replace(info.get(),
                          std::string_view(text).substr(static_cast<std::size_t>(begin),
                                                        static_cast<std::size_t>(end - begin)));
        copied = static_cast<std::size_t>(end);
        g_match_info_next(info.get(), nullptr);
    }
    if (copied == 0) {
        return text;
    }
    result.append(text, copied, std::string::npos);
    return result;
}

// Where the URL whose scheme separator ends at `from` ends: at a blank, "<", ">" or a quote.
// Once its query or fragment has begun an apostrophe does not end it ("?name=it's&token=x",
// "?token='x'"), and a value in double quotes right after "=" is taken whole.
std::size_t urlEnd(std::string_view text, std::size_t from) {
    bool inQuery = false;
    std::size_t i = from;
    while (i < text.size()) {
        const char c = text[i];
        if (g_ascii_isspace(c) || c == '<' || c == '>') {
            break;
        }
        if (c == '"') {
            const std::size_t close =
                inQuery && text[i - 1] == '=' ? text.find('"', i + 1) : std::string_view::npos;
            if (close == std::string_view::npos ||
                text.substr(i, close - i).find_first_of("\r\n") != std::string_view::npos) {
                break;
            }
            i = close + 1;
            continue;
        }
        if (c == '\'' && !inQuery) {
            break;
        }
        inQuery = inQuery || c == '?' || c == '#';
        ++i;
    }
    return i;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) {
        return text;
    }
    std::size_t at = text.find(from);
    if (at == std::string::npos) {
        return text;
    }
    // Built piece by piece into a new string: GCC 12 at -O3 reports overlapping copies inside
    // an in-place replace that has none.
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    for (; at != std::string::npos; at = text.find(from, done)) {
        out.append(text, done, at - done);
        out.append(to);
        done = at + from.size();
    }
    out.append(text, done);
    return out;
}

std::string urlPass(std::string text) {
    // Every URL has "//" after its scheme ("\/\/" when JSON escaped it); most lines have none.
    if (text.find("//") == std::string::npos && text.find("\\/\\/") == std::string::npos) {
        return text;
    }
    const GRegex* start = patterns().urlStart.get();
    std::string result;
    std::size_t copied = 0;
    std::size_t from = 0;
    while (from < text.size()) {
        GMatchInfo* raw = nullptr;
        g_regex_match_full(start, text.c_str(), static_cast<gssize>(text.size()),
                           static_cast<gint>(from), static_cast<GRegexMatchFlags>(0), &raw,
                           nullptr);
        MatchPtr info(raw);
        int begin = -1;
        int separatorEnd = -1;
        if (!g_match_info_matches(info.get()) ||
            !g_match_info_fetch_pos(info.get(), 0, &begin, &separatorEnd)) {
            break;
        }
        const auto urlBegin = static_cast<std::size_t>(begin);
        const std::size_t end = urlEnd(text, static_cast<std::size_t>(separatorEnd));
        std::string_view url = std::string_view(text).substr(urlBegin, end - urlBegin);
        // A URL inside a JSON text has its slashes escaped; it is redacted as written plain and
        // escaped again.
        const bool escaped =
            text.compare(static_cast<std::size_t>(separatorEnd) - 4, 4, "\\/\\/") == 0;
        std::string replacement =
            escaped ? replaceAll(sanitizeUrl(replaceAll(std::string(url), "\\/", "/")), "/", "\\/")
                    : sanitizeUrl(url);
        result.append(text, copied, urlBegin - copied);
        result += replacement;
        copied = end;
        from = std::max(end, urlBegin + 1);
    }
    if (copied == 0) {
        return text;
    }
    result.append(text, copied, std::string::npos);
    return result;
}

std::string blankCredentials(const GRegex* regex, const std::string& text) {
    return replaceMatches(regex, text, [](GMatchInfo* info, std::string_view match) {
        int begin = -1;
        int end = -1;
        g_match_info_fetch_pos(info, 1, &begin, &end);
        std::string kept;
        std::size_t nameLength = 0;
        if (begin >= 0) {
            const char* subject = g_match_info_get_string(info);
            kept.assign(subject + begin, static_cast<std::size_t>(end - begin));
            nameLength = kept.size();
        }
        // A quoted JSON value keeps its quotes.
        const bool quoted = nameLength < match.size() && match[nameLength] == '"' &&
                            match.substr(0, nameLength).find(':') != std::string_view::npos;
        if (quoted) {
            return kept.append("\"").append(kRedacted).append("\"");
        }
        return kept.append(kRedacted);
    });
}

// The text with credential values blanked, or nothing when it names no credential.
std::optional<std::string> headerPass(const std::string& text) {
    if (!mentionsCredential(text)) {
        return std::nullopt;
    }
    std::string result = blankCredentials(patterns().credentialHeader.get(), text);
    return blankCredentials(patterns().passwordField.get(), result);
}

}  // namespace

std::string redactUrls(std::string_view input) {
    // A header name inside a URL ("https://h/xcookie:v") is blanked after the URL was looked at,
    // which makes a new URL text; the two passes repeat until neither changes anything, so the
    // result is its own redaction. Ordinary lines take one round.
    constexpr int kMaxRounds = 8;
    std::string text(input);
    for (int round = 0; round < kMaxRounds; ++round) {
        text = urlPass(std::move(text));
        std::optional<std::string> blanked = headerPass(text);
        if (!blanked || *blanked == text) {
            break;
        }
        text = std::move(*blanked);
    }
    return text;
}

}  // namespace vostrel
