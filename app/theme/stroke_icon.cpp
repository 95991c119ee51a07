/*
 * Turns the text of a simple SVG icon into a StrokeIcon: a view box, one set of stroke settings
 * and a list of shapes made of move, line, curve and close steps. A small tag reader feeds the
 * root's attributes to one check and each child element to another, which converts its geometry
 * into steps; arcs, circles and rounded corners become cubic curves. An unsupported element,
 * attribute or paint inside the root makes the parse return nothing rather than an approximate
 * icon. The readers move a shared position forward through the text and report failure by return
 * value, leaving partial output for the caller to drop.
 */
#include "app/theme/stroke_icon.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <numbers>
#include <string>

namespace vostrel::theme {

namespace {

using Step = StrokeIconStep;
using Steps = std::vector<StrokeIconStep>;
using Attributes = std::map<std::string, std::string, std::less<>>;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void skipSpace(std::string_view text, std::size_t& at) {
    while (at < text.size() && isSpace(text[at]))
        ++at;
}

// Skips spaces and at most one comma between numbers.
void skipSeparator(std::string_view text, std::size_t& at) {
    skipSpace(text, at);
    if (at < text.size() && text[at] == ',') {
        ++at;
        skipSpace(text, at);
    }
}

// Decides whether a command repeats with another set of arguments. A sign or dot is enough here;
// readNumber then judges the rest.
bool startsNumber(std::string_view text, std::size_t at) {
    if (at >= text.size())
        return false;
    const char c = text[at];
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
}

// One SVG number at `at`: sign, digits, fraction, exponent. "1.5.5" is two numbers and "1-2"
// too, as the path grammar reads them.
bool readNumber(std::string_view text, std::size_t& at, double& out) {
    skipSeparator(text, at);
    std::size_t end = at;
    if (end < text.size() && (text[end] == '+' || text[end] == '-'))
        ++end;
    const std::size_t digitsFrom = end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    // A digit on either side of the dot is enough: "5." and ".5" pass, "." and "-" don't.
    bool digits = end > digitsFrom;
    if (end < text.size() && text[end] == '.') {
        const std::size_t fractionFrom = ++end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        digits = digits || end > fractionFrom;
    }
    if (!digits)
        return false;
    // The exponent counts only with digits after it. "2e3" is read whole, while "2em" gives 2 and
    // leaves "em" for the caller.
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t exponent = end + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-'))
            ++exponent;
        const std::size_t exponentDigits = exponent;
        while (exponent < text.size() && text[exponent] >= '0' && text[exponent] <= '9')
            ++exponent;
        if (exponent > exponentDigits)
            end = exponent;
    }
    // from_chars takes no leading '+'.
    const std::size_t from = text[at] == '+' ? at + 1 : at;
    const auto [stop, error] = std::from_chars(text.data() + from, text.data() + end, out);
    // from_chars must consume the scanned range exactly; a value too large for a double ends here
    // as an error.
    if (error != std::errc() || stop != text.data() + end || !std::isfinite(out))
        return false;
    at = end;
    return true;
}

// An arc flag is one character, "0" or "1", and may touch the next number ("a1 1 0 011 1").
bool readFlag(std::string_view text, std::size_t& at, bool& out) {
    skipSeparator(text, at);
    if (at >= text.size() || (text[at] != '0' && text[at] != '1'))
        return false;
    out = text[at++] == '1';
    return true;
}

// A whole attribute value as one number.
bool wholeNumber(std::string_view text, double& out) {
    std::size_t at = 0;
    if (!readNumber(text, at, out))
        return false;
    skipSpace(text, at);
    // Anything left over fails, so "24px" isn't a number here.
    return at == text.size();
}

void moveTo(Steps& steps, double x, double y) {
    steps.push_back(Step{Step::Kind::Move, {x, y, 0, 0, 0, 0}});
}

void lineTo(Steps& steps, double x, double y) {
    steps.push_back(Step{Step::Kind::Line, {x, y, 0, 0, 0, 0}});
}

void curveTo(Steps& steps, double x1, double y1, double x2, double y2, double x, double y) {
    steps.push_back(Step{Step::Kind::Curve, {x1, y1, x2, y2, x, y}});
}

void closePath(Steps& steps) {
    steps.push_back(Step{Step::Kind::Close, {}});
}

// The part of an ellipse (centre, radii, x-axis rotation) from angle `from` to `from + sweep`,
// as cubic curves of at most a quarter turn each. The caller is at the start point already.
void ellipseArc(Steps& steps, double cx, double cy, double rx, double ry, double rotation,
                double from, double sweep) {
    const double cosR = std::cos(rotation), sinR = std::sin(rotation);
    // Angles are parameters of the unrotated ellipse; the rotation is applied to the scaled point.
    // With y pointing down, a growing angle turns clockwise on screen.
    const auto point = [&](double a) {
        return std::array<double, 2>{cx + rx * std::cos(a) * cosR - ry * std::sin(a) * sinR,
                                     cy + rx * std::cos(a) * sinR + ry * std::sin(a) * cosR};
    };
    // Derivative of point by the angle; its length carries the radii, so handle needs no further
    // scaling.
    const auto tangent = [&](double a) {
        return std::array<double, 2>{-rx * std::sin(a) * cosR - ry * std::cos(a) * sinR,
                                     -rx * std::sin(a) * sinR + ry * std::cos(a) * cosR};
    };
    // The small subtraction keeps rounding from adding a piece: a sweep a hair over a quarter turn
    // stays one curve, a full turn four.
    const int pieces =
        std::max(1, static_cast<int>(std::ceil(std::abs(sweep) / (std::numbers::pi / 2) - 1e-9)));
    const double piece = sweep / pieces;
    // The usual cubic approximation of an arc; a quarter turn gives 4/3 · tan(π/8), about 0.5523.
    // It takes the sign of the sweep, so the control points also fall on the right side for a
    // negative sweep.
    const double handle = 4.0 / 3.0 * std::tan(piece / 4);
    for (int i = 0; i < pieces; ++i) {
        const double a1 = from + i * piece, a2 = a1 + piece;
        const auto p1 = point(a1), p2 = point(a2);
        const auto t1 = tangent(a1), t2 = tangent(a2);
        curveTo(steps, p1[0] + handle * t1[0], p1[1] + handle * t1[1], p2[0] - handle * t2[0],
                p2[1] - handle * t2[1], p2[0], p2[1]);
    }
}

// The SVG arc command from (x1, y1) to (x2, y2), through the centre parameterisation of the
// SVG implementation notes (radii scaled up when too small to reach).
void arcTo(Steps& steps, double x1, double y1, double rx, double ry, double rotationDegrees,
           bool large, bool sweep, double x2, double y2) {
    // Equal end points leave the centre undefined; the command draws nothing.
    if (x1 == x2 && y1 == y2)
        return;
    rx = std::abs(rx);
    ry = std::abs(ry);
    // A zero radius means a straight line, and would divide by zero below.
    if (rx == 0 || ry == 0) {
        lineTo(steps, x2, y2);
        return;
    }
    const double rotation = rotationDegrees * std::numbers::pi / 180;
    const double cosR = std::cos(rotation), sinR = std::sin(rotation);
    // Half the chord, turned into the ellipse's own axes. From (0, 0) to (6, 0) without rotation:
    // x1p = -3, y1p = 0.
    const double dx = (x1 - x2) / 2, dy = (y1 - y2) / 2;
    const double x1p = cosR * dx + sinR * dy, y1p = -sinR * dx + cosR * dy;
    // Above 1 the ellipse can't span the chord. Radius 1 for points 4 apart gives 4, and scaling
    // both radii by its root, 2, makes the chord a diameter.
    const double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
    }
    const double rx2 = rx * rx, ry2 = ry * ry;
    const double numerator = rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p;
    const double denominator = rx2 * y1p * y1p + ry2 * x1p * x1p;
    // Rounding after the scaling can push the numerator just below zero, so it is clamped before
    // the root. For radius 5 and the chord above: √(400/225) = 4/3.
    double coefficient = denominator == 0 ? 0 : std::sqrt(std::max(0.0, numerator / denominator));
    // Two centres fit, one on each side of the chord; the flags choose. Continuing the example
    // with large off and sweep on, the sign stays positive, cyp = 4 and the centre is (3, 4).
    if (large == sweep)
        coefficient = -coefficient;
    const double cxp = coefficient * rx * y1p / ry, cyp = -coefficient * ry * x1p / rx;
    const double cx = cosR * cxp - sinR * cyp + (x1 + x2) / 2;
    const double cy = sinR * cxp + cosR * cyp + (y1 + y2) / 2;
    // Start and end seen from the centre, scaled to the unit circle: here (-0.6, -0.8) and (0.6,
    // -0.8).
    const double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
    const double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
    const double start = std::atan2(uy, ux);
    // The signed angle between them lies within half a turn; the sweep flag then decides the
    // direction. In the example it is about 73.7° and stays. With both flags on, the centre is (3,
    // -4), the angle -73.7°, and adding a full turn gives the long way of 286.3°.
    double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    if (!sweep && delta > 0)
        delta -= 2 * std::numbers::pi;
    else if (sweep && delta < 0)
        delta += 2 * std::numbers::pi;
    ellipseArc(steps, cx, cy, rx, ry, rotation, start, delta);
    // The last point exactly where the command asked, not where rounding put it.
    steps.back().values[4] = x2;
    steps.back().values[5] = y2;
}

