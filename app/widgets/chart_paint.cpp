/*
 * Turns chart data into geometry and draws it with cairo. For the line chart, paint sends the
 * points through normalising, blending and getPath, then uses the one resulting path for both the
 * gradient fill and the line. For the donut, paint asks geometry for the arcs, and geometry reads
 * the blended segments, which are cached in the painter. Numbers that are not finite are dealt
 * with in these numeric steps, before cairo sees a coordinate.
 */
#include "app/widgets/chart_paint.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <numbers>

#include "platform/drawing/geometry.h"

namespace vostrel::widgets {

namespace {

// The shifted seed makes the order count, so points with x and y swapped normally hash
// differently.
std::size_t combineHash(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

bool isFinite(double v) {
    return std::isfinite(v);
}

// One axis of getRenderPoints: the range of the finite values, then each value placed in it.
class AxisScale {
  public:
    template <class Get>
    AxisScale(const std::vector<Point>& points, Get get) {
        for (const Point& point : points) {
            const double v = get(point);
            // One infinite value in the range would squash all finite points together, so it is
            // left out here and placed by operator() instead.
            if (!isFinite(v)) {
                continue;
            }
            if (!any_) {
                min_ = max_ = v;
                any_ = true;
            } else {
                min_ = std::min(min_, v);
                max_ = std::max(max_, v);
            }
        }
    }

    double operator()(double v) const {
        if (std::isnan(v)) {
            return 0;
        }
        if (std::isinf(v)) {
            return v > 0 ? 1 : 0;
        }
        if (!any_) {
            return 0;
        }
        // Values 10, 15 and 20 give 0, 0.5 and 1. When all are equal this is 0/0, which the last
        // line turns into 0.
        double scaled = (v - min_) / (max_ - min_);
        if (!isFinite(max_ - min_)) {
            // The range itself overflows: halve everything first.
            scaled = (v / 2 - min_ / 2) / (max_ / 2 - min_ / 2);
        }
        return std::isnan(scaled) ? 0 : std::clamp(scaled, 0.0, 1.0);
    }

  private:
    bool any_ = false;
    double min_ = 0;
    double max_ = 0;
};

bool goodCanvas(double width, double height) {
    return isFinite(width) && isFinite(height) && width > 0 && height > 0;
}

// Dart's text form of a double: integral values keep a ".0".
std::string doubleText(double v) {
    if (std::isnan(v)) {
        return "NaN";
    }
    if (std::isinf(v)) {
        return v > 0 ? "Infinity" : "-Infinity";
    }
    char buffer[64];
    // Writes the shortest text that reads back as the same double, whatever the locale, and 64
    // bytes are ample for it. 3 comes out as "3" and gets its ".0" below, while "1e+30" stays as
    // it is.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

double logScale(double v) {
    return v >= 0.1 ? std::log10(v) + 1 : 0;
}

}  // namespace

// std::hash gives 0.0 and -0.0 the same result, in keeping with Point's ==, which treats them as
// equal.
std::size_t PointHash::operator()(const Point& point) const {
    return combineHash(std::hash<double>{}(point.x), std::hash<double>{}(point.y));
}

void appendChartPath(cairo_t* cr, const ChartPath& path) {
    // Tracks the end of the last step, because a quadratic's cubic form needs its start point. A
    // path should therefore begin with a moveTo.
    Point current;
    for (const PathStep& step : path) {
        switch (step.kind) {
            case PathStep::Kind::moveTo:
                cairo_move_to(cr, step.end.x, step.end.y);
                break;
            case PathStep::Kind::lineTo:
                cairo_line_to(cr, step.end.x, step.end.y);
                break;
            case PathStep::Kind::quadraticTo: {
                // The quadratic's exact cubic form: controls two thirds of the way to its control.
                const Point& c = step.control;
                const Point& e = step.end;
                cairo_curve_to(cr, current.x + 2.0 / 3 * (c.x - current.x),
                               current.y + 2.0 / 3 * (c.y - current.y), e.x + 2.0 / 3 * (c.x - e.x),
                               e.y + 2.0 / 3 * (c.y - e.y), e.x, e.y);
                break;
            }
        }
        current = step.end;
    }
}

std::vector<Point> LineChartPainter::getRenderPoints(const std::vector<Point>& points) {
    if (points.empty()) {
        return {};
    }
    // Each axis has its own range, so the points fill the unit square whatever the ratio of x to
    // y.
    const AxisScale xs(points, [](const Point& p) { return p.x; });
    const AxisScale ys(points, [](const Point& p) { return p.y; });
    std::vector<Point> result;
    result.reserve(points.size());
    for (const Point& point : points) {
        result.push_back({xs(point.x), ys(point.y)});
    }
    return result;
}

std::vector<Point> LineChartPainter::getInterpolatePoints(const std::vector<Point>& oldPoints,
                                                          const std::vector<Point>& points,
                                                          double t) {
    t = drawing::clampUnit(t);
    const std::vector<Point> from = getRenderPoints(oldPoints);
    std::vector<Point> result = getRenderPoints(points);
    // Points beyond the end of the old list are at their new place from the start, and surplus old
    // points are dropped. A coordinate going from 0.2 to 0.8 is 0.15 + 0.2 = 0.35 at t = 0.25.
    for (std::size_t i = 0; i < result.size() && i < from.size(); ++i) {
        // Written so that t = 0 and t = 1 give the ends exactly.
        result[i].x = from[i].x * (1 - t) + result[i].x * t;
        result[i].y = from[i].y * (1 - t) + result[i].y * t;
    }
    return result;
}

ChartPath LineChartPainter::getPath(const std::vector<Point>& normalised, double width,
                                    double height) {
    ChartPath path;
    if (normalised.empty()) {
        return path;
    }
    // Cairo's y grows downwards, so y is flipped to put the largest value at the top.
    auto at = [&](const Point& p) { return Point{p.x * width, (1 - p.y) * height}; };
    path.reserve(normalised.size() + 1);
    path.push_back({PathStep::Kind::moveTo, {}, at(normalised.front())});
    // Inner points are controls and the curves meet at midpoints, where both share a tangent, so
    // the line has no corners. Points A, B, C give a move to A, a curve with control B to the
    // middle of B and C, and a line to C. Writing i + 1 < size avoids the wrap-around that size -
    // 1 would have at 0.
    for (std::size_t i = 1; i + 1 < normalised.size(); ++i) {
        const Point control = at(normalised[i]);
        const Point next = at(normalised[i + 1]);
        path.push_back({PathStep::Kind::quadraticTo,
                        control,
                        {(control.x + next.x) / 2, (control.y + next.y) / 2}});
    }
    path.push_back({PathStep::Kind::lineTo, {}, at(normalised.back())});
    return path;
}

ChartPath LineChartPainter::getAnimatedPath(double width, double height) const {
    return getPath(getInterpolatePoints(oldPoints, points, progress), width, height);
}

void LineChartPainter::paint(cairo_t* cr, double width, double height) const {
    if (!goodCanvas(width, height) || points.empty()) {
        return;
    }
    // On a canvas 100 high the line keeps to y 0 to 70, while the fill goes on down to 104.
    const ChartPath line = getAnimatedPath(width, 0.7 * height);
    cairo_save(cr);
    if (gradient) {
        const double bottom = height + 4;
        appendChartPath(cr, line);
        cairo_line_to(cr, width, bottom);
        cairo_line_to(cr, 0, bottom);
        cairo_close_path(cr);
        cairo_pattern_t* fill = cairo_pattern_create_linear(width / 2, 0, width / 2, bottom);
        // The colour at alpha 97 fading to alpha 15.
        drawing::addStop(fill, 0, drawing::withAlpha255(color, 97));
        drawing::addStop(fill, 1, drawing::withAlpha255(color, 15));
        cairo_set_source(cr, fill);
        cairo_fill(cr);
        // The context holds its own reference to the pattern, so this gives up only the one from
        // its creation.
        cairo_pattern_destroy(fill);
    }
    // cairo_save does not cover the path, so without a gradient a path left by the caller would be
    // stroked along with the line.
    cairo_new_path(cr);
    appendChartPath(cr, line);
    drawing::setSource(cr, color);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// NaN is not equal to itself, so a NaN progress or coordinate asks for a repaint every time.
bool LineChartPainter::shouldRepaint(const LineChartPainter& previous) const {
    return !(progress == previous.progress) || oldPoints != previous.oldPoints ||
           points != previous.points || color != previous.color;
}

std::string DonutChartData::toString() const {
    return "DonutChartData{_value: " + doubleText(value_) + "}";
}

std::size_t DonutChartDataHash::operator()(const DonutChartData& data) const {
    return combineHash(std::hash<double>{}(data.value()), std::hash<drawing::Argb>{}(data.color()));
}

double expTransform(double x) {
    return x > 0 ? std::pow(10.0, x - 1) : 0;
}

DonutChartPainter::DonutChartPainter(std::vector<DonutChartData> from,
                                     std::vector<DonutChartData> to, double t)
    : oldData(std::move(from)), data(std::move(to)), progress(t) {}

const std::vector<DonutChartData>& DonutChartPainter::interpolatedData() const {
    // The first call fixes the result: changing the public members afterwards no longer affects it
    // or the arcs.
    if (interpolated_) {
        return *interpolated_;
    }
    if (oldData.size() != data.size()) {
        interpolated_ = data;
        return *interpolated_;
    }
    const double t = drawing::clampUnit(progress);
    std::vector<DonutChartData> blended;
    blended.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        const double from = logScale(oldData[i].value());
        const double to = logScale(data[i].value());
        // Equal ends stay put (an infinite value would otherwise blend to no number).
        const double x = from == to ? to : from + (to - from) * t;
        // Colours are not blended; the new segment's colour applies from the start.
        blended.emplace_back(expTransform(x), data[i].color());
    }
    interpolated_ = std::move(blended);
    return *interpolated_;
}

DonutGeometry DonutChartPainter::geometry(double width, double height, double strokeWidth) const {
    DonutGeometry geometry;
    if (!goodCanvas(width, height) || !isFinite(strokeWidth) || !(strokeWidth > 0)) {
        return geometry;
    }
    const double s = strokeWidth;
    const double r = std::min(width / 2, height / 2);
    // The centre line lies half a stroke inside the canvas, so the ring's outer edge just touches
    // it. For 100 x 100 and a stroke of 10, d is 90 and the radius 45.
    const double d = 2 * (r - s / 2);
    geometry.centerX = width / 2;
    geometry.centerY = height / 2;
    geometry.radius = d / 2;
    geometry.strokeWidth = s;
    if (!(d > s)) {
        return geometry;  // the gap's sine would be 1 or more
    }
    // Seen from the centre, a round cap reaches asin(s / d) past its arc's end. Two caps face each
    // other in a gap, so 2 of the 2.4 parts are covered and 0.4 stay visible. With s = 10 and d =
    // 90 the gap is about 0.267.
    const double g = 2.4 * std::asin(s / d);
    geometry.gap = g;

    const std::vector<DonutChartData>& segments = interpolatedData();
    const bool anyInfinite = std::any_of(segments.begin(), segments.end(), [](const auto& one) {
        return std::isinf(one.value()) && one.value() > 0;
    });
    std::vector<double> values;
    values.reserve(segments.size());
    double largest = 0;
    for (const DonutChartData& segment : segments) {
        double v = segment.value();
        if (anyInfinite) {
            v = std::isinf(v) && v > 0 ? 1 : 0;
        } else if (!(v > 0)) {
            v = 0;
        }
        values.push_back(v);
        largest = std::max(largest, v);
    }
    // Past this point the largest value divides to 1, so neither division below is by zero.
    if (!(largest > 0)) {
        return geometry;
    }
    // Relative to the largest, so a sum of huge values cannot overflow.
    double total = 0;
    for (double& v : values) {
        v /= largest;
        total += v;
    }
    // Every segment reserves a gap, even one that gets no arc. Once the gaps fill the circle, from
    // 24 segments on at a gap of 0.267, this is no longer positive and no arc is made.
    const double free = 2 * std::numbers::pi - static_cast<double>(segments.size()) * g;
    // Minus a quarter turn is twelve o'clock; the extra half gap centres the gap between last and
    // first arc there.
    double start = g / 2 - std::numbers::pi / 2;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // Values 3 and 1 become 1 and 1/3 of the largest, and so take 3/4 and 1/4 of the free
        // angle.
        const double sweep = values[i] / total * free;
        if (!(sweep > 0)) {
            continue;
        }
        geometry.arcs.push_back({start, sweep, segments[i].color()});
        start += sweep + g;
    }
    return geometry;
}

void DonutChartPainter::paint(cairo_t* cr, double width, double height, double strokeWidth) const {
    const DonutGeometry ring = geometry(width, height, strokeWidth);
    if (ring.arcs.empty()) {
        return;
    }
    cairo_save(cr);
    cairo_set_line_width(cr, ring.strokeWidth);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (const DonutArc& arc : ring.arcs) {
        // cairo_arc draws a line from any current point to the arc's start, so the path must be
        // empty first.
        cairo_new_path(cr);
        cairo_arc(cr, ring.centerX, ring.centerY, ring.radius, arc.start, arc.start + arc.sweep);
        drawing::setSource(cr, arc.color);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

// The cached blend is left out because it follows from the three members compared here.
bool DonutChartPainter::shouldRepaint(const DonutChartPainter& previous) const {
    return !(progress == previous.progress) || oldData != previous.oldData || data != previous.data;
}

}  // namespace vostrel::widgets
