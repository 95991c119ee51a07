#pragma once
// How proxy groups and proxies are presented (`ProxiesStyle`, the `proxiesStyle` of the
// configuration).
//
// An immutable value (record.h): copy and assign to change, share freely between threads. Stored
// enumeration names that are not known read as the field's default.

#include <string>

#include "app/models/record.h"

namespace vostrel {

struct ProxiesStyle {
    ProxiesType type = ProxiesType::list;
    ProxiesSortType sortType = ProxiesSortType::none;
    ProxiesLayout layout = ProxiesLayout::standard;
    ProxiesIconStyle iconStyle = ProxiesIconStyle::icon;
    ProxyCardType cardType = ProxyCardType::expand;
    // Icons by name; kept and written back, read by nothing else.
    Map<std::string, std::string> iconMap{};

    VOSTREL_RECORD(ProxiesStyle)
    static constexpr auto fields() {
        return std::tuple{
            field("type", &ProxiesStyle::type).fallback(),
            field("sortType", &ProxiesStyle::sortType).fallback(),
            field("layout", &ProxiesStyle::layout).fallback(),
            field("iconStyle", &ProxiesStyle::iconStyle).fallback(),
            field("cardType", &ProxiesStyle::cardType).fallback(),
            field("iconMap", &ProxiesStyle::iconMap),
        };
    }
};

}  // namespace vostrel
