/*
 * Computes sheet and dialog sizes, their place during a transition, and whether a released sheet
 * closes. Numeric inputs that are not finite are replaced or dropped before they reach a result.
 * DragVelocity keeps recent positions in a ring of eight, and its estimate is in the unit and
 * direction that sheetDismissedOnRelease() expects.
 */
#include "app/widgets/sheet_geometry.h"

#include <algorithm>
#include <cmath>

namespace vostrel::widgets {

namespace {

// Infinity becomes 0 as well, so an unbounded view gives an empty box, not an unlimited one.
double finiteOrZero(double value) {
    return std::isfinite(value) ? value : 0;
}

}  // namespace

std::string sheetTypeName(SheetType type) {
    switch (type) {
        case SheetType::page:
            return "SheetType.page";
        case SheetType::bottomSheet:
            return "SheetType.bottomSheet";
        case SheetType::sideSheet:
            return "SheetType.sideSheet";
    }
    return "SheetType.page";
}

DialogContentBox dialogContentBox(double viewWidth, double viewHeight) {
    const double width = finiteOrZero(viewWidth);
    const double height = finiteOrZero(viewHeight);
    // A 360 x 640 view gives 300 x 500; a view 30 wide gives -10, raised to 0.
    return {std::clamp(width - 40, 0.0, 300.0), std::clamp(height - 40, 0.0, 500.0)};
}

double sheetMaxHeight(double viewHeight, bool isScrollControlled) {
    const double height = std::max(0.0, finiteOrZero(viewHeight));
    return isScrollControlled ? height : height / 2;
}

bool sheetDismissedOnRelease(double height, double dragged, double velocity) {
    height = finiteOrZero(height);
    dragged = finiteOrZero(dragged);
    velocity = finiteOrZero(velocity);
    // Flings are decided before distance, so a flick at -800 keeps a sheet dragged past its third.
    // At exactly 700 either way the distance decides.
    if (velocity < -kSheetFlingVelocity) {
        return false;
    }
    if (velocity > kSheetFlingVelocity) {
        return true;
    }
    if (!(height > 0)) {
        return dragged > 0;
    }
    return dragged > height / 3;
}

DialogMotion dialogMotion(double presence) {
    const double p = std::clamp(finiteOrZero(presence), 0.0, 1.0);
    return {0.9 + 0.1 * p, p};
}

double sheetOffset(double presence, double height) {
    const double p = std::clamp(finiteOrZero(presence), 0.0, 1.0);
    // A sheet 400 high at presence 0.25 lies 300 below its place.
    return std::max(0.0, finiteOrZero(height)) * (1 - p);
}

void DragVelocity::add(std::uint32_t timeMs, double y) {
    if (!std::isfinite(y)) {
        return;
    }
    if (count_ > 0) {
        // next_ is the slot to write next, so the newest sample is one behind it; adding kSamples
        // keeps the index from going negative when next_ is 0.
        const Sample& last = samples_[(next_ + kSamples - 1) % kSamples];
        if (timeMs < last.timeMs) {
            // Times in the ring must not decrease, or the unsigned subtractions in velocity()
            // would wrap. next_ can stay, as reads count back from it.
            count_ = 0;
        }
    }
    samples_[next_] = {timeMs, y};
    next_ = (next_ + 1) % kSamples;
    count_ = std::min(count_ + 1, kSamples);
}

double DragVelocity::velocity() const {
    if (count_ < 2) {
        return 0;
    }
    const Sample& newest = samples_[(next_ + kSamples - 1) % kSamples];
    // The oldest sample within 100 ms of the newest.
    const Sample* oldest = &newest;
    // Walks back from the second newest: with samples at 0, 50 and 120 ms it stops at 0 and
    // measures from 50.
    for (int i = 2; i <= count_; ++i) {
        const Sample& at = samples_[(next_ + kSamples - i) % kSamples];
        if (newest.timeMs - at.timeMs > 100) {
            break;
        }
        oldest = &at;
    }
    const double span = static_cast<double>(newest.timeMs - oldest->timeMs);
    // Samples sharing one timestamp would divide by zero.
    if (span <= 0) {
        return 0;
    }
    return (newest.y - oldest->y) / span * 1000.0;
}

}  // namespace vostrel::widgets
