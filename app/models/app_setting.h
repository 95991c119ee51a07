#pragma once
// General application settings (`AppSettingProps`, the `appSetting` of the configuration):
// language, dashboard tiles, start-up and exit behaviour, the delay-test URL, app-update
// bookkeeping, interface switches and whether a subscription's own settings, theme and logo apply.
//
// An immutable value (record.h): copy and assign to change, share freely between threads. The tile
// list reads tolerantly: tile names this version does not know are skipped, not fatal.

#include <cstdint>
#include <optional>
#include <string>

#include "app/models/record.h"

namespace vostrel {

// The tiles a fresh dashboard shows: the subscription's information and the server switch.
List<DashboardWidget> defaultDashboardWidgets();

// The delay-test URL: a public endpoint that answers every request with 204 and no body.
inline constexpr const char* kDefaultTestUrl = "https://cp.cloudflare.com/generate_204";

// The tolerant reader of a stored tile list: the default tiles when `json` is null; otherwise the
// elements that are exactly a tile's stored name, in stored order with repeats kept (other texts
// and other JSON kinds are skipped). An empty array gives no tiles. Never throws.
List<DashboardWidget> dashboardWidgetsSafeFormJson(const Json* json);

namespace app_setting_detail {

// Absent gives the default tiles; a non-array fails the read; an array goes to the tolerant
// reader.
List<DashboardWidget> readDashboardWidgets(const Json* value);

}  // namespace app_setting_detail

struct AppSettingProps {
    // A locale tag with "_" between language and country ("zh_CN"); none follows the system.
    std::optional<std::string> locale{};
    List<DashboardWidget> dashboardWidgets = defaultDashboardWidgets();
    bool onlyStatisticsProxy = false;
    bool autoLaunch = false;
    bool silentLaunch = false;
    bool autoRun = false;
    bool openLogs = false;
    bool closeConnections = true;
    std::string testUrl = kDefaultTestUrl;
    bool isAnimateToPage = true;
    bool autoCheckUpdate = true;
    // Milliseconds since the Unix epoch.
    std::int64_t lastUpdateCheckMs = 0;
    List<std::string> updateMirrors{};
    std::string updateSnoozedVersion{};
    // Milliseconds since the Unix epoch.
    std::int64_t updateSnoozedUntilMs = 0;
    bool showLabel = false;
    bool disclaimerAccepted = false;
    bool minimizeOnExit = true;
    // Kept and written back; nothing on the desktop acts on it.
    bool hidden = false;
    bool developerMode = false;
    bool overrideProviderSettings = false;
    bool applySubscriptionTheme = true;
    bool applySubscriptionLogo = true;
    bool overrideNetworkSettings = false;

    // The default settings for a missing object; any other object goes through fromJson, whose
    // failures reach the caller.
    static AppSettingProps safeFromJson(const Json* json);

    VOSTREL_RECORD(AppSettingProps)
    static constexpr auto fields() {
        return std::tuple{
            field("locale", &AppSettingProps::locale),
            field("dashboardWidgets", &AppSettingProps::dashboardWidgets)
                .readWith(&app_setting_detail::readDashboardWidgets),
            field("onlyStatisticsProxy", &AppSettingProps::onlyStatisticsProxy),
            field("autoLaunch", &AppSettingProps::autoLaunch),
            field("silentLaunch", &AppSettingProps::silentLaunch),
            field("autoRun", &AppSettingProps::autoRun),
            field("openLogs", &AppSettingProps::openLogs),
            field("closeConnections", &AppSettingProps::closeConnections),
            field("testUrl", &AppSettingProps::testUrl),
            field("isAnimateToPage", &AppSettingProps::isAnimateToPage),
            field("autoCheckUpdate", &AppSettingProps::autoCheckUpdate),
            field("lastUpdateCheckMs", &AppSettingProps::lastUpdateCheckMs),
            field("updateMirrors", &AppSettingProps::updateMirrors),
            field("updateSnoozedVersion", &AppSettingProps::updateSnoozedVersion),
            field("updateSnoozedUntilMs", &AppSettingProps::updateSnoozedUntilMs),
            field("showLabel", &AppSettingProps::showLabel),
            field("disclaimerAccepted", &AppSettingProps::disclaimerAccepted),
            field("minimizeOnExit", &AppSettingProps::minimizeOnExit),
            field("hidden", &AppSettingProps::hidden),
            field("developerMode", &AppSettingProps::developerMode),
            field("overrideProviderSettings", &AppSettingProps::overrideProviderSettings),
            field("applySubscriptionTheme", &AppSettingProps::applySubscriptionTheme),
            field("applySubscriptionLogo", &AppSettingProps::applySubscriptionLogo),
            field("overrideNetworkSettings", &AppSettingProps::overrideNetworkSettings),
        };
    }
};

}  // namespace vostrel
