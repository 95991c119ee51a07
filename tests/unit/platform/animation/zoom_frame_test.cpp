/*
 * Samples zoomFrame at chosen animation times, mostly for a 450 by 720 page, and checks the window
 * rectangle, page offset, scale, opacity and corner radius it returns. A ZoomSource makes the zoom
 * start from a control's rectangle, while std::nullopt makes it start from a centred, smaller
 * page. The flag after the time selects popping, the reverse of pushing, and zoomProgress is the
 * eased curve behind both directions.
 */
#include "platform/animation/zoom_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vostrel::animation {
namespace {

// The rectangle's corner is (16, 300) and the anchor (0, 24) is in page coordinates, so the
// starting offset must be 0 across and 24 - 48 = -24 down.
const ZoomSource kRow{{16, 300, 418, 56}, 0, 24};

TEST(ZoomFrame, FromASourceTheWindowStartsOnTheControlWithTheAnchorOnItsCorner) {
    ZoomFrame f = zoomFrame(0, false, 450, 720, kRow);
    EXPECT_EQ(f.window, kRow.rect);
    EXPECT_EQ(f.opacity, 0);
    EXPECT_EQ(f.scale, 1);
    EXPECT_EQ(f.cornerRadius, 26);
    // The page point (0, 24) sits on the row's top-left corner.
    EXPECT_DOUBLE_EQ(f.window.x + f.offsetX + 0, 16);
    EXPECT_DOUBLE_EQ(f.window.y + f.offsetY + 24, 300);
}

TEST(ZoomFrame, ProgressSamplesMatchTheSpringCheckpoints) {
    EXPECT_NEAR(zoomFrame(0.1, false, 450, 720, kRow).opacity, 0.56, 0.01);
    EXPECT_EQ(zoomFrame(0.15, false, 450, 720, kRow).opacity, 1);
    // At 0.91 the spring is past its target, so the window may exceed 450, but the corner radius
    // and scrim must stay at their end values.
    ZoomFrame overshoot = zoomFrame(0.91, false, 450, 720, std::nullopt);
    EXPECT_GT(overshoot.progress, 1.007);
    EXPECT_EQ(overshoot.cornerRadius, 0);
    EXPECT_DOUBLE_EQ(overshoot.scrimAlpha, 0.4);
    EXPECT_GT(overshoot.window.width, 450);
    EXPECT_FALSE(overshoot.clipped);
    ZoomFrame end = zoomFrame(1, false, 450, 720, kRow);
    EXPECT_EQ(end.window, (drawing::Rect{0, 0, 450, 720}));
    EXPECT_EQ(end.offsetX, 0);
    EXPECT_EQ(end.offsetY, 0);
    EXPECT_FALSE(end.clipped);
}

TEST(ZoomFrame, WithoutASourceThePageGrowsFromACentredNinetyPercentRectangle) {
    ZoomFrame f = zoomFrame(0, false, 450, 720, std::nullopt);
    // Ninety percent of 450 by 720 is 405 by 648, which leaves margins of 45 / 2 = 22.5 and 72 / 2
    // = 36.
    EXPECT_EQ(f.window, (drawing::Rect{22.5, 36, 405, 648}));
    EXPECT_DOUBLE_EQ(f.scale, 0.9);
    EXPECT_DOUBLE_EQ(zoomFrame(1, false, 450, 720, std::nullopt).scale, 1);
}

TEST(ZoomFrame, PoppingMirrorsPushing) {
    for (double v : {0.0, 0.2, 0.5, 0.8, 1.0}) {
        // Popping at 0.2, for instance, must equal one minus pushing at 0.8.
        EXPECT_NEAR(zoomProgress(v, true), 1 - zoomProgress(1 - v, false), 1e-12) << v;
    }
    EXPECT_EQ(zoomFrame(0, true, 450, 720, kRow).window, kRow.rect);
}

TEST(ZoomFrame, OddInputGivesAFiniteFrame) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ZoomSource broken{{nan, 0, 10, 10}, nan, nan};
    for (const ZoomFrame& f :
         {zoomFrame(nan, false, 450, 720, kRow), zoomFrame(0.5, false, -10, nan, std::nullopt),
          zoomFrame(0.5, false, 450, 720, broken)}) {
        EXPECT_TRUE(std::isfinite(f.window.x) && std::isfinite(f.window.width));
        EXPECT_TRUE(std::isfinite(f.offsetX) && std::isfinite(f.opacity));
    }
    // A broken source zooms from the centred rectangle instead.
    EXPECT_DOUBLE_EQ(zoomFrame(0, false, 450, 720, broken).scale, 0.9);
}

}  // namespace
}  // namespace vostrel::animation
