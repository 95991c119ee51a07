/*
 * Approximates a sweep gradient with a cairo mesh of 64 wedges around the centre. The stops are
 * copied and sorted once, then colorAt is read at both edges of every wedge. Neighbouring wedges
 * read the same offset at their common edge, so their colours meet there.
 */
#include "platform/drawing/conic.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vostrel::drawing {

// The stops must be in ascending order of offset; the gradient builder passes its sorted copy.
Rgba colorAt(const std::vector<GradientStop>& stops, double offset) {
    if (stops.empty()) {
        return {};
    }
    // The negated comparison sends NaN to the first stop, along with offsets at or before it.
    if (!(offset > stops.front().offset)) {
        return toRgba(stops.front().color);
    }
    for (std::size_t i = 1; i < stops.size(); ++i) {
        if (offset <= stops[i].offset) {
            const auto& a = stops[i - 1];
            const auto& b = stops[i];
            double span = b.offset - a.offset;
            // With stops at 0.25 and 0.75, offset 0.5 gives t = 0.5. The test of the span prevents
            // a division by zero.
            double t = span > 0 ? (offset - a.offset) / span : 1;
            Rgba ca = toRgba(a.color);
            Rgba cb = toRgba(b.color);
            return {ca.r + (cb.r - ca.r) * t, ca.g + (cb.g - ca.g) * t, ca.b + (cb.b - ca.b) * t,
                    ca.a + (cb.a - ca.a) * t};
        }
    }
    return toRgba(stops.back().color);
}

cairo_pattern_t* createConicGradient(double cx, double cy, double radius,
                                     const std::vector<GradientStop>& stops, double startAngle) {
    // The pattern is created before the input is checked, so the caller has one to destroy on
    // every path.
    cairo_pattern_t* mesh = cairo_pattern_create_mesh();
    if (!(radius > 0) || stops.empty() || !std::isfinite(cx) || !std::isfinite(cy) ||
        !std::isfinite(startAngle)) {
        return mesh;
    }
    auto sorted = stops;
    // Stability matters for stops that share an offset: the earlier one colours the offset itself
    // and the later one what follows.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.offset < b.offset; });
    // 64 wedges: each arc is a quarter of pi / 8 or less, so one cubic traces it to well under a
    // pixel even on a large disc.
    constexpr int kWedges = 64;
    const double step = 2 * std::numbers::pi / kWedges;
    // The control-point distance that makes a cubic follow a circular arc of angle `step`.
    const double k = 4.0 / 3.0 * std::tan(step / 4) * radius;
    for (int i = 0; i < kWedges; ++i) {
        double a0 = startAngle + i * step;
        double a1 = a0 + step;
        Rgba c0 = colorAt(sorted, static_cast<double>(i) / kWedges);
        // The last wedge ends at offset 1 while the first starts at 0, so a seam shows at the
        // start angle unless the two end colours match.
        Rgba c1 = colorAt(sorted, static_cast<double>(i + 1) / kWedges);
        double x0 = cx + radius * std::cos(a0);
        double y0 = cy + radius * std::sin(a0);
        double x1 = cx + radius * std::cos(a1);
        double y1 = cy + radius * std::sin(a1);
        cairo_mesh_pattern_begin_patch(mesh);
        cairo_mesh_pattern_move_to(mesh, cx, cy);
        cairo_mesh_pattern_line_to(mesh, x0, y0);
        // The control points lie on the arc's tangents, forward from its start and backward from
        // its end, hence the opposite signs.
        cairo_mesh_pattern_curve_to(mesh, x0 - k * std::sin(a0), y0 + k * std::cos(a0),
                                    x1 + k * std::sin(a1), y1 - k * std::cos(a1), x1, y1);
        cairo_mesh_pattern_line_to(mesh, cx, cy);
        // Corners are numbered in path order: the centre, the arc's start, the arc's end and the
        // centre again. Giving the centre both edge colours keeps each straight side in a single
        // colour along its length.
        cairo_mesh_pattern_set_corner_color_rgba(mesh, 0, c0.r, c0.g, c0.b, c0.a);
        cairo_mesh_pattern_set_corner_color_rgba(mesh, 1, c0.r, c0.g, c0.b, c0.a);
        cairo_mesh_pattern_set_corner_color_rgba(mesh, 2, c1.r, c1.g, c1.b, c1.a);
        cairo_mesh_pattern_set_corner_color_rgba(mesh, 3, c1.r, c1.g, c1.b, c1.a);
        cairo_mesh_pattern_end_patch(mesh);
    }
    return mesh;
}

}  // namespace vostrel::drawing
