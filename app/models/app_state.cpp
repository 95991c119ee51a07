/*
 * Turns byte counts into display text and builds traffic samples and exit-address values from core
 * or lookup-service JSON. Number and unit both derive from one scaling step, so the text forms
 * agree. The JSON factories read through two small helpers that throw on a bad member, so no
 * half-filled object is returned.
 */
#include "app/models/app_state.h"

#include "app/models/record_impl.h"

#include "app/models/value_text.h"

#include <fmt/format.h>

#include <functional>
#include <limits>

namespace vostrel {

namespace {

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = kKiB * 1024;
constexpr std::int64_t kGiB = kMiB * 1024;
constexpr std::int64_t kTiB = kGiB * 1024;

// Non-negative integers may be stored as unsigned, so 2^63 also passes the integer test; the extra
// bound sends it to the error instead of letting it turn negative.
std::int64_t trafficCount(const Json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return 0;
    }
    if (it->is_number_integer() &&
        !(it->is_number_unsigned() &&
          it->get<std::uint64_t>() >
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
        return it->get<std::int64_t>();
    }
    // A whole number beyond the integer range, a fraction, or no number at all.
    value_detail::throwTypeError("int", *it);
}

// Stricter than trafficCount: an absent or null member is an error here. An empty text is
// accepted.
std::string ipText(const Json& json, const char* key) {
    if (!json.is_object()) {
        throw ModelError::format("invalid json");
    }
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
        throw ModelError::format("invalid json");
    }
    return it->get<std::string>();
}

}  // namespace

TrafficValueShow TrafficValue::trafficValueShow() const {
    const auto v = static_cast<double>(value_);
    // Largest unit first, with strict comparisons: 1536 fails the first three and gives 1.5 KB.
    // Zero and negative counts fall through to bytes.
    if (value_ > kTiB) {
        return {v / static_cast<double>(kTiB), TrafficUnit::TB};
    }
    if (value_ > kGiB) {
        return {v / static_cast<double>(kGiB), TrafficUnit::GB};
    }
    if (value_ > kMiB) {
        return {v / static_cast<double>(kMiB), TrafficUnit::MB};
    }
    if (value_ > kKiB) {
        return {v / static_cast<double>(kKiB), TrafficUnit::KB};
    }
    return {v, TrafficUnit::B};
}

std::string TrafficValue::showValue() const {
    // Rounding follows the choice of unit, so 1048575 bytes show as "1024 KB", not "1 MB".
    return fixedText(trafficValueShow().value);
}

std::string TrafficValue::showUnit() const {
    return std::string(enumName(trafficValueShow().unit));
}

std::string TrafficValue::show() const {
    return showValue() + " " + showUnit();
}

std::string TrafficValue::toString() const {
    return showValue() + showUnit();
}

std::size_t TrafficValue::hashCode() const {
    return std::hash<std::int64_t>{}(value_);
}

// The clock supplies the id, which takes part in equality; use withId where samples must compare
// equal.
Traffic::Traffic(std::int64_t up, std::int64_t down)
    : Traffic(DateTime::now().millisecondsSinceEpoch(), TrafficValue(up), TrafficValue(down)) {}

Traffic Traffic::withId(std::int64_t id, std::int64_t up, std::int64_t down) {
    return Traffic(id, TrafficValue(up), TrafficValue(down));
}

Traffic Traffic::fromMap(const Json& map) {
    if (!map.is_object()) {
        value_detail::throwTypeError("Map", map);
    }
    return Traffic(trafficCount(map, "up"), trafficCount(map, "down"));
}

std::string Traffic::toString() const {
    return up_.toString() + "↑ " + down_.toString() + "↓";
}

std::size_t Traffic::hashCode() const {
    // Covers the same three fields as operator==. XOR ignores order, so swapping up and down keeps
    // the hash although the samples differ.
    return std::hash<std::int64_t>{}(id_) ^ up_.hashCode() ^ down_.hashCode();
}

IpInfo IpInfo::fromCountryCodeJson(const Json& json) {
    // A separate statement fixes the order: "ip" is checked before the country, whereas argument
    // evaluation order is unspecified.
    std::string ip = ipText(json, "ip");
    return IpInfo(std::move(ip), ipText(json, "country_code"));
}

IpInfo IpInfo::fromCountryJson(const Json& json) {
    std::string ip = ipText(json, "ip");
    return IpInfo(std::move(ip), ipText(json, "country"));
}

std::string IpInfo::toString() const {
    return "IpInfo{ip: " + ip_ + ", countryCode: " + countryCode_ + "}";
}

VOSTREL_DEFINE_RECORD(ViewSize)
VOSTREL_DEFINE_RECORD(Package)
VOSTREL_DEFINE_RECORD(TrafficValueShow)
VOSTREL_DEFINE_VALUE_RECORD(AppState)

}  // namespace vostrel
