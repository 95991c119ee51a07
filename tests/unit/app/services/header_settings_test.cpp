// The client settings a subscription's response headers carry: when they apply at all, the five
// behaviour switches, the theme colours, the dashboard tiles and the proxy-list style; each step
// fails alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/services/profile_service.h"
#include "platform/async/test_loop.h"
#include "tests/support/fakes/fake_secret_store.h"
#include "tests/support/fakes/profile_fakes.h"
#include "tests/support/temp_files.h"

namespace vostrel {
namespace {

// Runs ProfileService::applyAllHeaderSettings against fake state and checks what lands in the
// configuration. A test wraps header pairs in a profile, passes it in with the import flag, then
// reads the result from state_.config and the log lines gathered by the fixture. The service and
// its fakes live for a whole test, so table rows put startingConfig() back before they call again.
// Theme rows also compare the controller's save count, and the last test swaps in a state that
// throws, to see that one refused change does not stop the others.
Profile withHeaders(std::vector<std::pair<std::string, std::string>> headers) {
    Profile profile;
    profile.id = "p";
    profile.providerHeaders = Map<std::string, std::string>(std::move(headers));
    return profile;
}

// Everything a header may change, set to values no header gives.
Config startingConfig() {
    // The five switches start as a mix of on and off, so that a word which turns one on and a
    // missing word which turns one off both leave a trace. dashboardWidgets and proxiesStyle are
    // not set here and keep the defaults of Config; the first test relies on the default style
    // being list and on the default tile count not being one.
    Config config;
    config.appSetting.minimizeOnExit = false;
    config.appSetting.autoLaunch = true;
    config.appSetting.silentLaunch = true;
    config.appSetting.autoRun = false;
    config.appSetting.autoCheckUpdate = true;
    config.themeProps.primaryColor = 0xFF111111;
    config.themeProps.orbColorPrimary = 0xFF222222;
    config.themeProps.orbColorSecondary = 0xFF333333;
    config.themeProps.orbBlur = 3.0;
    config.themeProps.schemeVariant = SchemeVariant::tonalSpot;
    // The palette starts with just the primary colour, which lets the accent test see whether a
    // new colour is added to the list or replaces it.
    config.themeProps.primaryColors = List<std::int64_t>({0xFF111111});
    return config;
}

// Fixture that owns the service and what it works on. Members are destroyed in reverse order of
// declaration, so service_ goes first, while the state, controller, preferences and core it was
// given pointers to still exist, and loop_ goes last. Keep service_ at the end and loop_ at the
// start when adding members.
class HeaderSettingsTest : public ::testing::Test {
  protected:
    HeaderSettingsTest() {
        // The state is filled before the service is built, so the service meets the starting
        // values from its construction on.
        state_.config = startingConfig();
        ProfileService::Deps deps;
        deps.state = &state_;
        deps.controller = &controller_;
        deps.preferences = &prefs_.preferences();
        deps.core = &core_;
        // The line arrives as a string_view, which need not stay valid after the call, so a
        // std::string copy is stored.
        deps.log = [this](std::string_view line) { lines_.emplace_back(line); };
        service_ = std::make_unique<ProfileService>(std::move(deps));
    }
    // The destructor body runs before the members are destroyed, so work still queued on the loop
    // finishes while the service and the fakes are alive.
    ~HeaderSettingsTest() override { async::runUntilIdle(); }

    // Compares whole lines, not parts of them: a change of a single character in a logged message
    // makes this return false.
    bool logged(std::string_view text) const {
        return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
    }

