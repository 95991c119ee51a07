/*
 * Turns allocations and measured sizes into the rectangles, radii, scales and pixel values the
 * dashboard is drawn with; it keeps no state. The flag and globe boxes start from
 * dashHairlineRect, while the other shapes take their bounds unchanged. For the logo, dashLogoSide
 * settles the square, dashFitLogo places the image in it, and dashPremultipliedLogoPixel applies
 * the weights dashLogoFeather gives for row and column.
 */
#include "app/pages/dashboard/dashboard_paint.h"

#include <algorithm>
#include <cmath>

#include "app/pages/dashboard/dashboard_model.h"

namespace vostrel::pages {

// A stroke is centred on its path, so without the inset half the line would fall outside: a box at
// 0, 100 wide, becomes 0.5 and 99 wide.
drawing::Rect dashHairlineRect(const drawing::Rect& bounds) {
    drawing::Rect rect = bounds;
    rect.x += kDashHairline / 2;
    rect.y += kDashHairline / 2;
    rect.width -= kDashHairline;
    rect.height -= kDashHairline;
    return rect;
}

drawing::Rect dashDividerLine(double width) {
    return {0, 0, width, 1};
}

DashShape dashBadgeShape(const drawing::Rect& bounds) {
    return {bounds, 8};
}

DashShape dashFlagBoxOutline(const drawing::Rect& bounds) {
    return {dashHairlineRect(bounds), 8};
}

DashGlobeTint dashGlobeTint(const drawing::Rect& bounds) {
    DashGlobeTint tint;
    tint.outline = {dashHairlineRect(bounds), 10};
    const drawing::Rect& shape = tint.outline.rect;
    tint.x0 = shape.x;
    tint.y0 = shape.y;
    tint.x1 = shape.x + shape.width;
    tint.y1 = shape.y + shape.height;
    return tint;
}

DashShape dashFallbackLogoShape(const drawing::Rect& bounds, double radius) {
    return {bounds, radius};
}

DashShape dashMonetizationButtonShape(const drawing::Rect& bounds) {
    return {bounds, 20};
}

DashShape dashCountdownShape(const drawing::Rect& bounds) {
    return {bounds, 18};
}

bool dashLegendFits(int width, int textWidth) {
    // The legend's row asks for 24 beyond its widest word: the swatch and its gap.
    constexpr int kRoom = 24 - kDashLegendSwatch - kDashLegendGap;
    // kRoom is 0 at present (24 - 20 - 4), so a word 60 wide needs 84.
    return width >= textWidth + kDashLegendSwatch + kDashLegendGap + kRoom;
}

std::array<DashLegendRow, 2> dashLegendRows(int width, int height, int textWidth, int upHeight,
                                            int downHeight) {
    const double left = width - textWidth - kDashLegendSwatch - kDashLegendGap;
    // For a height of 60 and two words 16 high, y starts at 12, which puts the first swatch at 16
    // and the second word at 32.
    double y = (height - upHeight - downHeight - kDashLegendRowGap) / 2.0;
    std::array<DashLegendRow, 2> rows;
    const std::array<int, 2> heights{upHeight, downHeight};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int lineHeight = heights[i];
        rows[i].swatch = {drawing::Rect{left, y + (lineHeight - kDashLegendSwatchHeight) / 2.0,
                                        kDashLegendSwatch, kDashLegendSwatchHeight},
                          kDashLegendSwatchRadius};
        rows[i].textX = left + kDashLegendSwatch + kDashLegendGap;
        rows[i].textY = y;
        y += lineHeight + kDashLegendRowGap;
    }
    return rows;
}

double dashPillScale(double press) {
    return 1.0 + (kDashPillPressedScale - 1.0) * press;
}

int dashPillGrowth(int width) {
    // Scaling about the centre adds 3 % of the width per side; 4 % rounded up covers it: 210 wide
    // grows by 6.3 and gets 9.
    return static_cast<int>(std::ceil(width * 0.04));
}

int dashLogoSide(double placedSide) {
    const int side = static_cast<int>(std::lround(placedSide));
    return side < 2 ? 0 : side;
}

DashLogoFit dashFitLogo(int side, int width, int height) {
    // The smaller ratio keeps the whole image inside; both sizes divide, so they must be above
    // zero. 400 x 200 in a side of 100 gives 100 x 50 at (0, 25).
    const double scale =
        std::min(static_cast<double>(side) / width, static_cast<double>(side) / height);
    DashLogoFit fit;
    fit.width = std::max(1, static_cast<int>(width * scale));
    fit.height = std::max(1, static_cast<int>(height * scale));
    fit.x = (side - fit.width) / 2;
    fit.y = (side - fit.height) / 2;
    return fit;
}

double dashLogoFeather(int index, int side) {
    return logoFeather((index + 0.5) / side);
}

std::uint32_t dashPremultipliedLogoPixel(std::uint32_t keyed, double rowFeather,
                                         double columnFeather) {
    // Colours and alpha share one factor, so no channel exceeds the alpha, as premultiplied pixels
    // require: 0x80FF0000 with feathers 1 and 0.5 gives 0x40400000.
    const double a = ((keyed >> 24) & 0xFF) / 255.0 * rowFeather * columnFeather;
    const auto channel = [a](std::uint32_t c) {
        return static_cast<std::uint32_t>(std::lround(c * a));
    };
    return (static_cast<std::uint32_t>(std::lround(a * 255)) << 24) |
           (channel((keyed >> 16) & 0xFF) << 16) | (channel((keyed >> 8) & 0xFF) << 8) |
           channel(keyed & 0xFF);
}

}  // namespace vostrel::pages
