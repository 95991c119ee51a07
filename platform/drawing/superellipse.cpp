#include "platform/drawing/superellipse.h"

#include <algorithm>

namespace vostrel::drawing {

namespace {

// How far a corner reaches along each edge, in radii.
constexpr double kCornerReach = 1.52866483;

struct Vec {
    double x;
    double y;
};

// One corner, walked from the incoming edge to the outgoing one. (p, q) are distances back
// along the incoming edge and forward along the outgoing one, in radii.
void addCorner(cairo_t* cr, Vec corner, Vec back, Vec forward, double r) {
    auto at = [&](double p, double q) {
        return Vec{corner.x + (p * back.x + q * forward.x) * r,
                   corner.y + (p * back.y + q * forward.y) * r};
    };
    auto curve = [&](Vec a, Vec b, Vec c) { cairo_curve_to(cr, a.x, a.y, b.x, b.y, c.x, c.y); };
    Vec start = at(kCornerReach, 0);
    cairo_line_to(cr, start.x, start.y);
    curve(at(1.08849323, 0), at(0.86840689, 0), at(0.63149399, 0.07491100));
    curve(at(0.37282392, 0.16905899), at(0.16905899, 0.37282392), at(0.07491100, 0.63149399));
    curve(at(0, 0.86840689), at(0, 1.08849323), at(0, kCornerReach));
}

// The corner radius actually drawn: two corners never overlap.
double fittedRadius(const Rect& rect, double radius) {
    return radius > 0 ? std::min(radius, std::min(rect.width, rect.height) / 2 / kCornerReach) : 0;
}

}  // namespace

double superellipseCornerReach(const Rect& rect, double radius) {
    if (rect.isEmpty()) {
        return 0;
    }
    double r = fittedRadius(rect, radius);
    return r > 0 ? r * kCornerReach : 0;
}

void roundedSuperellipsePath(cairo_t* cr, const Rect& rect, double radius) {
    if (rect.isEmpty()) {
        return;
    }
    double r = fittedRadius(rect, radius);
    cairo_new_sub_path(cr);
    if (!(r > 0)) {
        cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
        return;
    }
    double left = rect.x;
    double top = rect.y;
    double right = rect.x + rect.width;
    double bottom = rect.y + rect.height;
    cairo_move_to(cr, left + kCornerReach * r, top);
    addCorner(cr, {right, top}, {-1, 0}, {0, 1}, r);
    addCorner(cr, {right, bottom}, {0, -1}, {-1, 0}, r);
    addCorner(cr, {left, bottom}, {1, 0}, {0, -1}, r);
    addCorner(cr, {left, top}, {0, 1}, {1, 0}, r);
    cairo_close_path(cr);
}

}  // namespace vostrel::drawing
