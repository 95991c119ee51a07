#pragma once
// Plain geometry shared by drawing and motion code (no cairo). Values.

namespace vostrel::drawing {

// `v` held to [0, 1]; NaN reads as 0.
inline double clampUnit(double v) {
    return v > 0 ? (v < 1 ? v : 1) : 0;
}

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    bool operator==(const Rect&) const = default;
};

}  // namespace vostrel::drawing
