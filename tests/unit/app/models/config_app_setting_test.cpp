// Application settings: defaults, the tolerant dashboard-tile reader and the strict fields.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/models/app_setting.h"
#include "app/models/value_json.h"

namespace vostrel {
namespace {

// Reads application settings from JSON, compares them with the defaults and writes them back. Two
// kinds of reading meet here: the dashboard tile list drops entries it cannot use, while the other
// members tested throw ModelError on a wrong type. A missing settings map gives defaults, but a
// map that is present is read strictly.
TEST(AppSettingPropsTest, EmptyObjectReadsAsDefaultAndWritesEveryKey) {
    AppSettingProps read = AppSettingProps::fromJson(Json::object());
    EXPECT_EQ(read, AppSettingProps{});
    EXPECT_TRUE(read.testUrl.starts_with("https://"));
    EXPECT_TRUE(read.testUrl.ends_with("/generate_204"));

    Json json = read.toJson();
    EXPECT_EQ(json.size(), 24u);
    EXPECT_TRUE(json["locale"].is_null());
    EXPECT_EQ(json["dashboardWidgets"], Json::parse(R"(["metainfo","changeServerButton"])"));
    // Checking the first and last key pins the written order. Sorted keys would put
    // dashboardWidgets ahead of locale.
    EXPECT_EQ(json.begin().key(), "locale");
    EXPECT_EQ((--json.end()).key(), "overrideNetworkSettings");
    EXPECT_TRUE(
        read.toString().starts_with("AppSettingProps(locale: null, dashboardWidgets: "
                                    "[DashboardWidget.metainfo, "));
}

TEST(AppSettingPropsTest, TileListSkipsWhatItDoesNotKnow) {
    struct Row {
        const char* name;
        const char* stored;  // the whole settings object
        std::vector<DashboardWidget> expected;
    };
    const std::vector<DashboardWidget> defaults{DashboardWidget::metainfo,
                                                DashboardWidget::changeServerButton};
    // Filtering happens per entry: "weather" and 7 are dropped, and both memoryInfo entries stay.
    // An empty list is a stored choice and stays empty, while null or an absent key gives the two
    // default tiles.
    const Row rows[] = {
        {"unknown names and other kinds skipped, repeats kept",
         R"({"dashboardWidgets":["memoryInfo","weather",7,"memoryInfo"]})",
         {DashboardWidget::memoryInfo, DashboardWidget::memoryInfo}},
        {"names compared exactly",
         R"({"dashboardWidgets":["MemoryInfo","networkSpeed"]})",
         {DashboardWidget::networkSpeed}},
        {"an empty list stays empty", R"({"dashboardWidgets":[]})", {}},
        {"null gives the default tiles", R"({"dashboardWidgets":null})", defaults},
        {"absent gives the default tiles", R"({})", defaults},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AppSettingProps read = AppSettingProps::fromJson(Json::parse(row.stored));
        EXPECT_EQ(read.dashboardWidgets.vector(), row.expected);
    }
}

TEST(AppSettingPropsTest, TileListThatIsNoListFailsTheRead) {
    // Tolerance covers the entries, not the member itself: text in place of the list fails the
    // whole settings read. The tile reader called on its own, as in the next test, answers a
    // non-list with the defaults.
    EXPECT_THROW(AppSettingProps::fromJson(Json::parse(R"({"dashboardWidgets":"memoryInfo"})")),
                 ModelError);
}

TEST(AppSettingPropsTest, TolerantTileReaderNeverFails) {
    EXPECT_EQ(dashboardWidgetsSafeFormJson(nullptr), defaultDashboardWidgets());
    Json notAList = Json::parse(R"({"a":1})");
    EXPECT_EQ(dashboardWidgetsSafeFormJson(&notAList), defaultDashboardWidgets());
}

TEST(AppSettingPropsTest, WholeNumbersAreCutFromAnyJsonNumber) {
    // 1.7e12 parses as a floating-point number and still gives 1700000000000. The fraction in
    // 1700000000123.9 is cut off, not rounded up to 124.
    AppSettingProps read = AppSettingProps::fromJson(Json::parse(R"({"lastUpdateCheckMs":1.7e12,
            "updateSnoozedUntilMs":1700000000123.9})"));
    EXPECT_EQ(read.lastUpdateCheckMs, 1700000000000);
    EXPECT_EQ(read.updateSnoozedUntilMs, 1700000000123);
}

TEST(AppSettingPropsTest, SafeReaderDefaultsOnlyAMissingMap) {
    EXPECT_EQ(AppSettingProps::safeFromJson(nullptr), AppSettingProps{});
    Json stored = Json::parse(R"({"autoRun":true,"locale":"ja"})");
    AppSettingProps read = AppSettingProps::safeFromJson(&stored);
    EXPECT_TRUE(read.autoRun);
    EXPECT_EQ(read.locale, "ja");

    struct Row {
        const char* name;
        const char* stored;
    };
    // One bad member is enough to fail the read, even a single wrong element inside a list.
    // Falling back to defaults here would silently discard the user's other settings.
    const Row failing[] = {
        {"boolean as text", R"({"autoRun":"yes"})"},
        {"text as number", R"({"testUrl":204})"},
        {"integer as text", R"({"lastUpdateCheckMs":"0"})"},
        {"mirror that is no text", R"({"updateMirrors":["https://a",1]})"},
        {"mirrors that are no list", R"({"updateMirrors":"https://a"})"},
    };
    for (const auto& row : failing) {
        SCOPED_TRACE(row.name);
        Json bad = Json::parse(row.stored);
        EXPECT_THROW(AppSettingProps::safeFromJson(&bad), ModelError);
    }
}

}  // namespace
}  // namespace vostrel
