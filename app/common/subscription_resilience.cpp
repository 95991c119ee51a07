/*
 * Parses and writes links in one normal form, and reads the subscription headers built on them.
 * UriReference::parse and toString are the core: normalizeProfileUrl joins them so that links can
 * be compared as text, and isAllowedSubscriptionUri decides on the parsed parts. The mirror parser
 * and subscriptionCandidates use these to drop repeats while keeping the order of preference. The
 * remaining functions read the subscription id and the usage counters, and take out the headers
 * that are stored apart from the configuration. Nothing here keeps state between calls.
 */
#include "app/common/subscription_resilience.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>

#include "app/common/string_ext.h"
#include "app/models/profile.h"

namespace vostrel {

namespace {

// GLib hands out these strings from its own allocator, so they must be released with g_free and
// not with delete.
struct GFreeDeleter {
    void operator()(char* text) const noexcept { g_free(text); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

// Expects the scheme in lower case. The -1 for other schemes is also the value for "no port", so
// parse can compare the two without a special case.
int defaultPort(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    return -1;
}

// RFC 3986 section 5.2.4: "." and ".." segments resolved against the path itself.
std::string removeDotSegments(std::string_view input) {
    // Each turn takes a piece off the front of `input` and may change the end of `output`. For
    // "/a/b/../c" the output grows to "/a/b", the "/.." cuts it back to "/a", and "/c" is added,
    // giving "/a/c".
    std::string output;
    output.reserve(input.size());
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            // Two of the three characters go; the remaining "/" starts the next segment.
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            // A closing "/.." leaves "/" as input, so "/a/.." ends as "/" and not as an empty
            // path. With nothing left in the output the cut does nothing, so ".." cannot climb
            // above the root.
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            auto cut = output.rfind('/');
            output.resize(cut == std::string::npos ? 0 : cut);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The search starts at 1 so that a leading "/" stays with its segment. At least one
            // character is taken each time, which guarantees that the loop ends.
            std::size_t next = input.find('/', 1);
            std::size_t take = next == std::string_view::npos ? input.size() : next;
            output.append(input.substr(0, take));
            input.remove_prefix(take);
        }
    }
    return output;
}

bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed and would
        // count as control characters.
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// An optional sign, then decimal digits or "0x" and hexadecimal digits; none otherwise.
std::optional<std::int64_t> parseHeaderInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // Needs at least one character after the prefix. A bare "0x" stays decimal and fails below at
    // the "x".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    // Reading into an unsigned type refuses a second sign, as in "+-5". The end must be the end of
    // the text, so "12a" gives none, and so does a number too large for 64 bits.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative side reaches one further: 2^63 is allowed only with a minus sign.
    if (magnitude > kMax + (negative ? 1 : 0)) {
        return std::nullopt;
    }
    if (negative) {
        // The smallest value is returned directly because 2^63 has no positive signed form that
        // could be negated. Other values take the plain way: "-0x10" becomes 16 and then -16.
        return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(magnitude);
    }
    return static_cast<std::int64_t>(magnitude);
}

bool allOf(std::string_view text, std::string_view allowed) {
    return std::all_of(text.begin(), text.end(), [allowed](char c) {
        // isalnum is defined only for unsigned char values and EOF, so the byte is converted
        // before the call.
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 || std::isalnum(byte) != 0 || allowed.find(c) != std::string_view::npos;
    });
}

// A host as written in a link: letters, digits, "-._~", the sub-delimiters and ":" (an IPv6
// address, without its brackets); bytes beyond ASCII (an international name) pass. An IPv6
// address may carry a zone after one "%" ("fe80::1%eth0", written "[fe80::1%25eth0]"): the zone
// is letters, digits and "-._~", so it writes out again as it came.
bool isHostText(std::string_view host) {
    const std::size_t zone = host.find('%');
    if (zone == std::string_view::npos) {
        return allOf(host, "-._~!$&'()*+,;=:");
    }
    const std::string_view address = host.substr(0, zone);
    const std::string_view name = host.substr(zone + 1);
    // The ":" is required, so a "%" is accepted only after an IPv6 address and not after a plain
    // name. A second "%" falls into the zone name and is refused there.
    return address.find(':') != std::string_view::npos && allOf(address, ":.") && !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
                      std::string_view("-._~").find(c) != std::string_view::npos;
           });
}

