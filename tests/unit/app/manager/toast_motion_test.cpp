// The toast's drag physics and geometry: what a release decides, how a drag moves it, its width
// and fade, the spring's start velocity and the switcher's pose with and without motion.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/manager/toast_motion.h"

namespace vostrel::toast {
namespace {

struct ReleaseRow {
    const char* name;
    Offset offset;
    Offset velocity;
    bool leaves;
    Offset target;
};

TEST(ToastMotion, AReleaseFliesOutSidewaysOrUpwardsOrSpringsBack) {
    // A toast of 300 x 50: sideways targets are ±348, upwards -114.
    const std::vector<ReleaseRow> rows = {
        {"49 px right, slow", {49, 0}, {10, 0}, true, {348, 0}},
        {"49 px left, slow", {-49, 3}, {0, 0}, true, {-348, 3}},
        {"40 px right, slow, springs back", {40, 0}, {100, 0}, false, {0, 0}},
        {"short drag, fast flick left wins the side", {5, 0}, {-800, 0}, true, {-348, 0}},
        {"a flick against a small drag decides the side", {20, 0}, {-701, 0}, true, {-348, 0}},
        {"25 px up, slow", {0, -25}, {0, 0}, true, {0, -114}},
        {"24 px up is not enough", {0, -24}, {0, 0}, false, {0, 0}},
        {"fast upward flick", {2, -3}, {0, -701}, true, {2, -114}},
        {"up and sideways, more up than sideways", {50, -60}, {0, 0}, true, {50, -114}},
        {"sideways wins when at least as far as up", {60, -60}, {0, 0}, true, {348, -60}},
        {"down 24, slow", {0, 24}, {0, 300}, false, {0, 0}},
        {"non-finite velocity counts as none",
         {0, 0},
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()},
         false,
         {0, 0}},
    };
    for (const ReleaseRow& row : rows) {
        SCOPED_TRACE(row.name);
        const ReleaseOutcome outcome = release(row.offset, row.velocity, 300, 50);
        EXPECT_EQ(outcome.leaves, row.leaves);
        EXPECT_DOUBLE_EQ(outcome.target.x, row.target.x);
        EXPECT_DOUBLE_EQ(outcome.target.y, row.target.y);
    }
}

TEST(ToastMotion, DraggingDownIsResistedFourFoldAndCappedAt24Pixels) {
    Offset offset;
    offset = dragUpdate(offset, {10, 40});
    EXPECT_DOUBLE_EQ(offset.x, 10);
    EXPECT_DOUBLE_EQ(offset.y, 10);  // a quarter of 40
    offset = dragUpdate(offset, {0, 100});
    EXPECT_DOUBLE_EQ(offset.y, 24);  // 10 + 25, capped
    offset = dragUpdate(offset, {0, -60});
    EXPECT_DOUBLE_EQ(offset.y, -36);  // upwards is free
    offset = dragUpdate(offset, {-30, -10});
    EXPECT_EQ(offset, (Offset{-20, -46}));
    // From above the resting place, a move that ends below it is resisted as a whole.
    EXPECT_DOUBLE_EQ(dragUpdate({0, -4}, {0, 20}).y, 1);
}

TEST(ToastMotion, WidthAndFadeFollowTheWindowAndTheSidewaysDrag) {
    EXPECT_DOUBLE_EQ(maxWidth(450), 426);
    EXPECT_DOUBLE_EQ(maxWidth(1200), 500);
    EXPECT_DOUBLE_EQ(maxWidth(10), 0);
    EXPECT_DOUBLE_EQ(opacity(0, 426), 1);
    EXPECT_NEAR(opacity(-191.7, 426), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(opacity(400, 426), 0);
    EXPECT_DOUBLE_EQ(opacity(50, 0), 1);
}

TEST(ToastMotion, TheSpringStartsWithTheReleaseVelocityAlongItsPath) {
    // 100 px back to the left at 500 px/s towards it: 5 path lengths per second.
    EXPECT_DOUBLE_EQ(springStartVelocity({100, 0}, {0, 0}, {-500, 0}), 5);
    // Moving away from the target counts negative; across the path counts nothing.
    EXPECT_DOUBLE_EQ(springStartVelocity({100, 0}, {0, 0}, {500, 0}), -5);
    EXPECT_DOUBLE_EQ(springStartVelocity({0, 30}, {0, 0}, {400, 0}), 0);
    EXPECT_DOUBLE_EQ(springStartVelocity({0.2, 0}, {0, 0}, {-500, 0}), 0);
}

TEST(ToastMotion, TheSwitcherSlidesAndScalesOnlyWhenMotionIsAllowed) {
    const SwitcherPose start = switcherPose(0, 50, false);
    EXPECT_DOUBLE_EQ(start.opacity, 0);
    EXPECT_DOUBLE_EQ(start.translateY, -30);
    EXPECT_DOUBLE_EQ(start.scale, 0.9);
    const SwitcherPose half = switcherPose(0.5, 50, false);
    EXPECT_DOUBLE_EQ(half.translateY, -15);
    EXPECT_DOUBLE_EQ(half.scale, 0.95);
    const SwitcherPose reduced = switcherPose(0.5, 50, true);
    EXPECT_DOUBLE_EQ(reduced.opacity, 0.5);
    EXPECT_DOUBLE_EQ(reduced.translateY, 0);
    EXPECT_DOUBLE_EQ(reduced.scale, 1);
    const SwitcherPose end = switcherPose(1, 50, false);
    EXPECT_DOUBLE_EQ(end.opacity, 1);
    EXPECT_DOUBLE_EQ(end.translateY, 0);
    EXPECT_DOUBLE_EQ(end.scale, 1);
}

}  // namespace
}  // namespace vostrel::toast
