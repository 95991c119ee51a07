/*
 * Draws a background of three soft radial orbs and times their slow pulsing. The wall clock gives
 * a phase, meshOrbs turns the phase and two colors into orbs, and the painters render these into a
 * small image that is scaled up over the area. MeshImage keeps that image until one of its inputs
 * changes, while paintMesh renders it anew on each call. MeshMotion runs a timer while its
 * conditions allow and hands each new phase to its callback.
 */
#include "app/widgets/mesh_background_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

namespace vostrel::widgets {

double meshStop(double orbBlur) {
    double s = (5.0 - orbBlur) / 8;
    // A blur of 1 gives 0.5, and 5 or more gives 0. The upper limit below 1 leaves each orb some
    // room to fade, and NaN is caught first because clamp would pass it through.
    return std::isnan(s) ? 0 : std::clamp(s, 0.0, 0.95);
}

double meshPhase(async::WallTime now) {
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    auto within = millis % kMeshCycleMillis;
    // The remainder is negative for times before the epoch; adding a cycle keeps the phase in [0,
    // 1).
    if (within < 0) {
        within += kMeshCycleMillis;
    }
    return static_cast<double>(within) / kMeshCycleMillis;
}

MeshColors meshColors(std::optional<Argb> orbPrimary, std::optional<Argb> orbSecondary,
                      Argb schemePrimary, const std::function<Argb(Argb)>& filter) {
    // The filter runs on the given orb colors only, not on the scheme's. A missing secondary takes
    // the finished first color, so that one is not filtered twice.
    Argb a = orbPrimary ? filter(*orbPrimary) : schemePrimary;
    Argb b = orbSecondary ? filter(*orbSecondary) : a;
    return {a, b};
}

std::array<MeshOrb, 3> meshOrbs(MeshColors colors, std::optional<double> phase) {
    double w1 = 0;
    double w2 = 0;
    double w3 = 0;
    if (phase && std::isfinite(*phase)) {
        constexpr double kPi = std::numbers::pi;
        double t = *phase * 2 * kPi;
        // The three waves lie a third of a cycle apart, so the orbs do not brighten together.
        // Without a finite phase they stay 0 and the orbs keep their base strengths.
        w1 = std::sin(t);
        w2 = std::sin(t + 2 * kPi / 3);
        w3 = std::sin(t + 4 * kPi / 3);
    }
    // A wave swings the base by 18 percent either way: 0.28 runs from about 0.23 to 0.33. Only
    // alpha depends on the phase; centers and radii are fixed.
    auto strength = [](double base, double wave) { return base * (1 + 0.18 * wave); };
    return {{
        {0, 0, 1.7, drawing::withAlpha(colors.a, strength(0.28, w1))},
        {1, 0, 1.6, drawing::withAlpha(colors.a, strength(0.20, w2))},
        {1, 1, 1.9, drawing::withAlpha(colors.b, strength(0.32, w3))},
    }};
}

// Estimates how far the picture moves between two sets of orbs, in steps of a 0 to 255 channel,
// summed over the orbs. An alpha going from 71 to 80 on a color whose brightest channel is 128
// adds 9 * 128 / 255, about 4.5. A change of place, size or color counts as infinite.
double meshChangeLevels(const std::array<MeshOrb, 3>& from, const std::array<MeshOrb, 3>& to) {
    double levels = 0;
    for (std::size_t i = 0; i < from.size(); ++i) {
        const MeshOrb& a = from[i];
        const MeshOrb& b = to[i];
        if (a.centerX != b.centerX || a.centerY != b.centerY || a.radius != b.radius ||
            (a.color & 0x00FFFFFF) != (b.color & 0x00FFFFFF)) {
            return std::numeric_limits<double>::infinity();
        }
        const auto channel = [&](int shift) { return (a.color >> shift) & 0xFF; };
        const unsigned brightest = std::max({channel(16), channel(8), channel(0)});
        const int alphaA = static_cast<int>(a.color >> 24);
        const int alphaB = static_cast<int>(b.color >> 24);
        levels += std::abs(alphaA - alphaB) * static_cast<double>(brightest) / 255;
    }
    return levels;
}

namespace {

// The orbs are smooth over hundreds of pixels: they are drawn at an eighth of the size and
// scaled up, which looks the same and costs a sixtieth of full-size radial gradients.
constexpr double kMeshReduction = 8;

bool meshAreaValid(double width, double height) {
    // NaN fails these comparisons too, and the upper limit bounds the size of the image.
    return width > 0 && height > 0 && width <= 1e5 && height <= 1e5;
}

// The orbs over (0, 0, width, height) at an eighth of the size, over nothing.
cairo_surface_t* reducedMesh(double width, double height, const std::array<MeshOrb, 3>& orbs,
                             double stop) {
    cairo_surface_t* small = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(width / kMeshReduction)) + 1,
        static_cast<int>(std::ceil(height / kMeshReduction)) + 1);
    // Lets the orbs be drawn in full-size coordinates. Cairo applies the same scale when the image
    // is a source, so paintReduced needs no scaling of its own.
    cairo_surface_set_device_scale(small, 1 / kMeshReduction, 1 / kMeshReduction);
    cairo_t* scr = cairo_create(small);
    double shorter = std::min(width, height);
    for (const auto& orb : orbs) {
        double cx = orb.centerX * width;
        double cy = orb.centerY * height;
        cairo_pattern_t* gradient =
            cairo_pattern_create_radial(cx, cy, 0, cx, cy, orb.radius * shorter);
        drawing::addStop(gradient, 0, orb.color);
        // Full color holds from the center to `stop`, then fades to nothing at the rim.
        drawing::addStop(gradient, stop, orb.color);
        drawing::addStop(gradient, 1, 0x00000000);
        cairo_set_source(scr, gradient);
        cairo_paint(scr);
        cairo_pattern_destroy(gradient);
    }
    cairo_destroy(scr);
    cairo_surface_flush(small);
    return small;
}

