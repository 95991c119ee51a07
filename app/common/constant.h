#pragma once
// Layout constants shared by the screens.
//
// baseInfoEdgeInsets() is computed once, at first use, from the text scale of that moment.
// Threading: main thread only.

namespace vostrel {

// Insets of a box, in logical pixels.
struct EdgeInsets {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    static constexpr EdgeInsets all(double value) { return {value, value, value, value}; }
    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

// 16 scaled by NumExt::ap on every side: the default padding of card headers and pages.
const EdgeInsets& baseInfoEdgeInsets();

// Height of a dashboard tile spanning `rows` grid rows: rows * 84 + (rows - 1) * 16, at least 0,
// then scaled by NumExt::ap.
double getWidgetHeight(double rows);

}  // namespace vostrel
