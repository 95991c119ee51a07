#pragma once
// Figures as the interface shows them, in the current language: byte amounts with their unit
// and delays in milliseconds. Numbers are written the one way the client writes them (fixedText,
// plain ASCII digits), whatever the process locale; only the words and units follow the
// language.
//
// Threading: main thread only (reads the current language).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/enum/enum.h"

namespace vostrel {

class AppLocalizations;
class TrafficValue;

// The unit's text: `unitB` ... `unitTB` ("MB"; Russian "МБ").
std::string trafficUnitText(const AppLocalizations& texts, TrafficUnit unit);
// The scaled value (at most two decimals, no trailing zeros), `separator`, and its unit:
// "1.5 GB" with a blank, "3.5MB" with none.
std::string trafficText(const AppLocalizations& texts, const TrafficValue& value,
                        std::string_view separator = " ");
// None for none or 0 (not measured, or a test running); `delayUnavailable` ("n/a") for a negative
// delay (a failed test); else `delayMilliseconds` ("120 ms").
std::optional<std::string> delayText(const AppLocalizations& texts,
                                     std::optional<std::int64_t> delay);

}  // namespace vostrel
