#pragma once
// The rules behind a subscription's addresses and the metadata its server sends in response
// headers: the one normal form in which subscription links are compared, the rule for links taken
// from headers and beacons, the ordered download candidates, the mirror-list, subscription-id and
// usage-header parsers, and the headers kept out of the stored configuration.
//
// Pure functions without state; safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel {

struct SubscriptionInfo;
template <class K, class V>
class Map;

// A URI reference split into its parts, each in normal form: scheme and host in lower case, the
// scheme's default port left out, dot segments of the path resolved, percent-escapes with
// upper-case digits and unreserved characters unescaped. Parts stay percent-encoded.
struct UriReference {
    std::string scheme;
    std::string userInfo;
    // Without the brackets of an IPv6 address; its zone, if any, after one "%" in its own case.
    std::string host;
    bool hasAuthority = false;
    // -1 when absent (or the scheme's default).
    int port = -1;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // None for text that is not a URI reference: an invalid percent-escape, a port out of range,
    // a control character, or a malformed authority.
    static std::optional<UriReference> parse(std::string_view text);
    // The reference written out again.
    std::string toString() const;
};

// The text trimmed, then parsed and written out again; trimmed text that does not parse stays as
// it is. Two subscription links are the same when their normal forms are equal.
std::string normalizeProfileUrl(std::string_view text);

// A link the client may follow when a response header or a beacon names it: https with a host, or
// plain http only to the local host.
bool isAllowedSubscriptionUri(const std::optional<UriReference>& uri);

// The download order: the preferred link first when it is one of the others, then the primary
// link, the mirrors and the fallback link; in normal form, without empty entries or repeats, at
// most kMaxSubscriptionCandidates.
inline constexpr std::size_t kMaxSubscriptionCandidates = 6;
std::vector<std::string> subscriptionCandidates(std::string_view primaryUrl,
                                                const std::vector<std::string>& mirrors,
                                                const std::optional<std::string>& fallbackUrl,
                                                const std::optional<std::string>& preferredUrl);

// The non-empty pieces of a header value between runs of commas, semicolons and whitespace.
std::vector<std::string_view> splitHeaderList(std::string_view value);

// The allowed links of a "pumvale-sub-mirrors" value, written out, without repeats, at most
// kMaxSubscriptionMirrors.
inline constexpr std::size_t kMaxSubscriptionMirrors = 8;
std::vector<std::string> parseSubscriptionMirrors(const std::optional<std::string>& value);

// The trimmed "pumvale-sub-id" value when it is 1 to 128 UTF-16 code units long.
std::optional<std::string> parseSubscriptionSubId(const std::optional<std::string>& value);

// Length of UTF-8 text in UTF-16 code units (a malformed byte counts as one unit).
std::size_t utf16Length(std::string_view text);

namespace SubscriptionInfoExt {
// The "subscription-userinfo" header ("upload=1; download=2; total=3; expire=4"): each figure 0
// when absent or not an integer (decimal or 0x hexadecimal, optional sign).
SubscriptionInfo formHString(const std::optional<std::string>& value);
}  // namespace SubscriptionInfoExt

// True for the five headers whose values live in secure storage or in the profile's own fields.
bool isStoredOutsideConfigHeader(std::string_view name);

// The headers without those five; the very same map when it holds none of them.
Map<std::string, std::string> withoutSecretHeaders(const Map<std::string, std::string>& headers);

}  // namespace vostrel
