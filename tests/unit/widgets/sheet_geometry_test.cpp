// Sizes of dialogs and sheets, and when a dragged sheet is let go of for good.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/widgets/sheet_geometry.h"

namespace vostrel::widgets {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SheetTypeName, EveryValueHasItsText) {
    // The text includes the type's name as a prefix, not just the bare value.
    EXPECT_EQ(sheetTypeName(SheetType::page), "SheetType.page");
    EXPECT_EQ(sheetTypeName(SheetType::bottomSheet), "SheetType.bottomSheet");
    EXPECT_EQ(sheetTypeName(SheetType::sideSheet), "SheetType.sideSheet");
}

TEST(DialogContentBox, IsNarrowedAndCappedByTheView) {
    struct Row {
        const char* name;
        double width;
        double height;
        DialogContentBox expected;
    };
    // Each side is the view less 40, capped at 300 wide and 500 high, and never below 0. A 300 by
    // 400 view gives 260 by 360; a 30 by 20 one would go negative and gives 0 by 0. An infinite
    // view gives 0 as well, not the cap.
    const Row rows[] = {
        {"large view", 1000, 700, {300, 500}},
        {"small view", 300, 400, {260, 360}},
        {"view smaller than the margins", 30, 20, {0, 0}},
        {"negative view", -100, -100, {0, 0}},
        {"NaN view", std::nan(""), std::nan(""), {0, 0}},
        {"infinite view", kInf, kInf, {0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(dialogContentBox(row.width, row.height), row.expected);
    }
}

TEST(SheetMaxHeight, HalfTheViewUnlessScrollControlled) {
    // Without scroll control the limit is 720 / 2 = 360, with it the full 720. Negative and NaN
    // heights become 0.
    EXPECT_EQ(sheetMaxHeight(720, false), 360);
    EXPECT_EQ(sheetMaxHeight(720, true), 720);
    EXPECT_EQ(sheetMaxHeight(-5, true), 0);
    EXPECT_EQ(sheetMaxHeight(std::nan(""), false), 0);
}

TEST(SheetDismissedOnRelease, PastAThirdOrFlungDown) {
    struct Row {
        const char* name;
        double height;
        double dragged;
        double velocity;
        bool expected;
    };
    // The drag must exceed a third of the height: of 300, 100 stays and 101 dismisses. Positive
    // velocity points down, and a fast fling outweighs the distance: 800 dismisses after a drag of
    // 10, -800 keeps the sheet after 200. With height 0 the third is 0, so a drag of 1 is enough.
    // Non-finite input keeps the sheet open.
    const Row rows[] = {
        {"dragged a quarter, released still", 300, 75, 0, false},
        {"dragged exactly a third", 300, 100, 0, false},
        {"dragged past a third", 300, 101, 0, true},
        {"short drag flung down", 300, 10, 800, true},
        {"long drag flicked back up", 300, 200, -800, false},
        {"no height, dragged down", 0, 1, 0, true},
        {"no height, not dragged", 0, 0, 0, false},
        {"NaN drag", 300, std::nan(""), 0, false},
        {"infinite fling", 300, 0, kInf, false},
    };
    for (const Row& row : rows) {
        // All rows share one assertion, so the trace is what names the failing row.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sheetDismissedOnRelease(row.height, row.dragged, row.velocity), row.expected);
    }
}

}  // namespace
}  // namespace vostrel::widgets
