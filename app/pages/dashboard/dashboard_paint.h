#pragma once
// Where the dashboard's painted parts lie and how they are shaped, without GTK or cairo: the
// outlines of the cards' boxes, badges and buttons with their corner radii and tints, the traffic
// legend's rows, the menu pill's press scale and the fitting and feathering of the subscription
// logo, all from the allocation and the values shown. The views issue the drawing calls. Pure
// functions; thread-safe.

#include <array>
#include <cstdint>

#include "platform/drawing/geometry.h"

namespace vostrel::pages {

// A rounded-superellipse outline: the rectangle it follows and its corner radius.
struct DashShape {
    drawing::Rect rect;
    double radius = 0;
    bool operator==(const DashShape&) const = default;
};

// `bounds` inset by half a pixel on every side, so a one-pixel line stroked along it lies inside
// the bounds. A box one pixel wide or high (or less) gives an empty rectangle: nothing is drawn.
drawing::Rect dashHairlineRect(const drawing::Rect& bounds);

// Strokes around the cards' boxes are one pixel wide.
inline constexpr double kDashHairline = 1;

// ---- card parts ----

// The divider: one pixel high along the top of its area, outlineVariant at 77/255 (30 %).
drawing::Rect dashDividerLine(double width);
inline constexpr unsigned kDashDividerAlpha = 77;

// The support and swap badges: their whole box, corners of 8.
DashShape dashBadgeShape(const drawing::Rect& bounds);

// ---- change-server card ----

// The flag box: a primary border at 51/255 (20 %) just inside its box, corners of 8.
DashShape dashFlagBoxOutline(const drawing::Rect& bounds);
inline constexpr unsigned kDashFlagBorderAlpha = 51;

// The globe box: just inside its box with corners of 10, filled with the primary fading along the
// diagonal from 15 % at the top left to 5 % at the bottom right, bordered in primary at 51/255.
struct DashGlobeTint {
    DashShape outline;
    // The tint's line, from its top-left to its bottom-right end.
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;
    double startAlpha = 0.15;
    double endAlpha = 0.05;
    unsigned borderAlpha = 51;
    bool operator==(const DashGlobeTint&) const = default;
};
DashGlobeTint dashGlobeTint(const drawing::Rect& bounds);

// ---- subscription card ----

// The fallback logo: a primary tint at 38/255 (15 %) over its whole box, corners of `radius`.
DashShape dashFallbackLogoShape(const drawing::Rect& bounds, double radius);
inline constexpr unsigned kDashFallbackLogoAlpha = 38;

// The renew and top-up buttons: their whole box, corners of 20.
DashShape dashMonetizationButtonShape(const drawing::Rect& bounds);

// The countdown notice: its whole box, corners of 18, primary at 26/255 (10 %) inside and 64/255
// (25 %) for the border.
DashShape dashCountdownShape(const drawing::Rect& bounds);
inline constexpr unsigned kDashCountdownFillAlpha = 26;
inline constexpr unsigned kDashCountdownBorderAlpha = 64;

// ---- traffic card's legend ----

// Each of the two rows: a swatch 20 wide and 8 high (corners of 3) centred on its line, 4 before
// the word; the rows lie 4 apart and are centred vertically together, at the right end.
inline constexpr int kDashLegendSwatch = 20;
inline constexpr int kDashLegendGap = 4;
inline constexpr double kDashLegendSwatchHeight = 8;
inline constexpr double kDashLegendSwatchRadius = 3;
inline constexpr int kDashLegendRowGap = 4;

// Whether a legend whose widest word is `textWidth` fits in `width`: the word, the swatch and the
// gap before the word.
bool dashLegendFits(int width, int textWidth);

struct DashLegendRow {
    DashShape swatch;
    // Where the word's layout starts (its top left).
    double textX = 0;
    double textY = 0;
    bool operator==(const DashLegendRow&) const = default;
};
// The upload row, then the download row, in an area of `width` x `height` whose widest word is
// `textWidth`; `upHeight` and `downHeight` are the words' heights.
std::array<DashLegendRow, 2> dashLegendRows(int width, int height, int textWidth, int upHeight,
                                            int downHeight);

// ---- the menu pill ----

// Corners of 18, growing to 1.06 times its size about its centre while pressed.
inline constexpr double kDashPillRadius = 18;
inline constexpr double kDashPillPressedScale = 1.06;

// The pill's scale at a press of 0 (rest) to 1 (pressed).
double dashPillScale(double press);
// How far beyond each side of its box the pressed pill may draw, for a box `width` wide.
int dashPillGrowth(int width);

// The pill's sheen, top to bottom of its box: white at 30 % fading out by the middle, black from
// just below it to 30 % at the bottom.
struct DashSheenStop {
    double offset = 0;
    std::uint32_t color = 0;  // ARGB
};
inline constexpr std::array<DashSheenStop, 4> kDashPillSheen{
    {{0, 0x4DFFFFFF}, {0.5, 0x00FFFFFF}, {0.55, 0x00000000}, {1, 0x4D000000}}};

// ---- the subscription logo ----

// The logo is decoded at this size on its shorter side, enough for the widest hero.
inline constexpr int kDashLogoDecodePixels = 480;

// The logo's placed square in whole pixels; 0 (nothing drawn) below 2.
int dashLogoSide(double placedSide);

// A `width` x `height` image contained in a square of `side`: its scaled size (at least a pixel
// each way) and its top-left corner, centred.
struct DashLogoFit {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const DashLogoFit&) const = default;
};
DashLogoFit dashFitLogo(int side, int width, int height);

// The feathering kept along one axis at pixel `index` of a square of `side`, at the pixel's
// centre; a pixel keeps the product of its row's and its column's.
double dashLogoFeather(int index, int side);

// A keyed pixel (ARGB, straight alpha) feathered by its row's and its column's feather,
// premultiplied as an image surface keeps it.
std::uint32_t dashPremultipliedLogoPixel(std::uint32_t keyed, double rowFeather,
                                         double columnFeather);

}  // namespace vostrel::pages