// The address part of a host in lower case; an IPv6 zone names an interface and keeps its case.
std::string hostLower(std::string_view host) {
    // Without a "%" the position is npos and substr takes the whole host. "FE80::1%Eth0" becomes
    // "fe80::1%Eth0".
    const std::size_t zone = host.find('%');
    std::string lower = asciiLower(host.substr(0, zone));
    if (zone != std::string_view::npos) {
        lower.append(host.substr(zone));
    }
    return lower;
}

// Names in lower case, compared exactly; a header name in other letter case is not found.
constexpr std::array<std::string_view, 5> kStoredOutsideConfigHeaders = {
    "pumvale-sub-mirrors", "pumvale-sub-id", "fallback-url", "pumvale-sub-beacon",
    "pumvale-sub-beacon-key"};

}  // namespace

std::optional<UriReference> UriReference::parse(std::string_view text) {
    // This also keeps out a zero byte, at which the C string given to GLib would end, leaving the
    // rest of the text unread.
    if (hasControlCharacter(text)) {
        return std::nullopt;
    }
    // GLib splits and normalises the percent-escapes of each part; case, default port and dot
    // segments are ours.
    std::string input(text);
    char* scheme = nullptr;
    char* userInfo = nullptr;
    char* host = nullptr;
    int port = -1;
    char* path = nullptr;
    char* query = nullptr;
    char* fragment = nullptr;
    gboolean ok = g_uri_split(input.c_str(), G_URI_FLAGS_ENCODED, &scheme, &userInfo, &host, &port,
                              &path, &query, &fragment, nullptr);
    // Takes ownership before the result is tested, so the strings are released on the early
    // returns too. The raw pointers stay usable until the function ends.
    GText owned[] = {GText(scheme), GText(userInfo), GText(host),
                     GText(path),   GText(query),    GText(fragment)};
    if (!ok) {
        return std::nullopt;
    }
    // GLib decodes the host's escapes and ends the user information at the first "@", leaving the
    // rest in the host. A host that then holds what no host may (an "@", a space, a "%", ...) is a
    // malformed authority: written out again, it would read back as another link (one "@" fewer,
    // the spaces trimmed).
    if (host != nullptr && !isHostText(host)) {
        return std::nullopt;
    }
    UriReference uri;
    uri.scheme = scheme != nullptr ? asciiLower(scheme) : std::string();
    // Tells an authority with an empty host from no authority at all; the host text is empty in
    // both cases, but only the first is written with "//".
    uri.hasAuthority = host != nullptr;
    uri.userInfo = userInfo != nullptr ? userInfo : "";
    uri.host = host != nullptr ? hostLower(host) : std::string();
    // A port that the scheme implies is dropped, so an https link with ":443" and one without it
    // become the same text.
    uri.port = port == defaultPort(uri.scheme) ? -1 : port;
    uri.path = path != nullptr ? path : "";
    // Only a link with a scheme has a complete path. In a relative reference a leading ".." still
    // has meaning for the base it will be joined to.
    if (!uri.scheme.empty()) {
        uri.path = removeDotSegments(uri.path);
    }
    // Query and fragment are set only when present: a bare "?" is kept as an empty query and
    // written out again.
    if (query != nullptr) {
        uri.query = query;
    }
    if (fragment != nullptr) {
        uri.fragment = fragment;
    }
    return uri;
}

