#pragma once
// The outlines of the application's stroked icons (assets/icons): a small reader for the one
// shape of SVG those files have (a root <svg> with a viewBox, one stroke in "currentColor", and
// path, circle, ellipse, line, rect, polyline and polygon elements, some filled in
// "currentColor"). It turns a file into plain move/line/curve/close steps that the icon set
// strokes with cairo, so drawing an icon does not need librsvg and the XML parser it brings.
// Anything outside that shape (another element, a transform, a style, a colour other than
// "currentColor", a malformed number) is refused as a whole, and the caller draws the file
// with librsvg instead. Pure values, no GTK; safe on any thread.

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace vostrel::theme {

struct StrokeIconStep {
    enum class Kind { Move, Line, Curve, Close };
    Kind kind = Kind::Move;
    // Move and Line: the point in [0], [1]. Curve: two control points and the end point.
    std::array<double, 6> values{};
};

struct StrokeIconShape {
    std::vector<StrokeIconStep> steps;
    // Filled in the stroke colour before it is stroked.
    bool filled = false;
};

struct StrokeIcon {
    enum class Cap { Butt, Round, Square };
    enum class Join { Miter, Round, Bevel };
    // The viewBox: the user units the steps are in.
    double viewX = 0, viewY = 0, viewWidth = 24, viewHeight = 24;
    double strokeWidth = 1;
    bool stroked = true;
    Cap cap = Cap::Butt;
    Join join = Join::Miter;
    double miterLimit = 4;
    std::vector<StrokeIconShape> shapes;
};

// The icon of one SVG file, or nothing when the file is outside the shape described above.
std::optional<StrokeIcon> parseStrokeIcon(std::string_view svg);

}  // namespace vostrel::theme
