/*
 * Checks the card colours and the menu sizes, which are plain functions of their arguments. Card
 * colours depend on the theme, card type, selection and hover; menu widths depend on the title
 * widths, the icon and the screen.
 */
#include "app/widgets/card_style.h"

#include <gtest/gtest.h>

namespace vostrel::widgets {
namespace {

// Five distinct colours, so the low three bytes of a result tell which entry was used, while the
// top byte is the alpha set by the style.
const CardPalette kPalette{0xFF112233, 0xFF445566, 0xFF778899, 0xFFAABBCC, 0xFFDDEEFF};

struct CardRow {
    const char* name;
    CardState state;
    Argb background;
    std::optional<Argb> border;
};

TEST(CommonCardStyle, BackgroundAndBorderFollowTheTables) {
    using T = CommonCardType;
    // The flags in each state are dark, selected and hovered, with the type after the first.
    // Filled cards have no border in any row. Selection wins over hover in the dark filled row,
    // and hovering a selected light plain card only lowers its border from FF to CC.
    const CardRow rows[] = {
        {"dark plain selected", {true, T::plain, true, false}, 0x14112233, 0xFF112233},
        {"dark filled selected", {true, T::filled, true, true}, 0x14112233, std::nullopt},
        {"dark plain hovered", {true, T::plain, false, true}, 0x0FFFFFFF, 0x26FFFFFF},
        {"dark plain idle", {true, T::plain, false, false}, 0x08FFFFFF, 0x14FFFFFF},
        {"dark filled idle", {true, T::filled, false, false}, 0x08FFFFFF, std::nullopt},
        {"light filled selected", {false, T::filled, true, false}, 0xCC445566, std::nullopt},
        {"light filled idle", {false, T::filled, false, true}, 0xD9778899, std::nullopt},
        {"light plain selected idle", {false, T::plain, true, false}, 0xD9445566, 0xFF112233},
        {"light plain selected hovered", {false, T::plain, true, true}, 0xD9445566, 0xCC112233},
        {"light plain hovered", {false, T::plain, false, true}, 0xD9AABBCC, 0x99112233},
        {"light plain idle", {false, T::plain, false, false}, 0xD9AABBCC, 0xFFDDEEFF},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(commonCardBackground(row.state, kPalette), row.background);
        EXPECT_EQ(commonCardBorder(row.state, kPalette), row.border);
    }
}

TEST(LiquidMenu, WidthIsTheWidestEntryCappedByTheScreenAndAtLeast240) {
    EXPECT_EQ(liquidMenuWidth({}, 450), 240);
    // Titles of 150 and 180.2: 150 + 56 + 32 (icon) = 238 and ceil(180.2 + 56) = 237.
    EXPECT_EQ(liquidMenuWidth({{150, true}, {180.2, false}}, 450), 240);
    EXPECT_EQ(liquidMenuWidth({{300, false}, {10, true}}, 450), 356);
    // Views that are not entries are skipped, however wide.
    EXPECT_EQ(liquidMenuWidth({{900, false, false}, {250, false}}, 450), 306);
    // 600 + 56 = 656 is cut to the screen less 32, so 450 gives 418. The minimum of 240 is applied
    // after this cut, which is why the narrow screen below gets 240 and not 228.
    EXPECT_EQ(liquidMenuWidth({{600, false}}, 450), 418);
    // A screen narrower than 272 still gets a menu 240 wide.
    EXPECT_EQ(liquidMenuWidth({{600, false}}, 260), 240);
}

TEST(LiquidMenu, EntryWidthCountsTheIconButNotTheTrailingViewAndWrapsPastTheScreen) {
    EXPECT_EQ(liquidMenuItemWidth({100, true}) - liquidMenuItemWidth({100, false}), 32);
    // Fractions round up, 156.01 to 157, so a title is never given less room than it needs.
    EXPECT_EQ(liquidMenuItemWidth({100.01, false}), 157);
    // Screen 450: an entry exactly 418 wide keeps one line, one pixel more takes two.
    EXPECT_EQ(liquidMenuTitleLines({362, false}, 450), 1);
    EXPECT_EQ(liquidMenuTitleLines({363, false}, 450), 2);
    // A negative title width counts as 0, leaving the fixed 56.
    EXPECT_EQ(liquidMenuItemWidth({-5, false}), 56);
}

}  // namespace
}  // namespace vostrel::widgets
