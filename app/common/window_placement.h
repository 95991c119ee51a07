#pragma once
// Where the window goes at start-up: the saved top-left corner when the saved top-left or
// bottom-right corner lies on a display's visible area, the window system's own place when
// neither does, and the centre of the screen when both saved coordinates are 0 (or absent).
// Pure; safe from any thread.

#include <optional>
#include <variant>
#include <vector>

namespace vostrel {

struct DisplayArea {
    // The visible area's origin and the display's size, in logical pixels.
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct SavedWindowGeometry {
    double width = 0;
    double height = 0;
    std::optional<double> top;
    std::optional<double> left;
};

struct MoveWindowTo {
    double left = 0;
    double top = 0;
    friend bool operator==(const MoveWindowTo&, const MoveWindowTo&) = default;
};
struct CenterWindow {
    friend bool operator==(const CenterWindow&, const CenterWindow&) = default;
};
struct LeaveWindowWhereItIs {
    friend bool operator==(const LeaveWindowWhereItIs&, const LeaveWindowWhereItIs&) = default;
};
using WindowPlacement = std::variant<MoveWindowTo, CenterWindow, LeaveWindowWhereItIs>;

// Left and top edges inside, right and bottom edges outside.
bool displayContains(const DisplayArea& display, double x, double y);

WindowPlacement initialWindowPlacement(const SavedWindowGeometry& saved,
                                       const std::vector<DisplayArea>& displays);

}  // namespace vostrel
