/*
 * Reduces a subscription response to the headers and update interval its profile keeps. The two
 * functions are independent and hold no state: one filters in two passes, fixed names first and
 * prefixed names after them in arrival order, the other parses a number by hand so that bad text
 * gives no value instead of an exception.
 */
#include "app/services/subscription_headers.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/string_ext.h"
#include "app/common/subscription_resilience.h"
#include "platform/common/text.h"

namespace vostrel {

using http::HttpHeaders;

namespace {

const char* const kNamedHeaders[] = {"announce",     "support-url",   "profile-update-interval",
                                     "x-hwid-limit", "profile-title", "profile-web-page-url"};

// Expects a name already in lower case. A name shorter than eight characters is clipped by substr
// and simply compares unequal.
bool startsWithPumvale(std::string_view lowerName) {
    return lowerName.substr(0, 8) == "pumvale-";
}

}  // namespace

Map<std::string, std::string> keptSubscriptionHeaders(const HttpHeaders& headers) {
    std::vector<std::pair<std::string, std::string>> kept;
    for (const char* name : kNamedHeaders) {
        std::optional<std::string> value = headers.first(name);
        // A header whose first value is empty is left out, even when a later one of the same name
        // has text.
        if (value && !value->empty()) {
            kept.emplace_back(name, std::move(*value));
        }
    }
    std::vector<std::string> seen;
    for (const auto& [name, value] : headers.entries()) {
        std::string lower = asciiLower(name);
        // Names are compared in lower case, so a prefixed header repeated in another case is a
        // duplicate. Unlike the named headers above, an empty value is kept here.
        if (!startsWithPumvale(lower) || isStoredOutsideConfigHeader(lower) ||
            std::find(seen.begin(), seen.end(), lower) != seen.end()) {
            continue;
        }
        seen.push_back(lower);
        // The first value of a repeated header counts, in the place of its first occurrence.
        kept.emplace_back(std::move(lower), value);
    }
    return Map<std::string, std::string>(std::move(kept));
}

std::optional<Duration> subscriptionUpdateInterval(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    std::string_view text = trimAscii(*value);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // Needs at least one character after the prefix: a bare "0x" stays decimal and is refused at
    // the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // Whole hours beyond this would overflow the count itself; such a value is no interval.
    constexpr std::int64_t kMaxHours = std::int64_t{1} << 40;
    std::int64_t hours = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            return std::nullopt;
        }
        // With "0x18" the count goes 0, 1, 1 * 16 + 8 = 24 hours. The limit is checked after each
        // digit, so the next multiplication starts from at most 2^40 and cannot overflow.
        hours = hours * base + digit;
        if (hours > kMaxHours) {
            return std::nullopt;
        }
    }
    if (negative || hours < 1) {
        return std::nullopt;
    }
    // An interval longer than the microsecond clock holds (about 292,000 years) is held at the
    // longest whole number of hours it does hold.
    constexpr std::int64_t kLongestHours =
        Duration::max().count() /
        std::chrono::duration_cast<Duration>(std::chrono::hours(1)).count();
    // The clamp comes before the conversion to the finer unit, which would otherwise overflow for
    // counts that passed the 2^40 limit.
    return std::chrono::duration_cast<Duration>(std::chrono::hours(std::min(hours, kLongestHours)));
}

}  // namespace vostrel
