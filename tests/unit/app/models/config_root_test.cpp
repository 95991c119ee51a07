// The root configuration: its reader over stored text, the migration of older stored layouts and
// the current-profile lookup.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/models/config.h"
#include "app/models/value_json.h"

namespace vostrel {
namespace {

// Collects what the migration logs.
struct LogLines {
    std::vector<std::string> lines;
    // The returned function holds a pointer to this object, so the object must stay alive and in
    // place for as long as the function is used.
    Config::Log sink() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

Profile profileWithId(std::string id, std::string label) {
    Profile p;
    p.id = std::move(id);
    p.label = std::move(label);
    p.autoUpdateDuration = Profile::kDefaultAutoUpdateDuration;
    return p;
}

TEST(ConfigTest, EmptyObjectReadsAsTheBuiltInDefaultAndRoundTrips) {
    LogLines log;
    // The reader needs a named object because the migration changes the JSON it is given, as the
    // icon-style test below shows.
    Json empty = Json::object();
    Config read = Config::compatibleFromJson(empty, log.sink());
    EXPECT_EQ(read, Config{});
    EXPECT_TRUE(log.lines.empty());

    // Here the defaults are spelled out in the text, whereas the first half starts from missing
    // keys. Both ways must lead to the same configuration, without a log line.
    Json written = Json::parse(dumpJson(Config{}.toJson()));
    EXPECT_EQ(Config::compatibleFromJson(written, log.sink()), Config{});
    // The built-in default carries the default theme object, not the stored-theme defaults.
    EXPECT_EQ(read.themeProps.orbBlur, 4.0);
    EXPECT_EQ(read.themeProps.primaryColor, kDefaultPrimaryColor);
}

TEST(ConfigTest, WritesTwelveKeysInOrderWithANullCurrentProfile) {
    Json json = Config{}.toJson();
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{
                                "appSetting", "profiles", "hotKeyActions", "currentProfileId",
                                "overrideDns", "networkProps", "vpnProps", "themeProps",
                                "proxiesStyle", "windowProps", "patchClashConfig", "scriptProps"}));
    // Presence is checked apart from the null value, so a key that was left out cannot pass for a
    // stored null.
    ASSERT_TRUE(json.contains("currentProfileId"));
    EXPECT_TRUE(json["currentProfileId"].is_null());
    EXPECT_TRUE(Config{}.toString().starts_with("Config(appSetting: AppSettingProps(locale: "));
}

TEST(ConfigTest, APopulatedConfigurationSurvivesWritingAndReading) {
    // Values are chosen to differ from the defaults or to sit on an edge, because a field that is
    // not written or not read back would otherwise return as its default and go unnoticed.
    Config config;
    config.appSetting.locale = "zh_CN";
    // The repeated widget is deliberate input: this list keeps duplicates, unlike a profile's
    // unfoldSet, which drops them.
    config.appSetting.dashboardWidgets = {DashboardWidget::memoryInfo, DashboardWidget::memoryInfo};
    // A time in milliseconds does not fit into 32 bits, so this fails if the value is narrowed on
    // the way.
    config.appSetting.lastUpdateCheckMs = 1700000000000;
    Profile profile = profileWithId("1714560000000", "Home");
    profile.lastUpdateDate = DateTime::fromComponents(false, 2024, 5, 1, 12, 30, 0, 250, 417);
    profile.subscriptionInfo = SubscriptionInfo{.upload = 1, .download = 2, .total = 3};
    profile.selectedMap = {{"Proxy", "HK 01"}};
    profile.unfoldSet = {"Proxy"};
    profile.overrideData.enable = true;
    profile.overrideData.rule.type = OverrideRuleType::override;
    profile.overrideData.rule.overrideRules = {Rule{.id = "r1", .value = "MATCH,DIRECT"}};
    profile.workMode = WorkMode::country;
    profile.staticCountry = "DE";
    config.profiles = {profile};
    config.currentProfileId = profile.id;
    config.hotKeyActions = {
        HotKeyAction{.action = HotAction::tun,
                     .key = 65,
                     .modifiers = {KeyboardModifier::control, KeyboardModifier::shift}}};
    config.overrideDns = true;
    // The default bypass list is not empty, so an empty one survives only if it is written as an
    // empty list.
    config.networkProps.bypassDomain = {};
    config.vpnProps.accessControl.mode = AccessControlMode::acceptSelected;
    // The default theme has a primary colour. No colour at all must therefore be stored in a way
    // that the reader can tell from a missing key.
    config.themeProps.primaryColor = std::nullopt;
    config.themeProps.textScale.scale = Json(2);
    config.proxiesStyle.iconMap = {{"Proxy", "icon.png"}};
    config.windowProps.top = 10.5;
    config.patchClashConfig.tun.stack = TunStack::gvisor;
    config.patchClashConfig.dns.fallbackFilter.geoip = false;
    config.patchClashConfig.proxyGroups = {
        ProxyGroup{.name = "Auto", .type = GroupType::URLTest, .expectedStatus = Json("204")}};
    config.patchClashConfig.globalUa = "ua";
    config.scriptProps = ScriptProps{.currentId = "s", .scripts = {Script{"s", "S", "main"}}};

    LogLines log;
    // Dumping to text and parsing again makes this the same path that stored settings take, with
    // the migration included.
    Json stored = Json::parse(dumpJson(config.toJson()));
    EXPECT_EQ(Config::compatibleFromJson(stored, log.sink()), config);
    // A configuration in the current layout must pass through the migration without an error being
    // logged.
    EXPECT_TRUE(log.lines.empty());
}

TEST(ConfigTest, MovesTheOldTopLevelAccessListIntoTheVpnSettings) {
    struct Row {
        const char* name;
        const char* stored;
        bool expectMoved;
        bool expectEnabled;
    };
    // The old list moves only if there are VPN settings to receive it. The old switch becomes the
    // list's "enable", and without a switch the list still moves but stays disabled. When the VPN
    // settings already hold a list, the old one replaces it. Without VPN settings the old list has
    // no effect and no error is logged.
    const Row rows[] = {
        {"switched on", R"({"isAccessControl":true,"vpnProps":{"ipv6":false},
            "accessControl":{"mode":"acceptSelected","acceptList":["org.app"]}})",
         true, true},
        {"switch missing", R"({"vpnProps":{"ipv6":false},
            "accessControl":{"mode":"acceptSelected","acceptList":["org.app"]}})",
         true, false},
        {"replaces the nested list", R"({"isAccessControl":true,"vpnProps":{"ipv6":false,
            "accessControl":{"mode":"rejectSelected","rejectList":["x"]}},
            "accessControl":{"mode":"acceptSelected","acceptList":["org.app"]}})",
         true, true},
        {"no vpn settings to move into", R"({"isAccessControl":true,
            "accessControl":{"mode":"acceptSelected","acceptList":["org.app"]}})",
         false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogLines log;
        Json stored = Json::parse(row.stored);
        Config config = Config::compatibleFromJson(stored, log.sink());
        EXPECT_TRUE(log.lines.empty());
        // Without VPN settings in the input, the result is the plain default, so the checks on the
        // moved list do not apply to this row.
        if (!row.expectMoved) {
            EXPECT_EQ(config.vpnProps, VpnProps{});
            continue;
        }
        // The expected list starts from the defaults and sets three members. In the row with a
        // nested list, equality therefore proves that its rejectList "x" is gone, and that the two
        // lists were not merged.
        AccessControl expected;
        expected.enable = row.expectEnabled;
        expected.mode = AccessControlMode::acceptSelected;
        expected.acceptList = {"org.app"};
        EXPECT_EQ(config.vpnProps.accessControl, expected);
        // The default for ipv6 is true, so false shows that the move touched only the access list
        // and kept the other VPN settings.
        EXPECT_FALSE(config.vpnProps.ipv6);
        // The old keys stay in the map but are never written again.
        EXPECT_TRUE(stored.contains("accessControl"));
        EXPECT_FALSE(config.toJson().contains("accessControl"));
        EXPECT_FALSE(config.toJson().contains("isAccessControl"));
    }
}

