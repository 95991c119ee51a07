// Sizes of dialogs and sheets, and when a dragged sheet is let go of for good.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/widgets/sheet_geometry.h"

namespace vostrel::widgets {
namespace {

// Stands in for unusable input below: an infinite view gives an empty box, an infinite fling
// dismisses nothing and an infinite sheet height gives no offset.
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SheetTypeName, EveryValueHasItsText) {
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
    // The small view shows the margins, 40 in all on each axis: 300 - 40 = 260 and 400 - 40 = 360.
    // The large view runs into the cap of 300 by 500 instead, and 30 by 20 would fall below zero,
    // so it is held at 0.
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
    // The limit is strict: a third of 300 is 100, so 100 stays and 101 goes. A fling outranks the
    // distance both ways: 800 down dismisses after only 10 px, and -800 keeps a sheet dragged 200.
    // With no height the third is 0, so a drag of 1 is past it and a drag of 0 is not.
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
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sheetDismissedOnRelease(row.height, row.dragged, row.velocity), row.expected);
    }
}

TEST(SheetMotion, TheSheetRisesByItsHeightAndTheDialogGrowsFromNinetyPercent) {
    struct Row {
        const char* name;
        double presence;
        double offset;  // of a 300 px sheet
        double scale;
        double opacity;
    };
    // The offset is (1 - presence) * 300 and the scale 0.9 + 0.1 * presence, so 0.5 gives 150 and
    // 0.95.
    const Row rows[] = {
        {"gone", 0, 300, 0.9, 0},
        {"halfway", 0.5, 150, 0.95, 0.5},
        {"in place", 1, 0, 1, 1},
        {"overshoot is clamped", 1.2, 0, 1, 1},
        {"below zero is clamped", -1, 300, 0.9, 0},
        {"NaN counts as gone", std::nan(""), 300, 0.9, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_DOUBLE_EQ(sheetOffset(row.presence, 300), row.offset);
        const DialogMotion motion = dialogMotion(row.presence);
        EXPECT_DOUBLE_EQ(motion.scale, row.scale);
        EXPECT_DOUBLE_EQ(motion.opacity, row.opacity);
    }
    // At presence 0 the offset is the full height, so these would return -50 and infinity if the
    // height were not checked.
    EXPECT_EQ(sheetOffset(0, -50), 0);
    EXPECT_EQ(sheetOffset(0, kInf), 0);
}

TEST(DragVelocity, MeasuresTheLastHundredMillisecondsOnly) {
    DragVelocity velocity;
    EXPECT_EQ(velocity.velocity(), 0);
    velocity.add(1000, 0);
    EXPECT_EQ(velocity.velocity(), 0);  // one sample says nothing
    // A long rest, then 100 px in the last 100 ms: 1000 px/s, not the average since the rest.
    velocity.add(1500, 10);
    velocity.add(1550, 60);
    velocity.add(1600, 110);
    EXPECT_DOUBLE_EQ(velocity.velocity(), 1000);
    // Upwards is negative.
    velocity.add(1650, 60);
    // The window now runs from 1550 to 1650, with position 60 at both ends. The sample exactly 100
    // ms old must still count: measured from 1600 alone the speed would be -1000.
    EXPECT_DOUBLE_EQ(velocity.velocity(), 0);
    velocity.add(1700, 10);
    // From 1600 to 1700 the position falls from 110 to 10: -100 px in 0.1 s.
    EXPECT_DOUBLE_EQ(velocity.velocity(), -1000);
    // Time going backwards starts over; a held pointer has no speed.
    velocity.add(10, 500);
    EXPECT_EQ(velocity.velocity(), 0);
    velocity.add(10, 600);
    // Both samples carry time 10, so there is no elapsed time to divide by.
    EXPECT_EQ(velocity.velocity(), 0);
    velocity.reset();
    velocity.add(20, std::nan(""));
    EXPECT_EQ(velocity.velocity(), 0);
}

}  // namespace
}  // namespace vostrel::widgets
