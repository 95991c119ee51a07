/*
 * Joins numbers with localized units and words. trafficText() relies on trafficUnitText() for the
 * unit; delayText() sorts a delay into nothing, a failure word or a figure.
 */
#include "app/l10n/figure_texts.h"

#include "app/l10n/l10n.h"
#include "app/models/app_state.h"

namespace vostrel {

std::string trafficUnitText(const AppLocalizations& texts, TrafficUnit unit) {
    switch (unit) {
        case TrafficUnit::B:
            return texts.unitB();
        case TrafficUnit::KB:
            return texts.unitKB();
        case TrafficUnit::MB:
            return texts.unitMB();
        case TrafficUnit::GB:
            return texts.unitGB();
        case TrafficUnit::TB:
            // TB leaves the switch so that the function returns a text on every path.
            break;
    }
    return texts.unitTB();
}

std::string trafficText(const AppLocalizations& texts, const TrafficValue& value,
                        std::string_view separator) {
    std::string text = value.showValue();
    text.append(separator);
    // Number and unit come from the same value, so they belong to one scaling.
    text += trafficUnitText(texts, value.trafficValueShow().unit);
    return text;
}

std::optional<std::string> delayText(const AppLocalizations& texts,
                                     std::optional<std::int64_t> delay) {
    if (!delay || *delay == 0) {
        return std::nullopt;
    }
    // Zero is already gone, so -1 gives the unavailable text and 120 the figure.
    if (*delay < 0) {
        return texts.delayUnavailable();
    }
    return texts.delayMilliseconds(std::to_string(*delay));
}

}  // namespace vostrel
