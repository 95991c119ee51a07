#pragma once
// Plain geometry shared by drawing and motion code (no cairo). Values.

namespace vostrel::drawing {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    bool operator==(const Rect&) const = default;
};

}  // namespace vostrel::drawing