// The path data of a <path d="...">; false on anything malformed.
bool parsePathData(std::string_view d, Steps& steps) {
    std::size_t at = 0;
    // x, y is the current point; startX, startY is the start of the current subpath, to which Z
    // returns.
    double x = 0, y = 0, startX = 0, startY = 0;
    // The second control point of the last curve, for S and T.
    double controlX = 0, controlY = 0;
    // The command before, with its case removed; S and T reflect a control point only if it was a
    // curve of their own kind.
    char previous = 0;
    skipSpace(d, at);
    if (at >= d.size())
        return true;
    // An empty path is accepted and draws nothing, but a non-empty one must begin with a move.
    if (d[at] != 'M' && d[at] != 'm')
        return false;
    while (true) {
        skipSpace(d, at);
        if (at >= d.size())
            return true;
        const char command = d[at++];
        const bool relative = command >= 'a' && command <= 'z';
        const char upper = relative ? static_cast<char>(command - 'a' + 'A') : command;
        // 1 for a lower-case command, 0 for upper: multiplied with the current point, it gives the
        // origin that arguments are added to.
        const double baseX = relative ? 1 : 0;
        if (upper == 'Z') {
            closePath(steps);
            x = startX;
            y = startY;
            previous = 'Z';
            continue;
        }
        bool first = true;
        // Each pass takes one full set of arguments, so "l1 0 0 1" draws two lines. The origin is
        // recomputed per pass, since relative arguments count from the end of the previous set.
        do {
            const double ox = baseX * x, oy = baseX * y;
            double v[7];
            switch (upper) {
                case 'M':
                case 'L':
                case 'T':
                    if (!readNumber(d, at, v[0]) || !readNumber(d, at, v[1]))
                        return false;
                    // Only the first pair moves and sets the subpath start; "M0 0 5 5" goes on
                    // with a line to (5, 5).
                    if (upper == 'M' && first) {
                        x = ox + v[0];
                        y = oy + v[1];
                        startX = x;
                        startY = y;
                        moveTo(steps, x, y);
                    } else if (upper == 'T') {
                        const bool smooth = previous == 'Q' || previous == 'T';
                        // Reflects the last control point across the current point: at x = 10 with
                        // control 8, qx is 12. Without a preceding quadratic it collapses onto the
                        // current point.
                        const double qx = smooth ? 2 * x - controlX : x;
                        const double qy = smooth ? 2 * y - controlY : y;
                        const double ex = ox + v[0], ey = oy + v[1];
                        curveTo(steps, x + 2.0 / 3 * (qx - x), y + 2.0 / 3 * (qy - y),
                                ex + 2.0 / 3 * (qx - ex), ey + 2.0 / 3 * (qy - ey), ex, ey);
                        // The quadratic control point is stored, not a cubic one, so that a chain
                        // of T can reflect it again.
                        controlX = qx;
                        controlY = qy;
                        x = ex;
                        y = ey;
                    } else {
                        x = ox + v[0];
                        y = oy + v[1];
                        lineTo(steps, x, y);
                    }
                    break;
                case 'H':
                    if (!readNumber(d, at, v[0]))
                        return false;
                    x = ox + v[0];
                    lineTo(steps, x, y);
                    break;
                case 'V':
                    if (!readNumber(d, at, v[0]))
                        return false;
                    y = baseX * y + v[0];
                    lineTo(steps, x, y);
                    break;
                case 'C':
                    for (int i = 0; i < 6; ++i)
                        if (!readNumber(d, at, v[i]))
                            return false;
                    curveTo(steps, ox + v[0], oy + v[1], ox + v[2], oy + v[3], ox + v[4],
                            oy + v[5]);
                    // Already absolute, like x and y, so a following S can reflect it whatever its
                    // case.
                    controlX = ox + v[2];
                    controlY = oy + v[3];
                    x = ox + v[4];
                    y = oy + v[5];
                    break;
                case 'S': {
                    for (int i = 0; i < 4; ++i)
                        if (!readNumber(d, at, v[i]))
                            return false;
                    const bool smooth = previous == 'C' || previous == 'S';
                    const double c1x = smooth ? 2 * x - controlX : x;
                    const double c1y = smooth ? 2 * y - controlY : y;
                    curveTo(steps, c1x, c1y, ox + v[0], oy + v[1], ox + v[2], oy + v[3]);
                    controlX = ox + v[0];
                    controlY = oy + v[1];
                    x = ox + v[2];
                    y = oy + v[3];
                    break;
                }
                case 'Q': {
                    for (int i = 0; i < 4; ++i)
                        if (!readNumber(d, at, v[i]))
                            return false;
                    const double qx = ox + v[0], qy = oy + v[1], ex = ox + v[2], ey = oy + v[3];
                    // A quadratic is written exactly as a cubic by placing each control two thirds
                    // of the way from an end point to the quadratic's control: ends 0 and 6 with
                    // control 3 give 2 and 4.
                    curveTo(steps, x + 2.0 / 3 * (qx - x), y + 2.0 / 3 * (qy - y),
                            ex + 2.0 / 3 * (qx - ex), ey + 2.0 / 3 * (qy - ey), ex, ey);
                    controlX = qx;
                    controlY = qy;
                    x = ex;
                    y = ey;
                    break;
                }
                case 'A': {
                    bool large = false, sweep = false;
                    if (!readNumber(d, at, v[0]) || !readNumber(d, at, v[1]) ||
                        !readNumber(d, at, v[2]) || !readFlag(d, at, large) ||
                        !readFlag(d, at, sweep) || !readNumber(d, at, v[3]) ||
                        !readNumber(d, at, v[4]))
                        return false;
                    // x and y must still hold the start here; they advance only afterwards.
                    arcTo(steps, x, y, v[0], v[1], v[2], large, sweep, ox + v[3], oy + v[4]);
                    x = ox + v[3];
                    y = oy + v[4];
                    break;
                }
                // Reached by letters that aren't path commands and by stray characters where a
                // command was expected, such as a number after Z.
                default:
                    return false;
            }
            // Pairs after a move are lines.
            previous = upper == 'M' ? 'L' : upper;
            first = false;
            skipSeparator(d, at);
        } while (startsNumber(d, at));
    }
}

