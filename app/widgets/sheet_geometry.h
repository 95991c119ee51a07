#pragma once
// The sizes, motion and drag decision of sheets and dialogs, without GTK. Pure functions and a
// small value type; thread-safe.

#include <cstdint>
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

// A dialog at `presence` (0 gone .. 1 in place): scaled from 0.9 and faded in. Out-of-range and
// NaN presences are clamped (NaN counts as 0).
struct DialogMotion {
    double scale = 1;
    double opacity = 1;
};
DialogMotion dialogMotion(double presence);

// How far below its resting place a sheet `height` high lies at `presence`: its whole height at
// 0, nothing at 1. Never negative.
double sheetOffset(double presence, double height);

// The speed of a drag (px/s, positive downwards) from the positions of its last 100 ms.
class DragVelocity {
  public:
    // `timeMs` is the event time; samples going back in time restart the estimate.
    void add(std::uint32_t timeMs, double y);
    void reset() { count_ = 0; }
    double velocity() const;

  private:
    struct Sample {
        std::uint32_t timeMs = 0;
        double y = 0;
    };
    static constexpr int kSamples = 8;
    Sample samples_[kSamples];
    int count_ = 0;
    int next_ = 0;
};

}  // namespace vostrel::widgets
