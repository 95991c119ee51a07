/*
 * Converts group types and dashboard tiles to and from text through the header's name tables, and
 * holds the tiles' layout data. Tile lookups go through one constant table indexed by enumerator
 * value. Unknown input is treated differently by each parser: a group type throws, while a tile
 * name in a layout is dropped.
 */
#include "app/enum/enum.h"

#include "app/enum/model_error.h"
#include "platform/common/text.h"

namespace vostrel {

std::vector<std::string> GroupTypeExtension::valueList() {
    std::vector<std::string> names;
    for (const auto& entry : EnumTraits<GroupType>::entries)
        names.emplace_back(entry.name);
    return names;
}

bool isComputedSelected(GroupType type) {
    return type == GroupType::URLTest || type == GroupType::Fallback || type == GroupType::Smart;
}

GroupType parseProfileType(std::string_view text) {
    if (auto type = enumFromAlias<GroupType>(text))
        return *type;
    throw ModelError::unimplemented();
}

std::string_view profileTypeName(GroupType type) {
    return enumAlias(type);
}

namespace {

// Spans in cells of the dashboard grid: the wide tiles take a full row of eight cells, the
// switches and small figures half of it. The VPN switch belongs to the mobile service and is not
// offered on the desktop.
const std::array<DashboardTile, enumCount<DashboardWidget>()>& tiles() {
    // Rows must stand in enumerator order, because dashboardWidgetTile indexes by value and never
    // compares the widget field. A forgotten row would still compile, leaving the last element
    // value-initialised with a span of 0 and no platforms.
    static const std::array<DashboardTile, enumCount<DashboardWidget>()> all{{
        {DashboardWidget::networkSpeed, 8, std::nullopt, {SupportPlatform::Linux}},
        {DashboardWidget::trafficUsage, 4, std::nullopt, {SupportPlatform::Linux}},
        {DashboardWidget::metainfo, 8, std::nullopt, {SupportPlatform::Linux}},
        {DashboardWidget::networkDetection, 4, std::nullopt, {SupportPlatform::Linux}},
        {DashboardWidget::tunButton, 4, std::nullopt, {SupportPlatform::Linux}},
        {DashboardWidget::vpnButton, 4, std::nullopt, {}},
        {DashboardWidget::systemProxyButton, 4, std::nullopt, {SupportPlatform::Linux}},
        {DashboardWidget::intranetIp, 4, std::nullopt, {SupportPlatform::Linux}},
        {DashboardWidget::memoryInfo, 4, std::nullopt, {SupportPlatform::Linux}},
        {DashboardWidget::changeServerButton, 8, std::nullopt, {SupportPlatform::Linux}},
        {DashboardWidget::serviceInfo, 8, std::nullopt, {SupportPlatform::Linux}},
    }};
    return all;
}

}  // namespace

const DashboardTile& dashboardWidgetTile(DashboardWidget widget) {
    return tiles()[static_cast<std::size_t>(widget)];
}

bool dashboardWidgetOnLinux(DashboardWidget widget) {
    // An empty platform list, as vpnButton has, skips the loop and gives false.
    for (auto platform : dashboardWidgetTile(widget).platforms) {
        if (platform == SupportPlatform::Linux)
            return true;
    }
    return false;
}

std::vector<DashboardWidget> DashboardWidgetParser::parseLayout(std::string_view text) {
    std::vector<DashboardWidget> result;
    if (text.empty())
        return result;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        // Without a further comma the length is npos, which takes the rest of the text. For
        // example, "metainfo, TUNBUTTON,,x" gives metainfo and tunButton; the empty piece and "x"
        // match no entry.
        std::string_view piece =
            trimAscii(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        for (const auto& entry : EnumTraits<DashboardWidget>::entries) {
            if (equalsIgnoringAsciiCase(entry.name, piece)) {
                result.push_back(entry.value);
                break;
            }
        }
        // Tested after the lookup so that the last piece, which no comma ends, is still matched.
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return result;
}

}  // namespace vostrel