// "x,y x,y ..." of a polyline or polygon.
bool parsePoints(std::string_view text, Steps& steps, bool close) {
    std::size_t at = 0;
    bool first = true;
    skipSpace(text, at);
    while (at < text.size()) {
        double x = 0, y = 0;
        // Coordinates come in pairs; an odd count fails on the missing y.
        if (!readNumber(text, at, x) || !readNumber(text, at, y))
            return false;
        if (first)
            moveTo(steps, x, y);
        else
            lineTo(steps, x, y);
        first = false;
        skipSeparator(text, at);
    }
    // With no points there is no subpath to close.
    if (close && !first)
        closePath(steps);
    return true;
}

void ellipse(Steps& steps, double cx, double cy, double rx, double ry) {
    // The start is the point at angle 0, which ellipseArc assumes as the current point.
    moveTo(steps, cx + rx, cy);
    ellipseArc(steps, cx, cy, rx, ry, 0, 0, 2 * std::numbers::pi);
    closePath(steps);
}

void roundedRect(Steps& steps, double x, double y, double w, double h, double rx, double ry) {
    // Also covers radii left at -1 because neither was given.
    if (rx <= 0 || ry <= 0) {
        moveTo(steps, x, y);
        lineTo(steps, x + w, y);
        lineTo(steps, x + w, y + h);
        lineTo(steps, x, y + h);
        closePath(steps);
        return;
    }
    constexpr double quarter = std::numbers::pi / 2;
    // Runs clockwise from the top edge; each corner arc starts at the angle where the edge before
    // it ends: -90° at top right, then 0°, 90° and 180°. The caller has limited the radii to half
    // a side, so the edges don't run backwards.
    moveTo(steps, x + rx, y);
    lineTo(steps, x + w - rx, y);
    ellipseArc(steps, x + w - rx, y + ry, rx, ry, 0, -quarter, quarter);
    lineTo(steps, x + w, y + h - ry);
    ellipseArc(steps, x + w - rx, y + h - ry, rx, ry, 0, 0, quarter);
    lineTo(steps, x + rx, y + h);
    ellipseArc(steps, x + rx, y + h - ry, rx, ry, 0, quarter, quarter);
    lineTo(steps, x, y + ry);
    ellipseArc(steps, x + rx, y + ry, rx, ry, 0, 2 * quarter, quarter);
    closePath(steps);
}