// Scales the reduced image up over (0, 0, width, height): one pass over the area.
void paintReduced(cairo_t* cr, cairo_surface_t* small, double width, double height) {
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, width, height);
    // The padded source has no edge of its own, so without the clip the paint would spread past
    // the area.
    cairo_clip(cr);
    cairo_set_source_surface(cr, small, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    // Repeats the border pixels, so that smoothing at the edge does not mix in transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
}

}  // namespace

void paintMesh(cairo_t* cr, double width, double height, const std::array<MeshOrb, 3>& orbs,
               double stop) {
    if (!meshAreaValid(width, height)) {
        return;
    }
    cairo_surface_t* small = reducedMesh(width, height, orbs, stop);
    paintReduced(cr, small, width, height);
    cairo_surface_destroy(small);
}

void MeshImage::paint(cairo_t* cr, double width, double height, const std::array<MeshOrb, 3>& orbs,
                      double stop, std::optional<drawing::Argb> page) {
    if (!meshAreaValid(width, height)) {
        return;
    }
    // Only an opaque page can stand in for what lies below.
    if (page && (*page >> 24) != 0xFF) {
        page.reset();
    }
    Key key{width, height, orbs, stop, page};
    if (!image_ || !(key == key_)) {
        image_.reset(reducedMesh(width, height, orbs, stop));
        // Cairo reports a failed creation through the surface's status, not a null pointer.
        // Dropping the image makes the next paint try again.
        if (cairo_surface_status(image_.get()) != CAIRO_STATUS_SUCCESS) {
            image_.reset();
        } else {
            key_ = key;
            ++paintCount_;
        }
    }
    if (page) {
        // A solid fill costs far less than the blend that follows; together they replace what
        // lies below, as the orbs over that page would look.
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, width, height);
        drawing::setSource(cr, *page);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    // Without memory for the image the page still covers what lies below, without orbs.
    if (image_) {
        paintReduced(cr, image_.get(), width, height);
    }
}

long MeshImage::keptPixels() const {
    if (!image_) {
        return 0;
    }
    // Widened before the multiplication, so the product is not computed in int.
    return static_cast<long>(cairo_image_surface_get_width(image_.get())) *
           cairo_image_surface_get_height(image_.get());
}

bool meshShouldAnimate(const MeshMotionConditions& c) {
    if (c.paused || !c.tickerEnabled || !c.animationsEnabled) {
        return false;
    }
    // Without a route there is no transition to wait for; with one, motion waits until the route
    // is current and has settled.
    if (!c.hasRoute) {
        return true;
    }
    return c.routeCurrent && !c.routeAnimating;
}

MeshMotion::MeshMotion(std::function<void(double phase)> onPhase) : onPhase_(std::move(onPhase)) {}

void MeshMotion::sync(const MeshMotionConditions& conditions) {
    if (!meshShouldAnimate(conditions)) {
        timer_.cancel();
        return;
    }
    // A running timer is left alone, so repeated syncs do not put off its next tick. The first
    // tick comes at once rather than after an interval, and after the timer is stored, so a
    // callback that calls sync can cancel it.
    if (!timer_.isActive()) {
        timer_ = async::Timer::periodic(kMeshTickInterval, [this] { tick(); });
        tick();
    }
}

void MeshMotion::tick() {
    // The phase is read from the clock, not added up, so late ticks and pauses cause no drift.
    phase_ = meshPhase(async::currentClock().now());
    onPhase_(phase_);
}

}  // namespace vostrel::widgets
