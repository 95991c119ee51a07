// The provider families: the proxy-card walk through nested groups (with a selection cycle),
// delays of the proxy behind a name, selected names, test addresses, the current page, and the
// colour scheme against the colour engine.

#include <functional>

#include "app/theme/theme.h"
#include "tests/support/state/state_fixture.h"

namespace vostrel::state_test {
namespace {

using namespace providers;

// Builds a visible group. The test address is null unless given, which matters because the walk
// reports the address of the innermost group, and a missing one must stay distinguishable from an
// empty text.
Group walkGroup(std::string name, GroupType type, std::optional<std::string> now,
                std::optional<std::string> testUrl = std::nullopt) {
    Group made;
    made.name = std::move(name);
    made.type = type;
    made.now = std::move(now);
    made.hidden = false;
    made.testUrl = std::move(testUrl);
    return made;
}

// Puts one current profile with saved selections and a set of nested groups in place before each
// test. The configuration is stored before start() reads it, and the groups are set last because
// they need the running container.
class FamiliesTest : public StateTest {
  protected:
    void SetUp() override {
        Profile current;
        current.id = "p";
        // Auto, Pick and Smart have no entry on purpose, so that they fall back on what the group
        // itself reports in now. CA and CB select each other and Self selects itself, which gives
        // a cycle of two and a cycle of one.
        current.selectedMap = Map<std::string, std::string>{
            {"Proxy", "Auto"}, {"Outer", "Inner"}, {"Inner", "Leaf"},
            {"NoUrl", "Auto"}, {"Top", "Mid"},     {"Mid", "Leaf2"},
            {"CA", "CB"},      {"CB", "CA"},       {"Self", "Self"},
        };
        Config stored;
        stored.profiles = List<Profile>{current};
        stored.currentProfileId = "p";
        stored.appSetting.testUrl = "https://default";
        storeConfig(stored);
        start();
        container().read(groupsProvider.notifier()).setState(groups());
    }
    // Static and rebuilt on each call, so a test can hand the walk function exactly the list that
    // SetUp gave to the provider.
    static List<Group> groups() {
        return List<Group>{
            walkGroup("Proxy", GroupType::Selector, "DIRECT"),
            walkGroup("Auto", GroupType::URLTest, "X", "https://auto"),
            walkGroup("Pick", GroupType::Selector, "Y"),
            walkGroup("Smart", GroupType::Smart, "Smart - Select", "https://smart"),
            walkGroup("Outer", GroupType::Selector, "", "https://outer"),
            walkGroup("Inner", GroupType::Selector, "", "https://inner"),
            walkGroup("NoUrl", GroupType::Selector, ""),
            walkGroup("Top", GroupType::Selector, "", "https://top"),
            walkGroup("Mid", GroupType::Selector, ""),
            walkGroup("CA", GroupType::Selector, "", "https://ca"),
            walkGroup("CB", GroupType::Selector, "", "https://cb"),
            walkGroup("Self", GroupType::Selector, "", "https://self"),
        };
    }
};

TEST_F(FamiliesTest, ProxyCardWalkFollowsSelectionsThroughNestedGroups) {
    struct Row {
        const char* name;
        ProxyCardState expected;
    };
    // A saved selection wins over now: Proxy goes to Auto and not to DIRECT, and Auto, with
    // nothing saved, goes on to X. Outer passes through Inner and ends at Leaf with Inner's
    // address. Top ends at Leaf2 with no address, because Mid has none and Top's is not inherited.
    // Smart stops at its own name without its address. A name that is no group, even an empty one,
    // comes back unchanged.
    const std::vector<Row> rows = {
        {"HK", {"HK", std::nullopt}},
        {"", {"", std::nullopt}},
        {"Proxy", {"X", "https://auto"}},
        {"Pick", {"Y", std::nullopt}},
        {"Smart", {"Smart", std::nullopt}},
        {"Outer", {"Leaf", "https://inner"}},
        {"NoUrl", {"X", "https://auto"}},
        {"Top", {"Leaf2", std::nullopt}},
        // A selection cycle ends where it closes, with the address of the last group passed.
        {"CA", {"CA", "https://cb"}},
        {"Self", {"Self", "https://self"}},
    };
    // The selections are read from the provider, so the direct call and the provider family work
    // from the same input and must agree on each row.
    const Map<std::string, std::string> selected = container().read(selectedMapProvider);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(proxyCardState(row.name, groups(), selected), row.expected);
        EXPECT_EQ(container().read(getProxyCardStateProvider(row.name)), row.expected);
    }
}

TEST_F(FamiliesTest, DelayIsTheLeafProxysUnderTheInnermostGroupsAddress) {
    DelayDataSource& delays = container().read(delayDataSourceProvider.notifier());
    // Delays are stored per proxy and test address together. HK has two entries, 10 and 99, so a
    // lookup that ignored the address could not satisfy both of its rows.
    delays.setDelay(Delay{"X", "https://auto", 80});
    delays.setDelay(Delay{"Y", "https://default", 40});
    delays.setDelay(Delay{"HK", "https://default", 10});
    delays.setDelay(Delay{"HK", "https://given", 99});
    struct Row {
        const char* name;
        std::string proxy;
        std::optional<std::string> testUrl;
        std::optional<std::int64_t> delay;
    };
    const std::vector<Row> rows = {
        {"group with its own address", "Proxy", std::nullopt, 80},
        {"group without one uses the default", "Pick", std::nullopt, 40},
        {"a given address", "HK", "https://given", 99},
        {"an empty address is the default", "HK", "", 10},
        {"no entry under the given address", "Pick", "https://given", std::nullopt},
        {"unknown name", "Missing", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(container().read(getDelayProvider(row.proxy, row.testUrl)), row.delay);
    }

    int changes = 0;
    // The listener's outer optional stands for a previous value that may not exist, and the inner
    // one for a proxy without a delay.
    auto watching =
        container().listen(getDelayProvider("Proxy", std::nullopt),
                           [&changes](const std::optional<std::optional<std::int64_t>>&,
                                      const std::optional<std::int64_t>&) { ++changes; });
    // This changes the shared delay table, but Proxy still resolves to X with 80. Listeners must
    // be told only when the resolved value differs, or each measured delay would disturb every
    // card.
    delays.setDelay(Delay{"Y", "https://default", 45});
    EXPECT_EQ(changes, 0) << "another proxy's delay";
    delays.setDelay(Delay{"X", "https://auto", 81});
    EXPECT_EQ(changes, 1);
}

TEST_F(FamiliesTest, SelectedNamesAndTestAddresses) {
    struct Row {
        const char* group;
        std::optional<std::string> saved;
        std::optional<std::string> shown;
    };
    // The saved name comes only from the profile, while the shown name falls back on the group's
    // now, X for Auto and Y for Pick. Smart shows "Auto" although its now is "Smart - Select".
    // Only one level is resolved here: Proxy shows Auto, not the X that the card walk reaches.
    const std::vector<Row> rows = {
        {"Proxy", "Auto", "Auto"},
        {"Auto", std::nullopt, "X"},
        {"Pick", std::nullopt, "Y"},
        {"Smart", std::nullopt, "Auto"},
        {"Unknown", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.group);
        EXPECT_EQ(container().read(getProxyNameProvider(row.group)), row.saved);
        EXPECT_EQ(container().read(getSelectedProxyNameProvider(row.group)), row.shown);
    }
    // A null address and an empty one both mean the configured default, so callers need not tell
    // them apart.
    EXPECT_EQ(container().read(getRealTestUrlProvider(std::nullopt)), "https://default");
    EXPECT_EQ(container().read(getRealTestUrlProvider(std::string())), "https://default");
    EXPECT_EQ(container().read(getRealTestUrlProvider(std::string("https://x"))), "https://x");
}

TEST_F(FamiliesTest, OnlyTheCurrentPageIsCurrent) {
    int dashboardChanges = 0;
    auto watching = container().listen(
        isCurrentPageProvider(PageLabel::dashboard),
        [&dashboardChanges](const std::optional<bool>&, const bool&) { ++dashboardChanges; });
    EXPECT_TRUE(container().read(isCurrentPageProvider(PageLabel::dashboard)));
    container().read(currentPageLabelProvider.notifier()).setState(PageLabel::tools);
    EXPECT_FALSE(container().read(isCurrentPageProvider(PageLabel::dashboard)));
    EXPECT_TRUE(container().read(isCurrentPageProvider(PageLabel::tools)));
    // Moving from tools to cabinet leaves the dashboard's answer at false, so the count must stay
    // at the one change from true to false.
    container().read(currentPageLabelProvider.notifier()).setState(PageLabel::cabinet);
    EXPECT_EQ(dashboardChanges, 1);
}

// The scheme the engine makes for a seed; with `asConfigured` its primary is the filtered seed
// and on-primary follows that colour's brightness.
theme::ColorScheme engineScheme(theme::Color seed, SchemeVariant variant, bool dark,
                                bool asConfigured) {
    theme::ColorScheme scheme = color::schemeFromSeed(seed, theme::toColorVariant(variant), dark);
    if (asConfigured) {
        // Only the primary pair is replaced. The other colours remain those generated from the
        // unfiltered seed, and on-primary becomes white on a dark primary or black on a light one.
        scheme.primary = theme::applyColorFilter(seed, variant);
        scheme.onPrimary =
            theme::estimateBrightnessForColor(scheme.primary) == theme::Brightness::dark
                ? 0xFFFFFFFF
                : 0xFF000000;
    }
    return scheme;
}

TEST_F(StateTest, ColourSchemeComesFromTheColourEngine) {
    const auto palette = color::TonalPalette::fromHueAndChroma(280, 48);
    struct Row {
        const char* name;
        bool withPalette;
        std::optional<std::int64_t> configured;
        theme::Brightness brightness;
        std::optional<theme::Color> color;
        bool ignoreConfig;
        theme::ColorScheme expected;
    };
    const auto variant = SchemeVariant::vibrant;
    // The rows fix the precedence. A given colour wins even though another is configured, then
    // comes the configured one unless it is ignored, then the dynamic palette, and last the fixed
    // accent. The palette supplies tone 80 in dark mode and tone 40 in light mode. Only given and
    // configured colours get the filtered primary.
    const std::vector<Row> rows = {
        {"given colour", false, 0xFF00AA00, theme::Brightness::dark, 0xFF2255CC, true,
         engineScheme(0xFF2255CC, variant, true, true)},
        {"configured colour", false, 0xFF00AA00, theme::Brightness::light, std::nullopt, false,
         engineScheme(0xFF00AA00, variant, false, true)},
        {"configuration ignored: accent fallback", false, 0xFF00AA00, theme::Brightness::dark,
         std::nullopt, true, engineScheme(0xFF15803D, variant, true, false)},
        {"nothing configured: accent fallback", false, std::nullopt, theme::Brightness::light,
         std::nullopt, false, engineScheme(0xFF15803D, variant, false, false)},
        {"dynamic palette, dark tone", true, std::nullopt, theme::Brightness::dark, std::nullopt,
         false, engineScheme(palette.tone(80), variant, true, false)},
        {"dynamic palette, light tone", true, 0xFF00AA00, theme::Brightness::light, std::nullopt,
         true, engineScheme(palette.tone(40), variant, false, false)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GlobalStateDeps withDeps = deps();
        if (row.withPalette) {
            // The future is already complete, so the palette can be there as soon as start() has
            // run and the row needs no waiting.
            withDeps.corePalette = [palette] {
                return async::Future<std::optional<color::TonalPalette>>::ready(palette);
            };
        }
        Config stored;
        stored.themeProps.primaryColor = row.configured;
        stored.themeProps.schemeVariant = variant;
        storeConfig(stored);
        // The previous row's container is dropped before the next start, so that no scheme
        // computed from the old configuration or palette is read again.
        container_.reset();
        start(std::move(withDeps));
        EXPECT_EQ(
            container().read(genColorSchemeProvider(row.brightness, row.color, row.ignoreConfig)),
            row.expected);
    }

    // Only the primary colour and the variant are watched.
    int changes = 0;
    // This listens in the container left by the last row, whose configured colour is 0xFF00AA00
    // and whose variant is vibrant. The switch to monochrome below is therefore a real change.
    auto watching =
        container().listen(genColorSchemeProvider(theme::Brightness::dark, std::nullopt, false),
                           [&changes](const auto&, const auto&) { ++changes; });
    ThemeSetting& theme = container().read(themeSettingProvider.notifier());
    theme.updateState([](ThemeProps p) {
        p.pureBlack = !p.pureBlack;
        return p;
    });
    EXPECT_EQ(changes, 0);
    theme.updateState([](ThemeProps p) {
        p.schemeVariant = SchemeVariant::monochrome;
        return p;
    });
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace vostrel::state_test