// A numeric attribute: `fallback` when absent, false when present and not a number.
bool numberAttribute(const Attributes& attributes, std::string_view name, double fallback,
                     double& out) {
    const auto found = attributes.find(name);
    if (found == attributes.end()) {
        out = fallback;
        return true;
    }
    return wholeNumber(found->second, out);
}

// "none" or "currentColor": whether it paints; nothing for any other paint.
std::optional<bool> paint(std::string_view value) {
    // A fixed colour can't be expressed by the yes-or-no flags of the result, so callers refuse
    // the icon.
    if (value == "none")
        return false;
    if (value == "currentColor")
        return true;
    return std::nullopt;
}

// One element of the icon; false when it is outside the shape this reader takes.
bool addShape(std::string_view name, const Attributes& attributes, bool defaultFill,
              StrokeIcon& icon) {
    // These three are allowed on every shape; class and id are accepted but not read.
    static constexpr std::string_view common[] = {"class", "id", "fill"};
    // Doubles as the list of supported elements and of the attributes each may carry. A transform
    // or a stroke of its own isn't in it, so such an element is refused instead of being drawn
    // without it.
    static const std::map<std::string_view, std::vector<std::string_view>> geometry = {
        {"path", {"d"}},
        {"circle", {"cx", "cy", "r"}},
        {"ellipse", {"cx", "cy", "rx", "ry"}},
        {"line", {"x1", "y1", "x2", "y2"}},
        {"rect", {"x", "y", "width", "height", "rx", "ry"}},
        {"polyline", {"points"}},
        {"polygon", {"points"}},
    };
    const auto known = geometry.find(name);
    if (known == geometry.end())
        return false;
    for (const auto& [key, value] : attributes) {
        if (std::find(std::begin(common), std::end(common), key) == std::end(common) &&
            std::find(known->second.begin(), known->second.end(), key) == known->second.end())
            return false;
    }
    StrokeIconShape shape;
    // The root's fill is inherited unless the element states its own.
    shape.filled = defaultFill;
    if (const auto fill = attributes.find("fill"); fill != attributes.end()) {
        const auto painted = paint(fill->second);
        if (!painted)
            return false;
        shape.filled = *painted;
    }
    double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    if (name == "path") {
        const auto data = attributes.find("d");
        if (data != attributes.end() && !parsePathData(data->second, shape.steps))
            return false;
    } else if (name == "circle") {
        if (!numberAttribute(attributes, "cx", 0, a) || !numberAttribute(attributes, "cy", 0, b) ||
            !numberAttribute(attributes, "r", 0, c))
            return false;
        // A zero or negative radius gives no steps, so the shape is left out without failing the
        // icon.
        if (c > 0)
            ellipse(shape.steps, a, b, c, c);
    } else if (name == "ellipse") {
        if (!numberAttribute(attributes, "cx", 0, a) || !numberAttribute(attributes, "cy", 0, b) ||
            !numberAttribute(attributes, "rx", 0, c) || !numberAttribute(attributes, "ry", 0, d))
            return false;
        if (c > 0 && d > 0)
            ellipse(shape.steps, a, b, c, d);
    } else if (name == "line") {
        if (!numberAttribute(attributes, "x1", 0, a) || !numberAttribute(attributes, "y1", 0, b) ||
            !numberAttribute(attributes, "x2", 0, c) || !numberAttribute(attributes, "y2", 0, d))
            return false;
        moveTo(shape.steps, a, b);
        lineTo(shape.steps, c, d);
    } else if (name == "rect") {
        if (!numberAttribute(attributes, "x", 0, a) || !numberAttribute(attributes, "y", 0, b) ||
            !numberAttribute(attributes, "width", 0, c) ||
            !numberAttribute(attributes, "height", 0, d) ||
            !numberAttribute(attributes, "rx", -1, e) || !numberAttribute(attributes, "ry", -1, f))
            return false;
        if (c > 0 && d > 0) {
            // A corner radius given on one axis only serves both; each is at most half a side.
            if (e < 0)
                e = f;
            if (f < 0)
                f = e;
            // Width 10, height 4 and rx 3 alone: ry becomes 3, then the limits give 3 and 2. With
            // neither given both stay -1, which means square corners.
            roundedRect(shape.steps, a, b, c, d, std::min(e, c / 2), std::min(f, d / 2));
        }
    } else {
        const auto points = attributes.find("points");
        if (points != attributes.end() &&
            !parsePoints(points->second, shape.steps, name == "polygon"))
            return false;
    }
    // A line has no inside to fill.
    if (name == "line")
        shape.filled = false;
    // Empty shapes aren't stored, so each entry in shapes has at least one step.
    if (!shape.steps.empty())
        icon.shapes.push_back(std::move(shape));
    return true;
}

