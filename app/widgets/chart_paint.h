#pragma once
// The line chart's and the donut chart's maths and painting, in plain cairo (no GTK; the
// widgets and the chart benchmark share them):
// - LineChartPainter: a smooth line through points normalised to their own range, in the top
//   70 % of the canvas, over a soft gradient fill down to the bottom edge; it blends from old
//   points to new ones by a progress.
// - DonutChartPainter: a ring of round-ended arcs in proportion to the segments' values with
//   even gaps between them; it blends from old values to new ones on a logarithmic scale.
// Values that are not numbers, infinite values and canvases without area are drawn sanely (see
// each function) and never leave the cairo context in an error state. Values; thread-safe.

#include <cairo.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/drawing/paint.h"

namespace vostrel::widgets {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct PointHash {
    std::size_t operator()(const Point& point) const;
};

// One step of a chart path, in canvas coordinates.
struct PathStep {
    enum class Kind { moveTo, quadraticTo, lineTo };
    Kind kind = Kind::moveTo;
    Point control;  // quadraticTo only
    Point end;
    bool operator==(const PathStep&) const = default;
};
using ChartPath = std::vector<PathStep>;

// Appends `path` to the current path of `cr` (quadratic steps as their exact cubic forms).
void appendChartPath(cairo_t* cr, const ChartPath& path);

struct LineChartPainter {
    std::vector<Point> oldPoints;
    std::vector<Point> points;
    double progress = 1;  // 0..1; NaN counts as 0
    drawing::Argb color = 0;
    bool gradient = true;

    // Each coordinate scaled to 0..1 over the range of the finite values of its axis; one that
    // comes out as no number (all values equal, or a value that is not a number) becomes 0, and
    // an infinite one is held to the nearer end.
    static std::vector<Point> getRenderPoints(const std::vector<Point>& points);
    // Both lists normalised on their own, then point i blended linearly at `t` when the old
    // list has one; as many points as the new list.
    static std::vector<Point> getInterpolatePoints(const std::vector<Point>& oldPoints,
                                                   const std::vector<Point>& points, double t);
    // Normalised (x, y) at (x W, (1 - y) H): a move to the first point, a quadratic curve through
    // each inner point to the midpoint after it, a line to the last. Empty for no points.
    static ChartPath getPath(const std::vector<Point>& normalised, double width, double height);
    ChartPath getAnimatedPath(double width, double height) const;

    // Draws the chart on a `width` x `height` canvas at the origin of `cr`; nothing for no points
    // or a canvas without area. Without `gradient` only the line is drawn.
    void paint(cairo_t* cr, double width, double height) const;
    bool shouldRepaint(const LineChartPainter& previous) const;
};

// One segment of the donut: its value plus 1, so a zero value still has a length.
class DonutChartData {
  public:
    DonutChartData(double value, drawing::Argb color) : value_(value + 1), color_(color) {}
    double value() const { return value_; }
    drawing::Argb color() const { return color_; }
    bool operator==(const DonutChartData&) const = default;
    // "DonutChartData{_value: <stored value>}".
    std::string toString() const;

  private:
    double value_;
    drawing::Argb color_;
};

struct DonutChartDataHash {
    std::size_t operator()(const DonutChartData& data) const;
};

// 0 for x <= 0 (and for no number), else 10^(x - 1).
double expTransform(double x);

// One arc of the ring, in radians, clockwise from three o'clock.
struct DonutArc {
    double start = 0;
    double sweep = 0;
    drawing::Argb color = 0;
};

struct DonutGeometry {
    double centerX = 0;
    double centerY = 0;
    double radius = 0;  // of the arcs' centre line
    double strokeWidth = 0;
    double gap = 0;
    std::vector<DonutArc> arcs;
};

struct DonutChartPainter {
    DonutChartPainter(std::vector<DonutChartData> oldData, std::vector<DonutChartData> data,
                      double progress);

    // The segments blended at the progress on a log scale (the data itself when the lengths
    // differ); computed once.
    const std::vector<DonutChartData>& interpolatedData() const;
    // The arcs for a `width` x `height` canvas and a ring `strokeWidth` wide. No arcs when the
    // total is not above 0 or the canvas's shorter side is not larger than twice the stroke
    // (the gap between arcs has no angle then). A stored value below 0 or not a number counts
    // as 0; infinite values share the ring equally and leave nothing to the finite ones.
    DonutGeometry geometry(double width, double height, double strokeWidth) const;
    void paint(cairo_t* cr, double width, double height, double strokeWidth) const;
    bool shouldRepaint(const DonutChartPainter& previous) const;

    std::vector<DonutChartData> oldData;
    std::vector<DonutChartData> data;
    double progress = 1;

  private:
    mutable std::optional<std::vector<DonutChartData>> interpolated_;
};

}  // namespace vostrel::widgets
