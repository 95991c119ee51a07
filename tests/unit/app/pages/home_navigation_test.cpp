// The home navigation's items and the page view's rules: which pages are visible with and
// without a profile, where the current label is, when swiping is allowed, which swipe changes
// the label, the active dot, and where the overlays sit.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/pages/home/navigation.h"

namespace vostrel::pages {
namespace {

// Keeps the list's order and any duplicates, so comparing the result with an expected vector
// checks both which pages are there and their sequence. An empty list gives an empty vector.
std::vector<PageLabel> labels(const List<NavigationItem>& items) {
    std::vector<PageLabel> out;
    for (const NavigationItem& item : items) {
        out.push_back(item.label);
    }
    return out;
}

TEST(HomeNavigationTest, ItemsAreTheDashboardForBothLayoutsThenTheToolsForTheDesktopOnly) {
    const List<NavigationItem> items = Navigation::instance().getItems();
    // Stops the test on a wrong size, because items[0] and items[1] below would otherwise read
    // past the end of a shorter list.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].label, PageLabel::dashboard);
    EXPECT_EQ(pageViewName(items[0]), "DashboardView");
    EXPECT_EQ(items[0].modes,
              (List<NavigationItemMode>{NavigationItemMode::mobile, NavigationItemMode::desktop}));
    EXPECT_EQ(items[1].label, PageLabel::tools);
    EXPECT_EQ(pageViewName(items[1]), "ToolsView");
    EXPECT_EQ(items[1].modes, (List<NavigationItemMode>{NavigationItemMode::desktop}));
    for (const NavigationItem& item : items) {
        EXPECT_TRUE(item.keep);
        EXPECT_FALSE(item.description);
        EXPECT_FALSE(item.path);
        for (NavigationItemMode mode : item.modes) {
            EXPECT_NE(mode, NavigationItemMode::more);
        }
    }
    // A new list each call, of the same items: a listener comparing lists sees no change.
    EXPECT_EQ(Navigation::instance().getItems(), items);
}

TEST(HomeNavigationTest, VisiblePagesAreEveryItemWithAProfileAndOnlyTheDashboardWithout) {
    const List<NavigationItem> items = Navigation::instance().getItems();
    // A copy, used to build a list that lacks the tools page: visiblePages only filters what it is
    // given, so a profile adds no missing page.
    NavigationItem dashboardOnly = items[0];
    struct Row {
        const char* name;
        List<NavigationItem> items;
        bool hasProfile;
        std::vector<PageLabel> expected;
    };
    // The result may be empty even when the input is not: tools alone without a profile leaves no
    // page, and the dashboard is not put in its place. Code that uses the result has to cope with
    // zero pages.
    const std::vector<Row> rows = {
        {"both items, a profile", items, true, {PageLabel::dashboard, PageLabel::tools}},
        {"both items, no profile", items, false, {PageLabel::dashboard}},
        {"dashboard only, a profile",
         List<NavigationItem>{dashboardOnly},
         true,
         {PageLabel::dashboard}},
        {"tools only, no profile", List<NavigationItem>{items[1]}, false, {}},
        {"no items", List<NavigationItem>{}, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(labels(visiblePages(row.items, row.hasProfile)), row.expected);
    }
}

TEST(HomeNavigationTest, TheCurrentLabelIsFoundAmongThePagesOrIsAbsent) {
    const List<NavigationItem> both = Navigation::instance().getItems();
    // Without a profile only the dashboard is left, so tools becomes a valid label that has no
    // position in this list.
    const List<NavigationItem> dashboard = visiblePages(both, false);
    EXPECT_EQ(indexOfLabel(both, PageLabel::dashboard), std::optional<std::size_t>(0));
    EXPECT_EQ(indexOfLabel(both, PageLabel::tools), std::optional<std::size_t>(1));
    EXPECT_EQ(indexOfLabel(dashboard, PageLabel::tools), std::nullopt);
    EXPECT_EQ(indexOfLabel(both, PageLabel::cabinet), std::nullopt);
    EXPECT_EQ(indexOfLabel(List<NavigationItem>{}, PageLabel::dashboard), std::nullopt);
}

TEST(HomeNavigationTest, SwipingNeedsTheMobileViewAndMoreThanOnePage) {
    struct Row {
        bool mobile;
        std::size_t pages;
        bool allowed;
    };
    // Both conditions must hold. The desktop row with two pages shows that the count alone is not
    // enough, and the mobile rows with zero and one page show that the view alone is not either.
    for (const Row& row : std::vector<Row>{{true, 0, false},
                                           {true, 1, false},
                                           {true, 2, true},
                                           {false, 2, false},
                                           {false, 1, false}}) {
        // std::to_string prints a bool as 1 or 0, so the first row is traced as "1 0".
        SCOPED_TRACE(std::to_string(row.mobile) + " " + std::to_string(row.pages));
        EXPECT_EQ(swipeAllowed(row.mobile, row.pages), row.allowed);
    }
}

TEST(HomeNavigationTest, ASwipeChangesTheLabelOnlyForAnotherVisiblePage) {
    const List<NavigationItem> both = Navigation::instance().getItems();
    // The index is the page swiped to and the label is the current one. Index 1 holds tools, which
    // differs from dashboard, so tools is returned as the new label.
    EXPECT_EQ(labelForSwipe(both, 1, PageLabel::dashboard), std::optional(PageLabel::tools));
    EXPECT_EQ(labelForSwipe(both, 0, PageLabel::tools), std::optional(PageLabel::dashboard));
    // The page already current, and an index past the pages, call nothing.
    EXPECT_EQ(labelForSwipe(both, 0, PageLabel::dashboard), std::nullopt);
    // Index 2 equals the size of the two-item list, which makes it the first index out of range.
    EXPECT_EQ(labelForSwipe(both, 2, PageLabel::dashboard), std::nullopt);
}

// With two pages an index of 5 becomes 1, the last page. With no pages there is no last page to
// clamp to, and the result is 0 whatever the index.
TEST(HomeNavigationTest, TheActiveDotIsTheIndexClampedToTheLastPage) {
    EXPECT_EQ(activeDot(0, 2), 0u);
    EXPECT_EQ(activeDot(1, 2), 1u);
    EXPECT_EQ(activeDot(5, 2), 1u);
    EXPECT_EQ(activeDot(3, 0), 0u);
}

TEST(HomeNavigationTest, OverlaysSitAt58PercentTowardsTheBottomAndAreMovedByTheCircle) {
    // A 450 x 664 page with a 128 circle: its top edge at (664 - 128) * 0.79.
    const AnchoredRect circle = anchoredAt(450, 664, 128, 128, 0);
    // The free width is split evenly: (450 - 128) / 2 = 161. Vertically the share above the
    // content is (1 + 0.58) / 2 = 0.79, which is how 58 percent towards the bottom turns into that
    // factor.
    EXPECT_DOUBLE_EQ(circle.x, 161);
    EXPECT_DOUBLE_EQ(circle.y, 536 * 0.79);
    EXPECT_DOUBLE_EQ(guidanceOffset(128), -160);
    EXPECT_DOUBLE_EQ(indicatorOffset(128), 86);
    // The offset is added after anchoring, and the anchoring uses the size of the dots, not of the
    // circle: x is (450 - 40) / 2 = 205 and y is (664 - 24) * 0.79 + 86 = 591.6.
    const AnchoredRect dots = anchoredAt(450, 664, 40, 24, indicatorOffset(128));
    EXPECT_DOUBLE_EQ(dots.x, 205);
    EXPECT_DOUBLE_EQ(dots.y, 640 * 0.79 + 86);
    // Centred both ways when the content fills the area.
    const AnchoredRect full = anchoredAt(100, 100, 100, 100, 0);
    // No free space is left to share out, so the downward bias vanishes too: (100 - 100) * 0.79 =
    // 0.
    EXPECT_DOUBLE_EQ(full.x, 0);
    EXPECT_DOUBLE_EQ(full.y, 0);
}

}  // namespace
}  // namespace vostrel::pages