// Checks the root's attributes and fills in the view box and the stroke settings, which hold for
// the whole icon; the fill goes to the caller as the default for elements. A false return may
// leave icon half filled, so the caller drops it.
bool rootAttributes(const Attributes& attributes, StrokeIcon& icon, bool& defaultFill) {
    static constexpr std::string_view allowed[] = {"class",
                                                   "id",
                                                   "xmlns",
                                                   "width",
                                                   "height",
                                                   "viewBox",
                                                   "fill",
                                                   "stroke",
                                                   "stroke-width",
                                                   "stroke-linecap",
                                                   "stroke-linejoin",
                                                   "stroke-miterlimit"};
    // Other attributes, such as opacity or transform, refuse the icon. width and height pass but
    // aren't read.
    for (const auto& [key, value] : attributes) {
        if (std::find(std::begin(allowed), std::end(allowed), key) == std::end(allowed))
            return false;
    }
    // Without a viewBox the units are the width and height; only the viewBox is taken here.
    const auto box = attributes.find("viewBox");
    if (box == attributes.end())
        return false;
    std::size_t at = 0;
    if (!readNumber(box->second, at, icon.viewX) || !readNumber(box->second, at, icon.viewY) ||
        !readNumber(box->second, at, icon.viewWidth) ||
        !readNumber(box->second, at, icon.viewHeight))
        return false;
    skipSpace(box->second, at);
    if (at != box->second.size() || icon.viewWidth <= 0 || icon.viewHeight <= 0)
        return false;
    // SVG's default fill is black, which is not the theme colour: a fill must be stated.
    const auto fill = attributes.find("fill");
    if (fill == attributes.end())
        return false;
    const auto fills = paint(fill->second);
    if (!fills)
        return false;
    defaultFill = *fills;
    // Without a stroke attribute nothing is stroked, as in SVG.
    icon.stroked = false;
    if (const auto stroke = attributes.find("stroke"); stroke != attributes.end()) {
        const auto strokes = paint(stroke->second);
        if (!strokes)
            return false;
        icon.stroked = *strokes;
    }
    // 1 and 4 are SVG's defaults; a miter limit under 1 is invalid there.
    if (!numberAttribute(attributes, "stroke-width", 1, icon.strokeWidth) || icon.strokeWidth < 0 ||
        !numberAttribute(attributes, "stroke-miterlimit", 4, icon.miterLimit) ||
        icon.miterLimit < 1)
        return false;
    // "butt" passes without an assignment and keeps the value StrokeIcon starts with; the join
    // below treats "miter" alike.
    if (const auto cap = attributes.find("stroke-linecap"); cap != attributes.end()) {
        if (cap->second == "round")
            icon.cap = StrokeIcon::Cap::Round;
        else if (cap->second == "square")
            icon.cap = StrokeIcon::Cap::Square;
        else if (cap->second != "butt")
            return false;
    }
    if (const auto join = attributes.find("stroke-linejoin"); join != attributes.end()) {
        if (join->second == "round")
            icon.join = StrokeIcon::Join::Round;
        else if (join->second == "bevel")
            icon.join = StrokeIcon::Join::Bevel;
        else if (join->second != "miter")
            return false;
    }
    return true;
}

