// The theme manager's rules: the text scale clamped to 0.8..1.4 whether stored or from the
// desktop, the platform factor read once, a change of the stored scale applied at once, the top
// padding rule, and the view size reported on layout.

#include <gtest/gtest.h>

#include <vector>

#include "app/manager/theme_manager.h"
#include "app/providers/config.h"
#include "tests/support/state/state_fixture.h"

namespace vostrel::state_test {
namespace {

// Checks the scale and padding rules as plain functions with fixed inputs, then runs a
// ThemeManager whose desktop side is replaced by lambdas. textScale() builds the stored setting,
// wrapping both values as Json in the AnyValue fields. In the manager test a change of
// themeSettingProvider ends up in the applied list and a layout in the sizes list, so the length
// of each list also shows when nothing was sent.
TextScale textScale(bool enable, double scale) {
    TextScale made;
    made.enable = AnyValue(Json(enable));
    made.scale = AnyValue(Json(scale));
    return made;
}

TEST(ThemeManagerRules, TheTextScaleIsClampedWhetherStoredOrFromTheDesktop) {
    struct Row {
        const char* name;
        TextScale setting;
        double platform;
        double applied;
    };
    // With the switch on, the stored scale counts and the desktop's is ignored; with it off it is
    // the other way round. The row "off, desktop 1.25" stores 2.0 and still yields 1.25.
    const std::vector<Row> rows = {
        {"stored 2.0", textScale(true, 2.0), 1.0, 1.4},
        {"stored 0.5", textScale(true, 0.5), 1.0, 0.8},
        {"stored 1.2", textScale(true, 1.2), 1.0, 1.2},
        {"off, desktop 1.25", textScale(false, 2.0), 1.25, 1.25},
        {"off, desktop 1.8", textScale(false, 1.0), 1.8, 1.4},
        {"off, desktop 0.6", textScale(false, 1.0), 0.6, 0.8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_DOUBLE_EQ(appliedTextScale(row.setting, row.platform), row.applied);
    }
}

TEST(ThemeManagerRules, AnOversizedTopInsetBecomesTwentyPixels) {
    // The limit is 30 % of the height, here 0.3 * 720 = 216, and only an inset above it is
    // replaced.
    EXPECT_DOUBLE_EQ(appliedTopPadding(252, 720), 20);   // 35 %
    EXPECT_DOUBLE_EQ(appliedTopPadding(72, 720), 72);    // 10 %
    EXPECT_DOUBLE_EQ(appliedTopPadding(216, 720), 216);  // exactly 30 % stays
    EXPECT_DOUBLE_EQ(appliedTopPadding(0, 720), 0);
}

TEST_F(StateTest, TheThemeManagerAppliesTheStoredScaleAndReportsTheViewSize) {
    start();
    int platformReads = 0;
    std::vector<double> applied;
    std::vector<ViewSize> sizes;
    // The lambdas refer to the locals above, which must therefore be declared before the manager.
    // The constructor applies a scale by itself, hence the one entry expected right after it.
    ThemeManager manager(ThemeManager::Deps{container(),
                                            [&platformReads] {
                                                ++platformReads;
                                                return 1.6;
                                            },
                                            [&applied](double scale) { applied.push_back(scale); },
                                            [&sizes](ViewSize size) { sizes.push_back(size); }});
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_DOUBLE_EQ(applied.back(), 1.4);  // scaling off by default: the desktop's 1.6, clamped

    container().read(providers::themeSettingProvider.notifier()).updateState([](ThemeProps p) {
        p.textScale = textScale(true, 0.9);
        return p;
    });
    // The loop is not run between the update and this check, so the new scale has to arrive within
    // updateState() itself.
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_DOUBLE_EQ(applied.back(), 0.9);
    // Another theme setting does not rebuild the scale.
    container().read(providers::themeSettingProvider.notifier()).updateState([](ThemeProps p) {
        p.pureBlack = !p.pureBlack;
        return p;
    });
    EXPECT_EQ(applied.size(), 2u);
    container().read(providers::themeSettingProvider.notifier()).updateState([](ThemeProps p) {
        // Only the switch changes and the stored 0.9 stays. The manager must fall back to the
        // desktop's 1.6, clamped to 1.4, from the value it has kept, as the read count below stays
        // at 1.
        p.textScale = textScale(false, 0.9);
        return p;
    });
    EXPECT_DOUBLE_EQ(applied.back(), 1.4);
    EXPECT_EQ(platformReads, 1);

    // Three layouts yield two reports, because a size equal to the last one is not sent again.
    manager.onLayout(450, 720);
    manager.onLayout(450, 720);
    manager.onLayout(900, 680);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_DOUBLE_EQ(sizes[0].width, 450);
    EXPECT_DOUBLE_EQ(sizes[0].height, 720);
    EXPECT_DOUBLE_EQ(sizes[1].width, 900);
    EXPECT_DOUBLE_EQ(sizes[1].height, 680);
}

}  // namespace
}  // namespace vostrel::state_test
