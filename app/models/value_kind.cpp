/*
 * Reads JSON numbers as 64-bit integers or doubles, compares and hashes doubles, appends strings,
 * reals and integers as JSON text, and builds the errors for unusable values. Both readers switch
 * on the JSON type and end in throwTypeError for anything but a number. The appenders add to the
 * caller's string, and appendJsonString checks the text with utf8Length before it settles on a
 * writer. No state is kept between calls.
 */
#include "app/models/value_kind.h"

#include "app/models/value_json.h"

#include <bit>
#include <charconv>

#include "platform/common/text.h"

namespace vostrel::value_detail {

void throwTypeError(std::string_view expected, const Json& got) {
    std::string message = "expected ";
    message += expected;
    message += ", got ";
    message += jsonKindName(got);
    throw ModelError::type(std::move(message));
}

void throwEnumMissing(const std::string& wireList) {
    throw ModelError::argument("A value must be provided. Supported values: " + wireList);
}

void throwEnumUnknown(const Json& got, const std::string& wireList) {
    throw ModelError::argument("`" + jsonText(got) +
                               "` is not one of the supported values: " + wireList);
}

// Integers above the int64 range and reals outside it are clamped to the nearest limit, and
// fractions are cut toward zero: 2.9 gives 2, -2.9 gives -2.
std::int64_t readInteger(const Json& value) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    switch (value.type()) {
        case Json::value_t::number_integer:
            return value.get_ref<const Json::number_integer_t&>();
        case Json::value_t::number_unsigned: {
            auto u = value.get_ref<const Json::number_unsigned_t&>();
            return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
        }
        case Json::value_t::number_float: {
            double d = std::trunc(value.get_ref<const Json::number_float_t&>());
            // NaN fails both range comparisons below, so it must leave here, before a cast that is
            // undefined for it.
            if (std::isnan(d))
                return 0;
            // The bound is 2^63 because kMax, 2^63 - 1, has no exact double. -2^63 has one and
            // fits, hence the strict < on the lower side.
            if (d >= 9223372036854775808.0)
                return kMax;
            if (d < -9223372036854775808.0)
                return kMin;
            return static_cast<std::int64_t>(d);
        }
        default:
            throwTypeError("int", value);
    }
}

double readReal(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer:
            return static_cast<double>(value.get_ref<const Json::number_integer_t&>());
        case Json::value_t::number_unsigned:
            return static_cast<double>(value.get_ref<const Json::number_unsigned_t&>());
        case Json::value_t::number_float:
            return value.get_ref<const Json::number_float_t&>();
        default:
            throwTypeError("double", value);
    }
}

bool realEquals(double a, double b) {
    // The bit comparison lets a NaN equal itself, which == denies, while == makes 0.0 equal -0.0
    // although their bits differ.
    return a == b || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

std::size_t realHash(double value) {
    // 0.0 and -0.0 are equal, so they hash alike; every other value hashes its bits (NaNs equal
    // only to the same bit pattern).
    if (value == 0)
        return 0x7265616cULL;
    return hashMix(std::bit_cast<std::size_t>(value));
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid (overlong forms,
// surrogates and code points above U+10FFFF included).
std::size_t utf8Length(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // An overlong example: E0 80 AF decodes to cp 0x2F, below 0x800, and gives 0.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return n;
}

}  // namespace

// Nothing is appended until the whole text has been scanned, so the fallback can write it from the
// start without leaving a partial string in out.
void appendJsonString(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = utf8Length(text, i);
        if (n == 0) {
            // Invalid UTF-8: the document writer's replacement rule decides the text.
            out += dumpJson(Json(std::string(text)));
            return;
        }
        i += n;
    }
    appendJsonQuoted(out, text);
}

void appendJsonReal(std::string& out, double value) {
    out += Json(value).dump();
}

void appendJsonInteger(std::string& out, std::int64_t value) {
    // The longest int64 text is the minimum, 20 characters with its sign, so to_chars has room for
    // every value.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    out.append(buffer, end);
}

}  // namespace vostrel::value_detail
