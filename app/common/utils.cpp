/*
 * Holds the client's small text and display rules, each computed from its arguments alone except
 * for the clock, the random source and the network interfaces. The text parsers sit in the unnamed
 * namespace: getFileNameForDisposition reads its header through headerParameters, and
 * compareVersions reads both sides through parseVersion, which cuts with splitAll and converts
 * with versionNumber. Malformed input mostly leads to a fallback value such as none, 0 or 1
 * instead of an error. The interface source is the one member an instance keeps.
 */
#include "app/common/utils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "app/common/string_ext.h"
#include "platform/common/clock.h"
#include "platform/common/text.h"

namespace vostrel {

namespace {

std::mt19937_64& ordinaryRandom() {
    // One engine per thread, seeded at its first use there, so id() and uuidV4() need no lock for
    // it.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

// Empty parts are kept, so the result has at least one part: "a__b" cut at "_" gives "a", "" and
// "b". The separator must not be empty, because `from` would then stop advancing and the loop
// would not end.
std::vector<std::string> splitAll(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        std::size_t at = text.find(separator, from);
        if (at == std::string_view::npos) {
            parts.emplace_back(text.substr(from));
            return parts;
        }
        parts.emplace_back(text.substr(from, at - from));
        from = at + separator.size();
    }
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The parameters of a header value "value; name=token; name2=\"quoted\"" with lower-case names.
std::map<std::string, std::string> headerParameters(std::string_view header) {
    std::map<std::string, std::string> parameters;
    // What stands before the first ';' is not a parameter and is skipped. At the top of each round
    // `i` stands on a ';' or is npos, which ends the loop. In "attachment; filename=a.txt" the ';'
    // is at 10, the name is read from 11 up to the '=' at 20, and the value starts at 21.
    std::size_t i = header.find(';');
    while (i != std::string_view::npos && i < header.size()) {
        ++i;  // past ';'
        std::size_t nameEnd = i;
        while (nameEnd < header.size() && header[nameEnd] != '=' && header[nameEnd] != ';') {
            ++nameEnd;
        }
        std::string name = lower(trimAscii(header.substr(i, nameEnd - i)));
        if (nameEnd >= header.size() || header[nameEnd] == ';') {
            if (!name.empty()) {
                // A name without '=' is recorded with an empty value.
                parameters[name] = "";
            }
            i = nameEnd < header.size() ? nameEnd : std::string_view::npos;
            continue;
        }
        std::size_t v = nameEnd + 1;
        while (v < header.size() && (header[v] == ' ' || header[v] == '\t')) {
            ++v;
        }
        std::string value;
        // A quoted value is read character by character, because a ';' inside the quotes belongs
        // to the value: "a;b.txt" stays whole.
        if (v < header.size() && header[v] == '"') {
            ++v;
            while (v < header.size() && header[v] != '"') {
                // A backslash makes the next character literal, so \" adds a quote instead of
                // closing the value.
                if (header[v] == '\\' && v + 1 < header.size()) {
                    ++v;
                }
                value.push_back(header[v]);
                ++v;
            }
            // The search starts at the closing quote, so text between it and the next ';' is
            // ignored. With no closing quote the value runs to the end of the header and the loop
            // stops.
            std::size_t next = header.find(';', v);
            i = next;
        } else {
            std::size_t next = header.find(';', v);
            std::size_t end = next == std::string_view::npos ? header.size() : next;
            value = std::string(trimAscii(header.substr(v, end - v)));
            i = next;
        }
        if (!name.empty()) {
            // When a name is repeated, the last value wins.
            parameters[name] = value;
        }
    }
    return parameters;
}

// An integer as the version rule reads it: optional sign and digits, 0 otherwise.
long long versionNumber(std::string_view text) {
    text = trimAscii(text);
    // std::from_chars reads a '-' but not a '+', so the plus is removed by hand. A second sign
    // after it is refused here, otherwise "+-5" would be read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
            return 0;
        }
    }
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be a number that fits: "3rc" and a value too large for long long both
    // count as 0.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return 0;
    }
    return value;
}

// `preRelease` is none without a dash and an empty text for a dash with nothing after it;
// compareVersions treats the two differently.
struct Version {
    std::vector<long long> parts;
    std::optional<std::string> preRelease;
};

Version parseVersion(std::string_view text) {
    text = trimAscii(text);
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) {
        text.remove_prefix(1);
    }
    // The part after '+' goes first, so a dash inside it does not start a pre-release.
    // "v1.2.3-beta+7" becomes the parts 1, 2, 3 and the pre-release "beta", while "1.2.3+a-b" has
    // no pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        text = text.substr(0, plus);
    }
    Version version;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        version.preRelease = std::string(text.substr(dash + 1));
        text = text.substr(0, dash);
    }
    if (!text.empty()) {
        for (const auto& part : splitAll(text, ".")) {
            version.parts.push_back(versionNumber(part));
        }
    }
    return version;
}

}  // namespace

// Null is replaced here, so `interfaces_` is never null and getLocalIpAddress can use it without a
// check.
Utils::Utils(std::shared_ptr<const NetworkInterfaceSource> interfaces)
    : interfaces_(interfaces ? std::move(interfaces)
                             : std::make_shared<const SystemNetworkInterfaces>()) {}

std::string Utils::id() const {
    std::string text = std::to_string(wallMicrosecondsNow());
    // The letters keep ids taken within the same microsecond apart, with high probability.
    std::uniform_int_distribution<int> letter(0, 25);
    for (int i = 0; i < 8; ++i) {
        text.push_back(static_cast<char>('a' + letter(ordinaryRandom())));
    }
    return text;
}