std::string UriReference::toString() const {
    std::string out;
    if (!scheme.empty()) {
        out.append(scheme).push_back(':');
    }
    if (hasAuthority) {
        out.append("//");
        if (!userInfo.empty()) {
            out.append(userInfo).push_back('@');
        }
        // Hosts are held without brackets and only an IPv6 address contains ":", so the colon
        // decides. Without brackets its last group would read as a port.
        bool bracketed = host.find(':') != std::string::npos;
        if (bracketed) {
            out.push_back('[');
        }
        // The zone separator is held decoded and must go out as "%25", which parse turns back into
        // "%".
        const std::size_t zone = host.find('%');
        out.append(host.substr(0, zone));
        if (zone != std::string::npos) {
            out.append("%25").append(host.substr(zone + 1));
        }
        if (bracketed) {
            out.push_back(']');
        }
        if (port >= 0) {
            out.append(":").append(std::to_string(port));
        }
    }
    // A path that starts with "//" would read back as an authority: "/." keeps it a path. A
    // relative path whose first segment holds a ":" (once its escapes are decoded) would read back
    // as a scheme: "./" keeps it a path.
    if (!hasAuthority && path.rfind("//", 0) == 0) {
        out.append("/.");
    } else if (scheme.empty() && !hasAuthority &&
               path.substr(0, path.find('/')).find(':') != std::string::npos) {
        out.append("./");
    }
    out.append(path);
    if (query) {
        out.append("?").append(*query);
    }
    if (fragment) {
        out.append("#").append(*fragment);
    }
    return out;
}

// Text that cannot be parsed comes back trimmed but otherwise as it is, so callers can still
// compare it and need no error path.
std::string normalizeProfileUrl(std::string_view text) {
    std::string_view trimmed = trimAscii(text);
    auto uri = UriReference::parse(trimmed);
    return uri ? uri->toString() : std::string(trimmed);
}

// Plain http is accepted only for the loopback host, where the traffic stays on the device. Port,
// user information and path play no part in the decision. A scheme without a host is refused.
bool isAllowedSubscriptionUri(const std::optional<UriReference>& uri) {
    if (!uri || uri->scheme.empty() || uri->host.empty()) {
        return false;
    }
    if (uri->scheme == "https") {
        return true;
    }
    if (uri->scheme == "http") {
        // The host is already lower case and without brackets; "[::1]" is listed for hosts
        // written that way by a parser that keeps them.
        return uri->host == "localhost" || uri->host == "127.0.0.1" || uri->host == "::1" ||
               uri->host == "[::1]";
    }
    return false;
}

std::vector<std::string> subscriptionCandidates(std::string_view primaryUrl,
                                                const std::vector<std::string>& mirrors,
                                                const std::optional<std::string>& fallbackUrl,
                                                const std::optional<std::string>& preferredUrl) {
    // Views into the arguments, which outlive the call's work; only the normal forms are new
    // strings.
    std::vector<std::string_view> base;
    base.reserve(mirrors.size() + 2);
    base.push_back(primaryUrl);
    for (const auto& mirror : mirrors) {
        base.emplace_back(mirror);
    }
    if (fallbackUrl && !trimAscii(*fallbackUrl).empty()) {
        base.emplace_back(*fallbackUrl);
    }

    std::vector<std::string_view> working;
    working.reserve(base.size() + 1);
    if (preferredUrl && !trimAscii(*preferredUrl).empty()) {
        std::string preferred = normalizeProfileUrl(*preferredUrl);
        // The preferred URL can only move a known link to the front, not bring in a new one, so a
        // remembered address that is no longer listed is dropped. Both sides are normalised, so a
        // difference in letter case of the host or a default port does not matter.
        bool known = std::any_of(base.begin(), base.end(), [&](std::string_view url) {
            return normalizeProfileUrl(url) == preferred;
        });
        if (known) {
            working.emplace_back(*preferredUrl);
        }
    }
    // The preferred link is now in the list twice and the loop below drops the later one: with
    // primary P, mirrors M1 and M2, and M2 preferred, the order becomes M2, P, M1.
    working.insert(working.end(), base.begin(), base.end());

    std::vector<std::string> candidates;
    for (std::string_view entry : working) {
        std::string normal = normalizeProfileUrl(entry);
        if (normal.empty() ||
            std::find(candidates.begin(), candidates.end(), normal) != candidates.end()) {
            continue;
        }
        candidates.push_back(std::move(normal));
        // Counted after empty and repeated entries are gone. When the limit cuts, it takes the end
        // of the list, where the fallback stands.
        if (candidates.size() == kMaxSubscriptionCandidates) {
            break;
        }
    }
    return candidates;
}

