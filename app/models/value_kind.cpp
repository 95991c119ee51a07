#include "app/models/value_kind.h"

#include <bit>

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
            if (std::isnan(d))
                return 0;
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
    return a == b || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

std::size_t realHash(double value) {
    // 0.0 and -0.0 are equal, so they hash alike; every other value hashes its bits (NaNs equal
    // only to the same bit pattern).
    if (value == 0)
        return 0x7265616cULL;
    return hashMix(std::bit_cast<std::size_t>(value));
}

}  // namespace vostrel::value_detail
