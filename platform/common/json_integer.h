#pragma once
// Whole numbers read from JSON. The JSON reader keeps a non-negative integer as unsigned 64-bit
// and a negative one as signed; is_number_integer() holds for both, so reading an unsigned value
// above the signed range with get<std::int64_t>() wraps it negative (2^64-1 reads as -1). Every
// integer taken from JSON goes through these, which look at the unsigned form first.
//
// Header-only, works with any nlohmann::basic_json; pure, safe from any thread.

#include <cstdint>
#include <limits>
#include <optional>

namespace vostrel {

// The value as a signed 64-bit number; none when it is no integer or lies above the signed range.
template <class JsonT>
std::optional<std::int64_t> jsonInt64(const JsonT& value) noexcept {
    if (value.is_number_unsigned()) {
        const auto number = value.template get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        return value.template get<std::int64_t>();
    }
    return std::nullopt;
}

// The value as an unsigned 64-bit number; none when it is no integer or is negative.
template <class JsonT>
std::optional<std::uint64_t> jsonUint64(const JsonT& value) noexcept {
    if (value.is_number_unsigned()) {
        return value.template get<std::uint64_t>();
    }
    if (value.is_number_integer()) {
        const auto number = value.template get<std::int64_t>();
        if (number >= 0) {
            return static_cast<std::uint64_t>(number);
        }
    }
    return std::nullopt;
}

// -1, 0 or 1 as `a` is below, equal to or above `b` over the whole range of both forms; none
// unless both are integers.
template <class JsonT>
std::optional<int> compareJsonIntegers(const JsonT& a, const JsonT& b) noexcept {
    if (!a.is_number_integer() || !b.is_number_integer()) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> ua = jsonUint64(a);
    const std::optional<std::uint64_t> ub = jsonUint64(b);
    if (ua && ub) {
        return *ua < *ub ? -1 : (*ua > *ub ? 1 : 0);
    }
    if (ua || ub) {
        // One is negative, the other is not.
        return ua ? 1 : -1;
    }
    const auto sa = a.template get<std::int64_t>();
    const auto sb = b.template get<std::int64_t>();
    return sa < sb ? -1 : (sa > sb ? 1 : 0);
}

}  // namespace vostrel
