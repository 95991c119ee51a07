/*
 * Chooses the start-up placement by testing two corners of the saved window against each display
 * and returns it as a variant for the caller to carry out.
 */
#include "app/common/window_placement.h"

#include <algorithm>

namespace vostrel {

bool displayContains(const DisplayArea& display, double x, double y) {
    return x >= display.x && x < display.x + display.width && y >= display.y &&
           y < display.y + display.height;
}

WindowPlacement initialWindowPlacement(const SavedWindowGeometry& saved,
                                       const std::vector<DisplayArea>& displays) {
    // A missing coordinate reads as 0, but centring needs both to be 0: left 0 with top 50 is
    // still tested against the displays.
    double left = saved.left.value_or(0);
    double top = saved.top.value_or(0);
    if (left == 0 && top == 0) {
        return CenterWindow{};
    }
    // The saved size, not the fixed one: the corner the user last saw.
    double right = left + saved.width;
    double bottom = top + saved.height;
    bool onSomeDisplay = std::any_of(displays.begin(), displays.end(), [&](const auto& display) {
        // With left -100 and width 800 the right edge is at 700, so a window hanging over the left
        // edge can still return to its place.
        return displayContains(display, left, top) || displayContains(display, right, bottom);
    });
    if (onSomeDisplay) {
        return MoveWindowTo{left, top};
    }
    return LeaveWindowWhereItIs{};
}

}  // namespace vostrel