    async::TestLoop loop_;
    test_support::TempDir dir_;
    // Takes its path from dir_, so dir_ has to be declared above it; the other order would read a
    // directory object not yet constructed.
    test_support::PreferencesHarness prefs_{dir_.path(),
                                            std::make_shared<fakes::MemorySecretStore>()};
    test_support::FakeProfileState state_;
    test_support::FakeProfileController controller_;
    test_support::FakeProfileCore core_;
    std::vector<std::string> lines_;
    std::unique_ptr<ProfileService> service_;
};

TEST_F(HeaderSettingsTest, CustomHeaderDecidesWhetherAndWhenSettingsApply) {
    struct Row {
        const char* name;
        std::optional<std::string> custom;
        bool isImport;
        bool applies;
    };
    // The word "add" lets the settings through only at import, while "update" lets them through at
    // import and afterwards. The match is exact, so "Update" counts as an unknown word, and an
    // unknown word or a missing header blocks everything.
    const std::vector<Row> rows = {
        {"absent", std::nullopt, true, false},
        {"add at import", "add", true, true},
        {"add after an update", "add", false, false},
        {"update at import", "update", true, true},
        {"update after an update", "update", false, true},
        {"case matters", "Update", false, false},
        {"anything else", "yes", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one state, so without this reset the values applied by "add at import"
        // would still be there for "add after an update", which expects none.
        state_.config = startingConfig();
        // One header from each of the four groups, so that a single row shows the custom word
        // governing switches, theme, tiles and proxy list together.
        std::vector<std::pair<std::string, std::string>> headers = {
            {"pumvale-settings", "autostart"},
            {"pumvale-theme", "vibrant,#00FF00"},
            {"pumvale-widgets", "memoryInfo"},
            {"pumvale-view", "type:tab"},
        };
        // For the "absent" row the header is left out altogether, which is a different case from
        // sending it with an empty value.
        if (row.custom) {
            headers.emplace_back("pumvale-custom", *row.custom);
        }
        service_->applyAllHeaderSettings(withHeaders(headers), row.isImport);
        const Config& config = state_.config;
        // autoRun starts false and "autostart" turns it on, so its value equals row.applies in
        // both directions.
        EXPECT_EQ(config.appSetting.autoRun, row.applies);
        EXPECT_EQ(config.themeProps.schemeVariant,
                  row.applies ? SchemeVariant::vibrant : SchemeVariant::tonalSpot);
        // The one known tile name replaces the whole list, giving size 1. When nothing applies the
        // default list stays, and its size must differ from 1 for this check to hold.
        EXPECT_EQ(config.appSetting.dashboardWidgets.size() == 1, row.applies);
        EXPECT_EQ(config.proxiesStyle.type, row.applies ? ProxiesType::tab : ProxiesType::list);
    }
}

TEST_F(HeaderSettingsTest, SettingsWordsSetTheFiveSwitchesByPresence) {
    struct Row {
        const char* name;
        std::string value;
        bool minimize, autoLaunch, silent, autoRun, autoCheck;
    };
    // A switch is on exactly when its word is present, so the header replaces all five values
    // rather than adding to them. In the first row "autostart" and "MINIMIZE" turn on autoRun and
    // minimizeOnExit after trimming and ignoring case, while autoLaunch, silentLaunch and
    // autoCheckUpdate, which started on, go off. A header that is present but empty has no words,
    // hence five times false.
    const std::vector<Row> rows = {
        {"two words with blanks and capitals", " autostart , MINIMIZE ", true, false, false, true,
         false},
        {"autorun sets autoLaunch, shadowstart silentLaunch", "autorun,shadowstart,autoupdate",
         false, true, true, false, true},
        {"empty value turns all five off", "", false, false, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        state_.config = startingConfig();
        service_->applyAllHeaderSettings(
            withHeaders({{"pumvale-custom", "update"}, {"pumvale-settings", row.value}}), false);
        const AppSettingProps& s = state_.config.appSetting;
        EXPECT_EQ(s.minimizeOnExit, row.minimize);
        EXPECT_EQ(s.autoLaunch, row.autoLaunch);
        EXPECT_EQ(s.silentLaunch, row.silent);
        EXPECT_EQ(s.autoRun, row.autoRun);
        EXPECT_EQ(s.autoCheckUpdate, row.autoCheck);
    }
}

TEST_F(HeaderSettingsTest, OverrideBlocksOnlyTheSwitchesAndDisabledThemeOnlyTheTheme) {
    // With this flag the user's own switches win. The theme and the proxy list do not depend on
    // it, which is why the same call must still change those two.
    state_.config.appSetting.overrideProviderSettings = true;
    auto profile = withHeaders({{"pumvale-custom", "update"},
                                {"pumvale-settings", "autostart"},
                                {"pumvale-theme", "vibrant"},
                                {"pumvale-view", "sort:name"}});
    service_->applyAllHeaderSettings(profile, true);
    // autoRun was false at the start and "autostart" would have made it true, so false shows that
    // the settings header was skipped.
    EXPECT_FALSE(state_.config.appSetting.autoRun);
    EXPECT_EQ(state_.config.themeProps.schemeVariant, SchemeVariant::vibrant);
    EXPECT_EQ(state_.config.proxiesStyle.sortType, ProxiesSortType::name);
    EXPECT_TRUE(logged("Override provider settings enabled - ignoring provider settings"));

    // Replacing the whole config also drops the override flag set above, so the second half tests
    // the theme flag by itself; autoRun becoming true below confirms it.
    state_.config = startingConfig();
    state_.config.appSetting.applySubscriptionTheme = false;
    service_->applyAllHeaderSettings(profile, true);
    EXPECT_TRUE(state_.config.appSetting.autoRun);
    EXPECT_EQ(state_.config.themeProps.schemeVariant, SchemeVariant::tonalSpot);
    EXPECT_TRUE(logged("Apply subscription theme disabled - ignoring operator theme"));
}

TEST_F(HeaderSettingsTest, ThemeValueAppliesItsValidParts) {
    struct Row {
        const char* name;
        std::string value;
        SchemeVariant variant;
        std::int64_t accent, orb1, orb2;
        double blur;
        std::string line;
    };
    // The value is a comma-separated list read by position: variant, accent, first orb, second
    // orb, blur. Six hex digits get full opacity, so 12AB34 becomes 0xFF12AB34, logged as
    // 4279413556; eight digits already carry the alpha byte and are kept, and the leading # is
    // optional. Blur is held between 1 and 5, so 7 gives 5.0 and 0.2 gives 1.0. A part that is
    // empty, missing or unreadable is logged as null and leaves the current value alone.
    const std::vector<Row> rows = {
        {"variant in capitals, 6 and 8 digits, empty orb, blur above 5",
         "FRUITSALAD, #12AB34, 80112233, , 7", SchemeVariant::fruitSalad, 0xFF12AB34, 0x80112233,
         0xFF333333, 5.0,
         "Applying pumvale-theme: filter=fruitSalad, accent=4279413556, orb1=2148606515, "
         "orb2=null, blur=5.0"},
        {"blur below 1", "neutral,,,,0.2", SchemeVariant::neutral, 0xFF111111, 0xFF222222,
         0xFF333333, 1.0,
         "Applying pumvale-theme: filter=neutral, accent=null, orb1=null, orb2=null, blur=1.0"},
        {"7 digits and an unknown variant change nothing", "sparkly,#1234567",
         SchemeVariant::tonalSpot, 0xFF111111, 0xFF222222, 0xFF333333, 3.0,
         "Applying pumvale-theme: filter=null, accent=null, orb1=null, orb2=null, blur=null"},
        {"not hexadecimal, not a number", ",zzzzzz,,#GG0000,wide", SchemeVariant::tonalSpot,
         0xFF111111, 0xFF222222, 0xFF333333, 3.0,
         "Applying pumvale-theme: filter=null, accent=null, orb1=null, orb2=null, blur=null"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        state_.config = startingConfig();
        // The last two rows expect the same log line, so a line left over from the third row would
        // let the fourth pass without logging anything.
        lines_.clear();
        // The controller is shared by the rows and its counter keeps growing, so only the
        // difference over this one call means anything.
        const int savesBefore = controller_.saves;
        service_->applyAllHeaderSettings(
            withHeaders({{"pumvale-custom", "update"}, {"pumvale-theme", row.value}}), false);
        const ThemeProps& theme = state_.config.themeProps;
        EXPECT_EQ(theme.schemeVariant, row.variant);
        EXPECT_EQ(theme.primaryColor, row.accent);
        EXPECT_EQ(theme.orbColorPrimary, row.orb1);
        EXPECT_EQ(theme.orbColorSecondary, row.orb2);
        EXPECT_EQ(theme.orbBlur, row.blur);
        // On a mismatch the first logged line is printed. The empty check is needed because
        // front() on an empty vector is undefined.
        EXPECT_TRUE(logged(row.line)) << (lines_.empty() ? "" : lines_.front());
        // One save per call, even for the last two rows, where no part of the value was usable and
        // the theme stays as it was.
        EXPECT_EQ(controller_.saves, savesBefore + 1);
    }
}

TEST_F(HeaderSettingsTest, AccentJoinsThePaletteOnce) {
    auto profile = withHeaders({{"pumvale-custom", "update"}, {"pumvale-theme", ",#ABCDEF"}});
    service_->applyAllHeaderSettings(profile, false);
    // The second call brings an accent that is already in the palette, and it must not be added
    // again.
    service_->applyAllHeaderSettings(profile, false);
    // The new colour goes after the existing one, and ABCDEF has gained its FF alpha byte.
    EXPECT_EQ(state_.config.themeProps.primaryColors, List<std::int64_t>({0xFF111111, 0xFFABCDEF}));
}

TEST_F(HeaderSettingsTest, ViewPiecesSetTheProxyListStyle) {
    // A copy, not a reference, because the call below changes the style in place and iconMap is
    // compared with its earlier value.
    ProxiesStyle before = state_.config.proxiesStyle;
    service_->applyAllHeaderSettings(
        withHeaders({{"pumvale-custom", "update"},
                     {"pumvale-view",
                      " Type : TAB ;sort:delay;card:min;icon:standard;sort:fast;layout;x:y:z;"
                      "layout:tight"}}),
        false);
    // Pieces are split at semicolons and applied from left to right, with blanks and case ignored,
    // so " Type : TAB " sets tab. "sort:fast" names no known order and leaves the delay set by the
    // earlier piece. "layout" without a value and "x:y:z" are passed over without stopping the
    // rest, so "layout:tight" at the end still counts. The word "standard" stands for
    // ProxiesIconStyle::icon.
    const ProxiesStyle& style = state_.config.proxiesStyle;
    EXPECT_EQ(style.type, ProxiesType::tab);
    EXPECT_EQ(style.sortType, ProxiesSortType::delay);
    EXPECT_EQ(style.cardType, ProxyCardType::min);
    EXPECT_EQ(style.iconStyle, ProxiesIconStyle::icon);
    EXPECT_EQ(style.layout, ProxiesLayout::tight);
    EXPECT_EQ(style.iconMap, before.iconMap);
}

TEST_F(HeaderSettingsTest, WidgetNamesThatMatchNoTileLeaveTheTilesAlone) {
    const auto before = state_.config.appSetting.dashboardWidgets;
    service_->applyAllHeaderSettings(
        withHeaders({{"pumvale-custom", "update"}, {"pumvale-widgets", "clock, weather"}}), false);
    // With no known name the result would be an empty dashboard, so the old tiles are kept
    // instead.
    EXPECT_EQ(state_.config.appSetting.dashboardWidgets, before);
    service_->applyAllHeaderSettings(
        withHeaders(
            {{"pumvale-custom", "update"}, {"pumvale-widgets", " MEMORYINFO ,clock,vpnButton"}}),
        false);
    // Once at least one name is known, the list is replaced: "clock" is dropped, the others keep
    // the order of the header, and case and blanks do not matter.
    EXPECT_EQ(state_.config.appSetting.dashboardWidgets,
              List<DashboardWidget>({DashboardWidget::memoryInfo, DashboardWidget::vpnButton}));
}

TEST_F(HeaderSettingsTest, EachStepFailsAlone) {
    // A state that refuses theme or proxy-list changes.
    struct Refusing : test_support::FakeProfileState {
        bool refuseTheme = false;
        bool refuseStyle = false;
        // Throws before handing over to the base class, so a refused theme leaves the stored one
        // unchanged.
        void setThemeSetting(ThemeProps theme) override {
            if (refuseTheme) {
                throw std::runtime_error("theme refused");
            }
            FakeProfileState::setThemeSetting(std::move(theme));
        }
        // Same pattern as the theme setter: the throw comes before the base call, so the style is
        // not half applied.
        void setProxiesStyle(ProxiesStyle style) override {
            if (refuseStyle) {
                throw std::runtime_error("style refused");
            }
            FakeProfileState::setProxiesStyle(std::move(style));
        }
    };
    // Pass 0 refuses the theme and pass 1 the proxy-list style, so each pass has one failing step
    // and the other steps can be checked for success.
    for (int refused = 0; refused < 2; ++refused) {
        SCOPED_TRACE(refused == 0 ? "theme refused" : "view refused");
        // The fixture's service is tied to state_, so each pass builds its own around this state.
        // state and lines are declared before the service because it holds a pointer to one and,
        // through the log callback, a reference to the other.
        Refusing state;
        state.config = startingConfig();
        state.refuseTheme = refused == 0;
        state.refuseStyle = refused == 1;
        std::vector<std::string> lines;
        ProfileService::Deps deps;
        deps.state = &state;
        deps.controller = &controller_;
        deps.preferences = &prefs_.preferences();
        deps.core = &core_;
        deps.log = [&lines](std::string_view line) { lines.emplace_back(line); };
        ProfileService service(std::move(deps));
        // The exceptions from the setters have to be caught inside the service; the caller sees
        // neither of them.
        EXPECT_NO_THROW(
            service.applyAllHeaderSettings(withHeaders({{"pumvale-custom", "update"},
                                                        {"pumvale-settings", "autostart"},
                                                        {"pumvale-theme", "vibrant"},
                                                        {"pumvale-view", "type:tab"},
                                                        {"pumvale-widgets", "memoryInfo"}}),
                                           false));
        EXPECT_TRUE(state.config.appSetting.autoRun);
        EXPECT_EQ(state.config.appSetting.dashboardWidgets,
                  List<DashboardWidget>({DashboardWidget::memoryInfo}));
        if (refused == 0) {
            EXPECT_EQ(state.config.proxiesStyle.type, ProxiesType::tab);
            // A theme failure is logged with the raw header value and the exception text, while a
            // view failure, checked in the other branch, is logged under the name of its step.
            EXPECT_NE(std::find(lines.begin(), lines.end(),
                                "Failed to parse pumvale-theme: vibrant - theme refused"),
                      lines.end());
        } else {
            EXPECT_EQ(state.config.themeProps.schemeVariant, SchemeVariant::vibrant);
            EXPECT_NE(std::find(lines.begin(), lines.end(),
                                "[import] header-custom-view failed: style refused"),
                      lines.end());
        }
    }
}

}  // namespace
}  // namespace vostrel