// Runs of separators give no empty pieces: "a,, b;" yields "a" and "b". A link that itself
// contains "," or ";" is cut there. The pieces point into `value`, which must outlive them.
std::vector<std::string_view> splitHeaderList(std::string_view value) {
    auto isSeparator = [](char c) {
        return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
               c == '\v' || c == '\f';
    };
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && isSeparator(value[i])) {
            ++i;
        }
        std::size_t start = i;
        while (i < value.size() && !isSeparator(value[i])) {
            ++i;
        }
        if (i > start) {
            pieces.push_back(value.substr(start, i - start));
        }
    }
    return pieces;
}

std::vector<std::string> parseSubscriptionMirrors(const std::optional<std::string>& value) {
    std::vector<std::string> mirrors;
    if (!value) {
        return mirrors;
    }
    for (std::string_view piece : splitHeaderList(*value)) {
        // Pieces that are malformed or not allowed are skipped without failing the rest. Repeats
        // are found on the written-out form, and only accepted links count towards the limit.
        auto uri = UriReference::parse(piece);
        if (!isAllowedSubscriptionUri(uri)) {
            continue;
        }
        std::string text = uri->toString();
        if (std::find(mirrors.begin(), mirrors.end(), text) != mirrors.end()) {
            continue;
        }
        mirrors.push_back(std::move(text));
        if (mirrors.size() == kMaxSubscriptionMirrors) {
            break;
        }
    }
    return mirrors;
}

// A character beyond U+FFFF counts as two and a malformed byte as one, so this differs from both
// the byte count and the number of characters.
std::size_t utf16Length(std::string_view text) {
    return utf16Units(text).size();
}

std::optional<std::string> parseSubscriptionSubId(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    std::string_view trimmed = trimAscii(*value);
    std::size_t length = utf16Length(trimmed);
    // A longer id is refused, not shortened: 128 ASCII letters pass, and so do 64 characters of
    // two units each. Text that is blank after trimming has length 0 and gives none.
    if (length < 1 || length > 128) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

namespace SubscriptionInfoExt {

// Reads "key=number" pieces separated by ";", such as "upload=1; download=2; total=10". Spaces
// around keys and numbers are trimmed and unknown keys ignored. Negative numbers are kept as they
// come.
SubscriptionInfo formHString(const std::optional<std::string>& value) {
    SubscriptionInfo info;
    if (!value) {
        return info;
    }
    std::optional<std::int64_t> upload;
    std::optional<std::int64_t> download;
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> expire;
    std::string_view rest = *value;
    while (true) {
        std::size_t end = rest.find(';');
        std::string_view piece = rest.substr(0, end);
        std::size_t equals = piece.find('=');
        // A piece without "=" or without anything before it carries no key and is skipped.
        if (equals != std::string_view::npos && equals != 0) {
            std::string_view key = trimAscii(piece.substr(0, equals));
            auto number = parseHeaderInteger(trimAscii(piece.substr(equals + 1)));
            // A later piece with the same key replaces an earlier one, also with "not a number".
            if (key == "upload") {
                upload = number;
            } else if (key == "download") {
                download = number;
            } else if (key == "total") {
                total = number;
            } else if (key == "expire") {
                expire = number;
            }
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    // Missing and unreadable numbers both end as 0, so "total=5;total=x" gives 0 and not 5.
    info.upload = upload.value_or(0);
    info.download = download.value_or(0);
    info.total = total.value_or(0);
    info.expire = expire.value_or(0);
    return info;
}

}  // namespace SubscriptionInfoExt

bool isStoredOutsideConfigHeader(std::string_view name) {
    return std::find(kStoredOutsideConfigHeaders.begin(), kStoredOutsideConfigHeaders.end(),
                     name) != kStoredOutsideConfigHeaders.end();
}

// Returns a new map without the listed names; the input is untouched and the other entries keep
// their order. The first scan only avoids rebuilding when there is nothing to remove.
Map<std::string, std::string> withoutSecretHeaders(const Map<std::string, std::string>& headers) {
    const auto& entries = headers.entries();
    bool any = std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
        return isStoredOutsideConfigHeader(entry.first);
    });
    if (!any) {
        return headers;
    }
    std::vector<std::pair<std::string, std::string>> kept;
    kept.reserve(entries.size());
    for (const auto& entry : entries) {
        if (!isStoredOutsideConfigHeader(entry.first)) {
            kept.push_back(entry);
        }
    }
    return Map<std::string, std::string>(std::move(kept));
}

}  // namespace vostrel