TEST(ConfigTest, RenamesTheOldStandardIconStyle) {
    LogLines log;
    Json stored = Json::parse(R"({"proxiesStyle":{"iconStyle":"standard","cardType":"min"}})");
    Config config = Config::compatibleFromJson(stored, log.sink());
    // The rename is made in the caller's JSON before the model is read from it, so the caller sees
    // the new name as well.
    EXPECT_EQ(stored["proxiesStyle"]["iconStyle"], "icon");
    EXPECT_EQ(config.proxiesStyle.iconStyle, ProxiesIconStyle::icon);
    // The neighbouring member is kept; the style section is edited in place, not rebuilt.
    EXPECT_EQ(config.proxiesStyle.cardType, ProxyCardType::min);
}

TEST(ConfigTest, AFailedMigrationIsLoggedAndTheRestStillReads) {
    LogLines log;
    // The access list is text where an object is expected, which makes the first migration step
    // fail. The other members are there to show what is still done after that.
    Json stored = Json::parse(R"({"accessControl":"on","isAccessControl":true,
        "proxiesStyle":{"iconStyle":"standard"},"overrideDns":true})");
    Config config = Config::compatibleFromJson(stored, log.sink());
    // One failure gives one line. The assertion is fatal because the lines below index into the
    // list.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].starts_with("[config] swallowed config migration error: "))
        << log.lines[0];
    // The line must be longer than its fixed prefix, so the text of the caught error has to follow
    // it.
    EXPECT_GT(log.lines[0].size(),
              std::string("[config] swallowed config migration error: ").size());
    // The icon-style step came after the failure and was skipped.
    EXPECT_EQ(stored["proxiesStyle"]["iconStyle"], "standard");
    // The error ends the migration and not the read: the model is still built from the JSON as it
    // stands at that point, with the un-renamed icon style in it.
    EXPECT_TRUE(config.overrideDns);
    EXPECT_EQ(config.vpnProps, VpnProps{});
}