std::string Utils::uuidV4() const {
    std::uint8_t bytes[16];
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(byte(ordinaryRandom()));
    }
    // The upper half of byte 6 becomes the version digit 4, as 0xAB turns into 0x4B. The top two
    // bits of byte 8 become binary 10, as 0xFF turns into 0xBF, so that digit is 8, 9, a or b.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        appendHex(text, bytes[i]);
    }
    return text;
}

std::string Utils::getOverwriteLabel(std::string_view label) const {
    // A trailing "(<digits>)" is counted up; the digits are handled as text, so no number is too
    // long for it.
    if (label.size() >= 3 && label.back() == ')') {
        std::size_t digitsEnd = label.size() - 1;
        std::size_t digitsStart = digitsEnd;
        while (digitsStart > 0 &&
               std::isdigit(static_cast<unsigned char>(label[digitsStart - 1]))) {
            --digitsStart;
        }
        // "Home()" has no digits and "Home 2)" no opening bracket, so both fall through and get
        // "(1)" added. For "Home(9)" the digits span 5 to 6 and the bracket is at 4.
        if (digitsStart < digitsEnd && digitsStart > 0 && label[digitsStart - 1] == '(') {
            std::string number(label.substr(digitsStart, digitsEnd - digitsStart));
            // Drops leading zeros but leaves at least one digit: "007" becomes "7" and "000"
            // becomes "0".
            number.erase(0, std::min(number.find_first_not_of('0'), number.size() - 1));
            int i = static_cast<int>(number.size()) - 1;
            // Adds one by hand: closing nines turn into zeros and the digit before them goes up,
            // so "199" becomes "200". When all digits were nines, a 1 is put in front, so "99"
            // becomes "100".
            while (i >= 0 && number[static_cast<std::size_t>(i)] == '9') {
                number[static_cast<std::size_t>(i)] = '0';
                --i;
            }
            if (i < 0) {
                number.insert(number.begin(), '1');
            } else {
                ++number[static_cast<std::size_t>(i)];
            }
            return std::string(label.substr(0, digitsStart - 1)) + "(" + number + ")";
        }
    }
    return std::string(label) + "(1)";
}

std::optional<Locale> Utils::getLocaleForString(const std::optional<std::string>& text) const {
    if (!text) {
        return std::nullopt;
    }
    auto parts = splitAll(*text, "_");
    switch (parts.size()) {
        case 1:
            return Locale{parts[0], std::nullopt, std::nullopt};
        case 2:
            // Two parts are taken as language and country, so the script stays none.
            return Locale{parts[0], std::nullopt, parts[1]};
        case 3:
            return Locale{parts[0], parts[1], parts[2]};
        default:
            return std::nullopt;
    }
}

std::optional<std::string> Utils::getFileNameForDisposition(
    const std::optional<std::string>& value) const {
    if (!value) {
        return std::nullopt;
    }
    auto parameters = headerParameters(*value);
    if (auto extended = parameters.find("filename*"); extended != parameters.end()) {
        // "UTF-8''na%C3%AFve.txt" is cut at the two quotes, and the second piece decodes to
        // "naïve.txt". Without that separator, or when decoding fails, the plain "filename" is
        // tried next.
        auto pieces = splitAll(extended->second, "''");
        if (pieces.size() >= 2) {
            if (auto decoded = percentDecodeUtf8(pieces[1])) {
                return decoded;
            }
        }
    }
    if (auto plain = parameters.find("filename"); plain != parameters.end()) {
        return plain->second;
    }
    return std::nullopt;
}

std::string Utils::getLocalIpAddress() const {
    return pickLocalIpAddress(interfaces_->list());
}

std::optional<std::string> Utils::delayBadgeLabel(std::optional<int> delay) const {
    if (!delay || *delay == 0) {
        return std::nullopt;
    }
    if (*delay < 0) {
        return "n/a";
    }
    return std::to_string(*delay) + " ms";
}

int Utils::getProfilesColumns(double width) const {
    double columns = std::floor(width / 320.0);
    // Written as a negation so that NaN, for which every ordered comparison is false, also gives
    // one column, like zero and negative widths. A width of 1000 gives 3.125, so three columns.
    if (!(columns >= 1.0)) {
        return 1;
    }
    // Capped before the cast, because converting a double outside the range of int is undefined.
    return columns >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(columns);
}

int Utils::compareVersions(std::string_view a, std::string_view b) const {
    try {
        Version va = parseVersion(a);
        Version vb = parseVersion(b);
        // Just the first three parts count and missing ones read as 0, so "1.2" equals "1.2.0" and
        // a fourth part changes nothing.
        for (std::size_t i = 0; i < 3; ++i) {
            long long x = i < va.parts.size() ? va.parts[i] : 0;
            long long y = i < vb.parts.size() ? vb.parts[i] : 0;
            if (x != y) {
                return x < y ? -1 : 1;
            }
        }
        if (!va.preRelease && !vb.preRelease) {
            return 0;
        }
        // With equal numbers a release ranks above its pre-releases: "1.0.0" is higher than
        // "1.0.0-beta".
        if (!va.preRelease) {
            return 1;
        }
        if (!vb.preRelease) {
            return -1;
        }
        // Pre-releases are compared as plain text, character by character, so "beta.10" comes
        // before "beta.2". The result is then reduced to -1, 0 or 1.
        int order = va.preRelease->compare(*vb.preRelease);
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    } catch (...) {
        return 0;
    }
}

}  // namespace vostrel
