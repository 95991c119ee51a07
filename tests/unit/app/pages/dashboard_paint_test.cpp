// Where the dashboard's painted parts lie: outlines that keep their one-pixel lines inside the
// box (and vanish in a box too small for them), the traffic legend's rows and when it fits, the
// menu pill's press scale against the room it draws in, and the logo's fitting, feathering and
// premultiplied pixels.

#include "app/pages/dashboard/dashboard_paint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vostrel::pages {
namespace {

using drawing::Rect;

TEST(DashboardPaintTest, OutlinesKeepTheirLineInsideTheBoxAndVanishInATooSmallOne) {
    EXPECT_EQ(dashFlagBoxOutline({0, 0, 42, 32}), (DashShape{{0.5, 0.5, 41, 31}, 8}));
    const DashGlobeTint globe = dashGlobeTint({0, 0, 38, 38});
    EXPECT_EQ(globe.outline, (DashShape{{0.5, 0.5, 37, 37}, 10}));
    // The tint runs along the whole outline's diagonal, fading from 15 % to 5 %.
    EXPECT_DOUBLE_EQ(globe.x0, 0.5);
    EXPECT_DOUBLE_EQ(globe.y0, 0.5);
    EXPECT_DOUBLE_EQ(globe.x1, 37.5);
    EXPECT_DOUBLE_EQ(globe.y1, 37.5);
    EXPECT_GT(globe.startAlpha, globe.endAlpha);

    // A stroke of the hairline's width centred on the outline stays within the box, at every size.
    for (const Rect& box : std::vector<Rect>{{0, 0, 2, 2}, {0, 0, 42, 32}, {3, 7, 300, 11}}) {
        SCOPED_TRACE(std::to_string(box.width) + "x" + std::to_string(box.height));
        for (const Rect& line : {dashFlagBoxOutline(box).rect, dashGlobeTint(box).outline.rect}) {
            EXPECT_FALSE(line.isEmpty());
            EXPECT_GE(line.x - kDashHairline / 2, box.x);
            EXPECT_GE(line.y - kDashHairline / 2, box.y);
            EXPECT_LE(line.x + line.width + kDashHairline / 2, box.x + box.width);
            EXPECT_LE(line.y + line.height + kDashHairline / 2, box.y + box.height);
        }
    }
    // One pixel or none: no outline at all rather than one turned inside out.
    for (const Rect& box : std::vector<Rect>{{0, 0, 1, 1}, {0, 0, 0, 0}, {0, 0, 40, 1}}) {
        EXPECT_TRUE(dashFlagBoxOutline(box).rect.isEmpty());
        EXPECT_TRUE(dashGlobeTint(box).outline.rect.isEmpty());
    }
    // The filled shapes take their whole box.
    const Rect box{0, 0, 120, 44};
    EXPECT_EQ(dashCountdownShape(box), (DashShape{box, 18}));
    EXPECT_EQ(dashMonetizationButtonShape(box), (DashShape{box, 20}));
    EXPECT_EQ(dashFallbackLogoShape(box, 8), (DashShape{box, 8}));
    EXPECT_EQ(dashBadgeShape(box), (DashShape{box, 8}));
    EXPECT_EQ(dashDividerLine(120), (Rect{0, 0, 120, 1}));
}

TEST(DashboardPaintTest, TheLegendIsDrawnOnlyWhenItsWidestWordFitsBesideItsSwatch) {
    struct Case {
        int width;
        int textWidth;
        bool fits;
    };
    for (const Case& c : std::vector<Case>{{100, 76, true},
                                           {99, 76, false},
                                           {24, 0, true},
                                           {23, 0, false},
                                           {0, 0, false},
                                           {0, 40, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + " for " + std::to_string(c.textWidth));
        EXPECT_EQ(dashLegendFits(c.width, c.textWidth), c.fits);
    }
}

TEST(DashboardPaintTest, LegendRowsEndAtTheRightEdgeAndAreCentredTogether) {
    struct Case {
        int width;
        int height;
        int textWidth;
        int upHeight;
        int downHeight;
    };
    // Roomy, words of different heights, an odd leftover, and an area lower than the words.
    for (const Case& c : std::vector<Case>{{200, 40, 50, 14, 16},
                                           {90, 60, 66, 15, 15},
                                           {120, 37, 40, 16, 16},
                                           {60, 10, 36, 14, 16}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto rows = dashLegendRows(c.width, c.height, c.textWidth, c.upHeight, c.downHeight);
        const int heights[] = {c.upHeight, c.downHeight};
        for (int i = 0; i < 2; ++i) {
            const DashLegendRow& row = rows[i];
            // The swatch is centred on its word's line, the word 4 after it ending at the edge.
            EXPECT_EQ(row.swatch.rect.width, kDashLegendSwatch);
            EXPECT_EQ(row.swatch.rect.height, kDashLegendSwatchHeight);
            EXPECT_EQ(row.swatch.radius, kDashLegendSwatchRadius);
            EXPECT_DOUBLE_EQ(row.swatch.rect.y + row.swatch.rect.height / 2,
                             row.textY + heights[i] / 2.0);
            EXPECT_DOUBLE_EQ(row.textX, row.swatch.rect.x + kDashLegendSwatch + kDashLegendGap);
            EXPECT_DOUBLE_EQ(row.textX + c.textWidth, c.width);
        }
        // The download row starts 4 under the upload word, and the pair leaves as much above as
        // below (both negative when the area is lower than the words).
        EXPECT_DOUBLE_EQ(rows[1].textY, rows[0].textY + c.upHeight + kDashLegendRowGap);
        const double bottom = rows[1].textY + c.downHeight;
        EXPECT_DOUBLE_EQ(rows[0].textY, c.height - bottom);
    }
    const auto rows = dashLegendRows(200, 40, 50, 14, 16);
    EXPECT_EQ(rows[0].swatch.rect, (Rect{126, 6, 20, 8}));
    EXPECT_EQ(rows[1].swatch.rect, (Rect{126, 25, 20, 8}));
}

TEST(DashboardPaintTest, ThePressedPillStaysWithinTheRoomItDrawsIn) {
    EXPECT_DOUBLE_EQ(dashPillScale(0), 1);
    EXPECT_DOUBLE_EQ(dashPillScale(1), kDashPillPressedScale);
    EXPECT_DOUBLE_EQ(dashPillScale(0.5), 1 + (kDashPillPressedScale - 1) / 2);
    struct Case {
        int width;
        int growth;
    };
    for (const Case& c : std::vector<Case>{{0, 0}, {1, 1}, {25, 1}, {26, 2}, {100, 4}, {101, 5}}) {
        EXPECT_EQ(dashPillGrowth(c.width), c.growth) << c.width;
    }
    // Grown about its centre, the fully pressed pill reaches half its growth beyond each side.
    for (int width = 0; width <= 600; ++width) {
        const double overhang = (dashPillScale(1) - 1) * width / 2;
        ASSERT_LE(overhang, dashPillGrowth(width)) << width;
    }
}

TEST(DashboardPaintTest, TheLogoIsContainedAndCentredInItsSquare) {
    // A placed square under two pixels is not drawn.
    EXPECT_EQ(dashLogoSide(0), 0);
    EXPECT_EQ(dashLogoSide(1.4), 0);
    EXPECT_EQ(dashLogoSide(1.5), 2);
    EXPECT_EQ(dashLogoSide(239.6), 240);
    struct Case {
        int side;
        int width;
        int height;
        DashLogoFit fit;
    };
    for (const Case& c :
         std::vector<Case>{{50, 200, 100, {0, 12, 50, 25}},  // wide: full width, centred vertically
                           {50, 100, 200, {12, 0, 25, 50}},  // tall: full height, centred across
                           {48, 48, 48, {0, 0, 48, 48}},     // square
                           {100, 10, 5, {0, 25, 100, 50}},   // small: scaled up
                           {8, 1024, 1, {0, 3, 8, 1}},       // a sliver keeps a pixel
                           {2, 4, 256, {0, 0, 1, 2}}}) {     // a tiny square
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in " +
                     std::to_string(c.side));
        const DashLogoFit fit = dashFitLogo(c.side, c.width, c.height);
        EXPECT_EQ(fit, c.fit);
        EXPECT_LE(fit.x + fit.width, c.side);
        EXPECT_LE(fit.y + fit.height, c.side);
    }
}

TEST(DashboardPaintTest, LogoPixelsAreFeatheredTowardEveryEdgeAndPremultiplied) {
    const int side = 100;
    // Faint at the edges, whole in the middle, the same from either end.
    EXPECT_LT(dashLogoFeather(0, side), 0.02);
    EXPECT_DOUBLE_EQ(dashLogoFeather(side / 2, side), 1);
    for (int i = 0; i < side; ++i) {
        EXPECT_NEAR(dashLogoFeather(i, side), dashLogoFeather(side - 1 - i, side), 1e-12) << i;
    }

    EXPECT_EQ(dashPremultipliedLogoPixel(0xFF336699, 1, 1), 0xFF336699u);
    EXPECT_EQ(dashPremultipliedLogoPixel(0xFF336699, 0.5, 1), 0x801A334Du);
    EXPECT_EQ(dashPremultipliedLogoPixel(0xFF336699, 1, 0.5), 0x801A334Du);
    EXPECT_EQ(dashPremultipliedLogoPixel(0xFF336699, 1, 0), 0u);
    EXPECT_EQ(dashPremultipliedLogoPixel(0x00FFFFFF, 1, 1), 0u);
    // The keyed alpha counts with the feathers: half alpha at half feather is a quarter.
    EXPECT_EQ(dashPremultipliedLogoPixel(0x80FFFFFF, 0.5, 1) >> 24, 64u);
    // No channel ever exceeds the alpha, as a premultiplied image requires.
    for (const std::uint32_t keyed : {0xFFFFFFFFu, 0x7FFF8000u, 0x01FFFFFFu}) {
        for (int step = 0; step <= 20; ++step) {
            const std::uint32_t pixel = dashPremultipliedLogoPixel(keyed, step / 20.0, 0.9);
            const std::uint32_t alpha = pixel >> 24;
            for (int shift : {0, 8, 16}) {
                EXPECT_LE((pixel >> shift) & 0xFF, alpha) << std::hex << keyed << " " << step;
            }
        }
    }
}

}  // namespace
}  // namespace vostrel::pages