TEST(ConfigTest, AnUnreadableThemeObjectGivesTheDefaultThemeOnly) {
    // A single bad member, "orbBlur", discards the whole theme, including the valid "pureBlack"
    // next to it. The two settings outside the theme show that the damage stays there.
    Json stored = Json::parse(R"({"themeProps":{"orbBlur":"soft","pureBlack":false},
        "overrideDns":true,"windowProps":{"width":800}})");
    Config config = Config::fromJson(stored);
    EXPECT_EQ(config.themeProps, ThemeProps{});
    EXPECT_TRUE(config.overrideDns);
    EXPECT_EQ(config.windowProps.width, 800.0);
}

TEST(ConfigTest, NullListsReadAsEmpty) {
    // An explicit null for these lists is treated like a missing key and does not fail the read.
    Config config = Config::fromJson(Json::parse(R"({"profiles":null,"hotKeyActions":null})"));
    EXPECT_TRUE(config.profiles.empty());
    EXPECT_TRUE(config.hotKeyActions.empty());
}

TEST(ConfigTest, WrongKindsAndStrictMembersFailTheWholeRead) {
    struct Row {
        const char* name;
        const char* stored;
    };
    // These kinds of damage are not contained. A theme that is an object with a bad member gives
    // the default theme, but a theme that is plain text fails everything. In the last row the
    // migration moves the old switch "yes" along unchecked; the error then arises in the read that
    // follows, where it is thrown and not merely logged.
    const Row rows[] = {
        {"vpn settings as an array", R"({"vpnProps":[]})"},
        {"a profile that is no object", R"({"profiles":[1]})"},
        {"a boolean holding text", R"({"overrideDns":"yes"})"},
        {"a theme that is no object", R"({"themeProps":"dark"})"},
        {"an unknown hot-key action", R"({"hotKeyActions":[{"action":"jump"}]})"},
        {"a script without id", R"({"scriptProps":{"scripts":[{"label":"a","content":"b"}]}})"},
        {"an application setting of the wrong kind", R"({"appSetting":{"autoRun":"yes"}})"},
        {"a migrated access list that is invalid",
         R"({"accessControl":{"mode":"acceptSelected"},"isAccessControl":"yes","vpnProps":{}})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LogLines log;
        // Each row parses its own copy, since the call may change the JSON it receives.
        Json stored = Json::parse(row.stored);
        EXPECT_THROW(Config::compatibleFromJson(stored, log.sink()), ModelError);
    }
}

TEST(ConfigTest, CurrentProfileIsTheFirstProfileWithTheCurrentId) {
    Config config;
    // Two profiles share the id "2", with labels that tell them apart, and a profile with another
    // id comes first.
    config.profiles = {profileWithId("1", "first"), profileWithId("2", "second"),
                       profileWithId("2", "duplicate")};
    // The list is filled but no current id is set, which gives no profile and not the first one as
    // a substitute.
    EXPECT_EQ(ConfigExt::currentProfile(config), std::nullopt);

    config.currentProfileId = "3";
    // An id that matches no profile, as may remain after a profile is removed, also gives an empty
    // result and no error.
    EXPECT_EQ(ConfigExt::currentProfile(config), std::nullopt);

    config.currentProfileId = "2";
    auto current = ConfigExt::currentProfile(config);
    // This is fatal because the next line reads through the optional, which must hold a value for
    // that.
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->label, "second");
}

}  // namespace
}  // namespace vostrel
