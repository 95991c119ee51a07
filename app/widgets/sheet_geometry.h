#pragma once
// The sizes and the drag decision of sheets and dialogs, without GTK. Only the geometry: the
// sheet and dialog layers that use it are not built yet. Pure functions; thread-safe.

#include <string>

namespace vostrel::widgets {

enum class SheetType { page, bottomSheet, sideSheet };

// "SheetType." followed by the value's name.
std::string sheetTypeName(SheetType type);

// The box a dialog's content lies in: the view's width less 40 but at most 300, and at most the
// smaller of the view's height less 40 and 500 high. Never negative; NaN counts as 0.
struct DialogContentBox {
    double width = 0;
    double maxHeight = 0;
    bool operator==(const DialogContentBox&) const = default;
};
DialogContentBox dialogContentBox(double viewWidth, double viewHeight);

// The tallest a bottom sheet may be: half the view unless it is scroll-controlled, then the
// whole view. Never negative; NaN counts as 0.
double sheetMaxHeight(double viewHeight, bool isScrollControlled);

// The downward fling speed (px/s) that dismisses a sheet whatever its position.
inline constexpr double kSheetFlingVelocity = 700;

// Whether a sheet `height` high, released after being dragged `dragged` px down at `velocity`
// px/s (positive downwards), is dismissed: dragged past a third of its height, or flung down.
// A flick upwards keeps it. A sheet without height is dismissed by any downward drag.
bool sheetDismissedOnRelease(double height, double dragged, double velocity);

}  // namespace vostrel::widgets
