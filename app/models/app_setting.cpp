/*
 * Supplies the default dashboard tiles and the readers that turn stored settings into
 * AppSettingProps. Reading the record reaches readDashboardWidgets for the tile list, which
 * rejects a wrong kind and leaves the elements to the tolerant reader.
 */
#include "app/models/app_setting.h"

#include "app/models/record_impl.h"

#include <vector>

namespace vostrel {

List<DashboardWidget> defaultDashboardWidgets() {
    static const List<DashboardWidget> list{DashboardWidget::metainfo,
                                            DashboardWidget::changeServerButton};
    return list;
}

List<DashboardWidget> dashboardWidgetsSafeFormJson(const Json* json) {
    if (json == nullptr || !json->is_array())
        return defaultDashboardWidgets();
    std::vector<DashboardWidget> tiles;
    for (const auto& element : *json) {
        // match gives an empty result for an unknown element, which is then dropped.
        if (auto tile = JsonKind<DashboardWidget>::match(element))
            tiles.push_back(*tile);
    }
    return List<DashboardWidget>(std::move(tiles));
}

List<DashboardWidget> app_setting_detail::readDashboardWidgets(const Json* value) {
    if (value == nullptr)
        return defaultDashboardWidgets();
    // Checked here because the tolerant reader would quietly turn a non-array into the defaults.
    if (!value->is_array())
        value_detail::throwTypeError("List", *value);
    return dashboardWidgetsSafeFormJson(value);
}

AppSettingProps AppSettingProps::safeFromJson(const Json* json) {
    if (json == nullptr)
        return AppSettingProps{};
    return fromJson(*json);
}

VOSTREL_DEFINE_RECORD(AppSettingProps)

}  // namespace vostrel