// One tag of the file: its name, attributes, and whether it closes itself ("<x/>") or is a
// closing tag ("</x>").
struct Tag {
    std::string name;
    Attributes attributes;
    bool selfClosing = false;
    bool closing = false;
};

bool nameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == ':' || c == '_' || c == '.';
}

// Reads the next tag after text that is only spaces, comments and declarations. Nothing at
// the end of the file or on anything else (text, entities, CDATA, a malformed tag).
std::optional<Tag> nextTag(std::string_view text, std::size_t& at) {
    while (true) {
        skipSpace(text, at);
        if (at >= text.size() || text[at] != '<')
            return std::nullopt;
        // Comments and processing instructions are skipped before a name is read; one without an
        // end fails with the position still on its opening bracket.
        if (text.substr(at, 4) == "<!--") {
            const std::size_t end = text.find("-->", at + 4);
            if (end == std::string_view::npos)
                return std::nullopt;
            at = end + 3;
            continue;
        }
        if (text.substr(at, 2) == "<?") {
            const std::size_t end = text.find("?>", at + 2);
            if (end == std::string_view::npos)
                return std::nullopt;
            at = end + 2;
            continue;
        }
        break;
    }
    Tag tag;
    ++at;
    if (at < text.size() && text[at] == '/') {
        tag.closing = true;
        ++at;
    }
    while (at < text.size() && nameChar(text[at]))
        tag.name.push_back(text[at++]);
    // A DOCTYPE or CDATA section ends here, since "!" isn't a name character.
    if (tag.name.empty())
        return std::nullopt;
    while (true) {
        skipSpace(text, at);
        if (at >= text.size())
            return std::nullopt;
        if (text[at] == '>') {
            ++at;
            return tag;
        }
        if (text.substr(at, 2) == "/>" && !tag.closing) {
            tag.selfClosing = true;
            at += 2;
            return tag;
        }
        // A closing tag may hold only spaces after its name; a slash before its end bracket is
        // refused here too.
        if (tag.closing)
            return std::nullopt;
        std::string key;
        while (at < text.size() && nameChar(text[at]))
            key.push_back(text[at++]);
        skipSpace(text, at);
        if (key.empty() || at >= text.size() || text[at] != '=')
            return std::nullopt;
        ++at;
        skipSpace(text, at);
        if (at >= text.size() || (text[at] != '"' && text[at] != '\''))
            return std::nullopt;
        // Searching for the same quote lets the value contain the other kind.
        const char quote = text[at++];
        const std::size_t end = text.find(quote, at);
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view value = text.substr(at, end - at);
        // Entities and markup in a value are left to librsvg.
        if (value.find_first_of("&<") != std::string_view::npos)
            return std::nullopt;
        // emplace reports a key that is already there: a repeated attribute is malformed XML.
        if (!tag.attributes.emplace(std::move(key), std::string(value)).second)
            return std::nullopt;
        at = end + 1;
    }
}

}  // namespace

// Reads the root, then one element per round until the closing svg tag. Elements are taken flat,
// without nesting, and shapes keep document order. The icon is returned whole or not at all.
std::optional<StrokeIcon> parseStrokeIcon(std::string_view svg) {
    std::size_t at = 0;
    const auto root = nextTag(svg, at);
    if (!root || root->closing || root->selfClosing || root->name != "svg")
        return std::nullopt;
    StrokeIcon icon;
    bool defaultFill = false;
    if (!rootAttributes(root->attributes, icon, defaultFill))
        return std::nullopt;
    while (true) {
        auto tag = nextTag(svg, at);
        if (!tag)
            return std::nullopt;
        // At this level only the root can be closed, since an element's own closing tag is
        // consumed below.
        if (tag->closing) {
            if (tag->name != "svg")
                return std::nullopt;
            break;
        }
        if (!tag->selfClosing) {
            // An element with content, e.g. <path ...></path>, when the content is empty.
            const auto end = nextTag(svg, at);
            if (!end || !end->closing || end->name != tag->name)
                return std::nullopt;
        }
        if (!addShape(tag->name, tag->attributes, defaultFill, icon))
            return std::nullopt;
    }
    // Only spaces and comments may follow the root.
    if (nextTag(svg, at))
        return std::nullopt;
    skipSpace(svg, at);
    if (at != svg.size())
        return std::nullopt;
    return icon;
}

}  // namespace vostrel::theme
