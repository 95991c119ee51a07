#include "app/pages/home/connect_circle_paint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <vector>

#include "platform/drawing/blur.h"
#include "platform/drawing/conic.h"
#include "platform/drawing/surface.h"

namespace vostrel::pages {

using Surface = drawing::OwnedSurface;

namespace {

using drawing::GradientStop;
using drawing::withAlpha;

constexpr double kPaintPi = std::numbers::pi;
constexpr Argb kWhite = 0xFFFFFFFF;
constexpr Argb kClear = 0x00000000;
// The glow's blur radii are drawn at this spacing and mixed between.
constexpr double kGlowStep = 2;

double deviceScale(cairo_t* cr) {
    double sx = 1;
    double sy = 1;
    cairo_surface_get_device_scale(cairo_get_target(cr), &sx, &sy);
    return std::max(sx, 0.25);
}

// A transparent image (ARGB, or A8 for a mask) of `width` x `height` user units at `scale` device
// pixels per unit.
Surface makeImage(double width, double height, double scale,
                  cairo_format_t format = CAIRO_FORMAT_ARGB32) {
    const int pw = std::max(1, static_cast<int>(std::ceil(width * scale)));
    const int ph = std::max(1, static_cast<int>(std::ceil(height * scale)));
    Surface surface(cairo_image_surface_create(format, pw, ph));
    cairo_surface_set_device_scale(surface.get(), scale, scale);
    return surface;
}

// The share of the full resolution a blur of `sigma` is drawn at: a wide blur keeps no detail
// finer than its sigma, so two pixels a sigma (at least an eighth of the resolution) look the
// same once scaled back up, and cost a fraction of the blur's time and memory.
double blurReduction(double sigma) {
    return sigma > 2 ? std::max(2 / sigma, 0.125) : 1;
}

// Draws into a new image through `draw`, then blurs it with a Gaussian of `sigma`; a blurred
// image has the resolution its blur needs, and scales back up where it is drawn.
Surface drawnImage(double width, double height, double scale, double sigma,
                   const std::function<void(cairo_t*)>& draw) {
    Surface image = makeImage(width, height, sigma > 0 ? scale * blurReduction(sigma) : scale);
    cairo_t* cr = cairo_create(image.get());
    draw(cr);
    cairo_destroy(cr);
    if (sigma > 0) {
        drawing::boxBlur(image.get(), drawing::boxRadiusForSigma(sigma));
    }
    return image;
}

void blit(cairo_t* cr, cairo_surface_t* image, double x, double y, double alpha = 1) {
    cairo_set_source_surface(cr, image, x, y);
    if (alpha >= 1) {
        cairo_paint(cr);
    } else if (alpha > 0) {
        cairo_paint_with_alpha(cr, alpha);
    }
}

void circlePath(cairo_t* cr, double cx, double cy, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, std::max(radius, 0.0), 0, 2 * kPaintPi);
    cairo_close_path(cr);
}

void clipCircle(cairo_t* cr, double cx, double cy, double radius) {
    cairo_new_path(cr);
    circlePath(cr, cx, cy, radius);
    cairo_clip(cr);
}

cairo_pattern_t* radial(double cx, double cy, double radius,
                        std::initializer_list<std::pair<double, Argb>> stops) {
    cairo_pattern_t* pattern =
        cairo_pattern_create_radial(cx, cy, 0, cx, cy, std::max(radius, 0.01));
    for (const auto& [offset, color] : stops) {
        drawing::addStop(pattern, offset, color);
    }
    return pattern;
}

void fillWith(cairo_t* cr, cairo_pattern_t* pattern) {
    cairo_set_source(cr, pattern);
    cairo_fill(cr);
    cairo_pattern_destroy(pattern);
}

// A disc's blurred shadow: a circle mask blurred at a resolution its blur allows, in `color`.
void paintCircleShadow(cairo_t* cr, double cx, double cy, double radius, Argb color, double sigma) {
    if (!(radius > 0) || (color >> 24) == 0) {
        return;
    }
    const double scale = deviceScale(cr) * blurReduction(sigma);
    const double margin = std::ceil(sigma * 3) + 1;
    const double side = 2 * (radius + margin);
    Surface mask = makeImage(side, side, scale, CAIRO_FORMAT_A8);
    cairo_t* mcr = cairo_create(mask.get());
    circlePath(mcr, radius + margin, radius + margin, radius);
    cairo_set_source_rgba(mcr, 0, 0, 0, 1);
    cairo_fill(mcr);
    cairo_destroy(mcr);
    if (sigma > 0) {
        drawing::boxBlur(mask.get(), drawing::boxRadiusForSigma(sigma));
    }
    drawing::setSource(cr, color);
    cairo_mask_surface(cr, mask.get(), cx - radius - margin, cy - radius - margin);
}

void strokeConicCircle(cairo_t* cr, double cx, double cy, double radius, double width,
                       const std::vector<GradientStop>& stops, double startAngle) {
    cairo_pattern_t* sweep =
        drawing::createConicGradient(cx, cy, radius + width + 2, stops, startAngle);
    cairo_new_path(cr);
    circlePath(cr, cx, cy, radius);
    cairo_set_line_width(cr, width);
    cairo_set_source(cr, sweep);
    cairo_stroke(cr);
    cairo_pattern_destroy(sweep);
}

// A thin ring in a sweep of colours, as short arcs of one colour each: far cheaper than a conic
// pattern for a ring a pixel or two wide, and as smooth at that width.
void strokeSweepRing(cairo_t* cr, double cx, double cy, double radius, double width,
                     const std::vector<GradientStop>& stops, double startAngle) {
    constexpr int kArcs = 96;
    const double step = 2 * kPaintPi / kArcs;
    cairo_save(cr);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    for (int i = 0; i < kArcs; ++i) {
        const drawing::Rgba color = drawing::colorAt(stops, (i + 0.5) / kArcs);
        cairo_new_path(cr);
        cairo_arc(cr, cx, cy, radius, startAngle + i * step, startAngle + (i + 1) * step);
        cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

}  // namespace

void applyJellyScale(cairo_t* cr, double size, JellyScale scale) {
    if (scale.x == 1 && scale.y == 1) {
        return;
    }
    const double c = size / 2;
    cairo_translate(cr, c, c);
    cairo_scale(cr, std::max(scale.x, 0.0), std::max(scale.y, 0.0));
    cairo_translate(cr, -c, -c);
}

// ---- the circle ----

struct ConnectCirclePainter::Images {
    // What the fixed images were drawn for.
    double size = 0;
    double scale = 0;
    Argb primary = 0;
    GlowColors glow;

    Surface darkShadows;  // the two dark shadows outside the disc, from (-reach, -reach)
    Surface glass;        // the glass disc
    Surface base;         // base and tint
    Surface disc;         // A8: the disc, to cut what was drawn unclipped down to it
    Surface shade;        // the inner shade, inside the disc
    Surface highlight;
    Surface rimGlow;  // clipped to the disc, at full alpha
    Surface bloom;    // the iris bloom at full strength
    Surface touch;    // the touch light at full press, centred in its image
    double touchHalf = 0;
    Surface scratch;               // the touch light cut to the disc
    Surface activeRim;             // at full alpha, starting at angle 0
    std::array<Surface, 3> blobs;  // at full alpha, centred in their images
    std::array<double, 3> blobHalf{};

    Surface painter;  // the last painter layer
    std::optional<ConnectGlassInputs> painted;

    // The whole circle (shadows, glass, painter) from (-reach, -reach), once a frame repeats the
    // last one's inputs: a circle at rest is then one blit a frame.
    std::optional<ConnectGlassInputs> lastFrame;
    Surface composed;
    std::optional<ConnectGlassInputs> composedFor;

    // The coloured glow's shape outside the disc (A8, from (-reach, -reach)) for blur radii at
    // every kGlowStep, made when first needed; a radius between two is mixed from both into
    // `glowMix`.
    std::map<int, Surface> glowLevels;
    Surface glowMix;
    cairo_surface_t* glowLevel(int step);

    // Whether the layers only a pressed, connecting or running circle shows (disc, bloom, touch
    // light, active rim, blobs) are drawn: a circle at rest, as every start shows it, draws
    // without them, and they follow when first needed or asked for.
    bool activeBuilt = false;

    // A surface like the one the circle was built for: on a window the fixed images and the
    // layers mixed anew each frame are kept beside it (see drawing::placedFor).
    Surface like;
    // A transparent surface like `like` of `width` x `height` user units.
    Surface blank(cairo_content_t content, double width, double height) const;
    Surface placed(Surface image) const;

    bool matches(double s, double sc, Argb p, GlowColors g) const {
        return size == s && scale == sc && primary == p && glow == g;
    }
    // The layers every circle shows, for a size, scale and colours, drawn for surfaces like
    // `target`; the active ones are dropped.
    void build(cairo_surface_t* target, double s, double sc, Argb p, GlowColors g);
    void buildActive();
    void ensureActive() {
        if (!activeBuilt) {
            buildActive();
        }
    }
};

Surface ConnectCirclePainter::Images::blank(cairo_content_t content, double width,
                                            double height) const {
    if (!drawing::keepsPixelsRemotely(like.get())) {
        return makeImage(width, height, scale,
                         content == CAIRO_CONTENT_ALPHA ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_ARGB32);
    }
    // The device scale is inherited, and the size given in user units.
    return Surface(cairo_surface_create_similar(like.get(), content,
                                                std::max(1, static_cast<int>(std::ceil(width))),
                                                std::max(1, static_cast<int>(std::ceil(height)))));
}

Surface ConnectCirclePainter::Images::placed(Surface image) const {
    return drawing::placedFor(like.get(), std::move(image));
}

cairo_surface_t* ConnectCirclePainter::Images::glowLevel(int step) {
    auto found = glowLevels.find(step);
    if (found != glowLevels.end()) {
        return found->second.get();
    }
    const double r = size / 2;
    const double reach = kShadowReach;
    const double side = size + 2 * reach;
    Surface level = makeImage(side, side, scale, CAIRO_FORMAT_A8);
    cairo_t* cr = cairo_create(level.get());
    // Spread -1: the glow starts just inside the rim.
    paintCircleShadow(cr, reach + r, reach + r, r - 1, 0xFF000000, shadowSigma(step * kGlowStep));
    cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OUT);
    circlePath(cr, reach + r, reach + r, r);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(level.get());
    return glowLevels.emplace(step, placed(std::move(level))).first->second.get();
}

void ConnectCirclePainter::Images::build(cairo_surface_t* target, double s, double sc, Argb p,
                                         GlowColors g) {
    like = Surface(cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR_ALPHA, 1, 1));
    size = s;
    scale = sc;
    primary = p;
    glow = g;
    painted.reset();
    lastFrame.reset();
    composedFor.reset();
    composed = nullptr;
    glowLevels.clear();
    glowMix = nullptr;
    const double r = s / 2;
    const double reach = kShadowReach;

    darkShadows = placed(drawnImage(s + 2 * reach, s + 2 * reach, sc, 0, [&](cairo_t* cr) {
        cairo_translate(cr, reach, reach);
        paintCircleShadow(cr, r, r + 1, r, 0x99000000, shadowSigma(4));
        paintCircleShadow(cr, r, r + 14, r - 6, 0x66000000, shadowSigma(26));
    }));

    // The glass disc: a dark translucent body, a faint even brightening, light on its upper
    // band and a rim lit from the top left.
    glass = placed(drawnImage(s, s, sc, 0, [&](cairo_t* cr) {
        circlePath(cr, r, r, r);
        cairo_clip(cr);
        drawing::setSource(cr, 0x8C030305);
        cairo_paint(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.08 * 0.4);
        cairo_paint(cr);
        cairo_pattern_t* band = cairo_pattern_create_linear(0, 0, 0, 28);
        cairo_pattern_add_color_stop_rgba(band, 0, 1, 1, 1, 0.10);
        cairo_pattern_add_color_stop_rgba(band, 1, 1, 1, 1, 0);
        cairo_set_source(cr, band);
        cairo_paint(cr);
        cairo_pattern_destroy(band);
        cairo_reset_clip(cr);
        cairo_pattern_t* lit = cairo_pattern_create_linear(0, 0, s, s);
        cairo_pattern_add_color_stop_rgba(lit, 0, 1, 1, 1, 0.55);
        cairo_pattern_add_color_stop_rgba(lit, 0.45, 1, 1, 1, 0.06);
        cairo_pattern_add_color_stop_rgba(lit, 1, 1, 1, 1, 0.25);
        circlePath(cr, r, r, r - 0.5);
        cairo_set_line_width(cr, 1);
        cairo_set_source(cr, lit);
        cairo_stroke(cr);
        cairo_pattern_destroy(lit);
    }));

    base = placed(drawnImage(s, s, sc, 0, [&](cairo_t* cr) {
        circlePath(cr, r, r, r);
        fillWith(cr, radial(r, r + 0.25 * r, 1.6 * r, {{0.55, 0x0015151D}, {1.0, 0x80080810}}));
        clipCircle(cr, r, r, r);
        cairo_rectangle(cr, 0, 0, s, s);
        fillWith(
            cr,
            radial(r, r - 0.15 * r, 1.8 * r,
                   {{0, withAlpha(p, 0.19)}, {0.55, withAlpha(p, 0.0722)}, {1, withAlpha(p, 0)}}));
    }));

    shade = placed(drawnImage(s, s, sc, 0, [&](cairo_t* cr) {
        // The inner shade gathers at the bottom.
        Surface ring = drawnImage(s, s, sc, 0.045 * r, [&](cairo_t* scr) {
            strokeConicCircle(scr, r, r, 0.915 * r, 0.21 * r,
                              {{0.08, kClear}, {0.5, withAlpha(0xFF000000, 0.75)}, {0.92, kClear}},
                              -kPaintPi / 2);
        });
        clipCircle(cr, r, r, r - 1);
        blit(cr, ring.get(), 0, 0);
    }));
    highlight = placed(drawnImage(s, s, sc, 0.04 * r, [&](cairo_t* cr) {
        cairo_new_path(cr);
        cairo_arc(cr, r, r + 0.025 * r, 0.955 * r, -0.78 * kPaintPi,
                  -0.78 * kPaintPi + 0.55 * kPaintPi);
        cairo_set_line_width(cr, 0.04 * r);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        drawing::setSource(cr, withAlpha(kWhite, 0.12));
        cairo_stroke(cr);
    }));

    rimGlow = placed(drawnImage(s, s, sc, 0, [&](cairo_t* cr) {
        Surface ring = drawnImage(s, s, sc, 0.055 * r, [&](cairo_t* gcr) {
            circlePath(gcr, r, r, 0.965 * r);
            cairo_set_line_width(gcr, 0.12 * r);
            drawing::setSource(gcr, p);
            cairo_stroke(gcr);
        });
        clipCircle(cr, r, r, r);
        blit(cr, ring.get(), 0, 0);
    }));

    painter = blank(CAIRO_CONTENT_COLOR_ALPHA, s, s);
    activeBuilt = false;
    for (Surface* layer : {&disc, &bloom, &touch, &scratch, &activeRim}) {
        *layer = nullptr;
    }
    blobs = {};
}

void ConnectCirclePainter::Images::buildActive() {
    const double s = size;
    const double sc = scale;
    const Argb p = primary;
    const GlowColors g = glow;
    const double r = s / 2;
    {
        Surface mask = makeImage(s, s, sc, CAIRO_FORMAT_A8);
        cairo_t* cr = cairo_create(mask.get());
        circlePath(cr, r, r, r);
        cairo_fill(cr);
        cairo_destroy(cr);
        disc = placed(std::move(mask));
    }

    // The touch light's alphas, like the bloom's, all scale with one factor (the press).
    touchHalf = 0.9 * r;
    touch = placed(drawnImage(2 * touchHalf, 2 * touchHalf, sc, 0, [&](cairo_t* cr) {
        circlePath(cr, touchHalf, touchHalf, touchHalf);
        fillWith(cr, radial(touchHalf, touchHalf, touchHalf,
                            {{0, withAlpha(kWhite, 0.16)},
                             {0.45, withAlpha(p, 0.1)},
                             {1, withAlpha(p, 0)}}));
    }));
    scratch = nullptr;

    // Its stops' alphas all scale with the bloom's strength, so one image serves every strength.
    bloom = placed(drawnImage(s, s, sc, 0, [&](cairo_t* cr) {
        circlePath(cr, r, r, r);
        fillWith(cr, radial(r, r, r, {{0, p}, {0.55, withAlpha(p, 0.4)}, {1, withAlpha(p, 0)}}));
    }));

    activeRim = placed(drawnImage(s, s, sc, 0, [&](cairo_t* cr) {
        strokeConicCircle(cr, r, r, 0.985 * r, 0.021 * r,
                          {{0, p}, {0.33, g.a}, {0.67, g.b}, {1, p}}, 0);
    }));

    const std::array<std::pair<Argb, double>, 3> blobKinds{{{p, 0.8}, {g.a, 0.78}, {g.b, 0.78}}};
    const double sigma = 0.2 * r;
    for (std::size_t k = 0; k < blobKinds.size(); ++k) {
        const Argb color = blobKinds[k].first;
        const double q = blobKinds[k].second;
        const double half = q * r + 3 * sigma;
        blobHalf[k] = half;
        blobs[k] = drawnImage(2 * half, 2 * half, sc, sigma, [&](cairo_t* cr) {
            circlePath(cr, half, half, q * r);
            fillWith(cr, radial(half, half, q * r, {{0, color}, {1, withAlpha(color, 0)}}));
        });
    }
    activeBuilt = true;
}

ConnectCirclePainter::ConnectCirclePainter() : images_(std::make_unique<Images>()) {}
ConnectCirclePainter::~ConnectCirclePainter() = default;

bool ConnectCirclePainter::activePrepared() const {
    return images_->size <= 0 || images_->activeBuilt;
}

bool ConnectCirclePainter::prepareActive() {
    if (activePrepared()) {
        return false;
    }
    images_->buildActive();
    return true;
}

void ConnectCirclePainter::paint(cairo_t* cr, double size, const ConnectGlassInputs& inputs) {
    if (!(size > 0) || !std::isfinite(size)) {
        return;
    }
    const double scale = deviceScale(cr);
    const GlowColors glow{inputs.glowA, inputs.glowB};
    if (!images_->matches(size, scale, inputs.primary, glow)) {
        images_->build(cairo_get_target(cr), size, scale, inputs.primary, glow);
    }
    Images& im = *images_;
    // Under the jelly's squash the layers are drawn scaled one by one, as they always are.
    cairo_matrix_t matrix;
    cairo_get_matrix(cr, &matrix);
    const bool unscaled = matrix.xx == 1 && matrix.yy == 1 && matrix.xy == 0 && matrix.yx == 0;
    const bool atRest = unscaled && im.lastFrame == inputs;
    im.lastFrame = inputs;
    if (atRest) {
        if (im.composedFor != inputs) {
            const double reach = kShadowReach;
            im.composed = im.blank(CAIRO_CONTENT_COLOR_ALPHA, size + 2 * reach, size + 2 * reach);
            cairo_t* ccr = cairo_create(im.composed.get());
            cairo_translate(ccr, reach, reach);
            paintLayers(ccr, size, inputs);
            cairo_destroy(ccr);
            cairo_surface_flush(im.composed.get());
            im.composedFor = inputs;
            ++restImages_;
        }
        blit(cr, im.composed.get(), -kShadowReach, -kShadowReach);
        return;
    }
    paintLayers(cr, size, inputs);
}

void ConnectCirclePainter::paintLayers(cairo_t* cr, double size, const ConnectGlassInputs& inputs) {
    cairo_save(cr);
    paintShadowLayer(cr, size, inputs);
    blit(cr, images_->glass.get(), 0, 0);
    if (images_->painted != inputs) {
        cairo_t* pcr = cairo_create(images_->painter.get());
        cairo_set_operator(pcr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(pcr);
        cairo_set_operator(pcr, CAIRO_OPERATOR_OVER);
        paintPainterLayer(pcr, size, inputs);
        cairo_destroy(pcr);
        cairo_surface_mark_dirty(images_->painter.get());
        images_->painted = inputs;
        ++painterRepaints_;
    }
    blit(cr, images_->painter.get(), 0, 0);
    cairo_restore(cr);
}

void ConnectCirclePainter::paintShadowLayer(cairo_t* cr, double size,
                                            const ConnectGlassInputs& inputs) {
    const double reach = kShadowReach;
    (void)size;
    // Only outside the disc (the glass above is translucent): the images are cut to it.
    cairo_save(cr);
    const GlowShadow glow =
        glowShadow(inputs.primary, inputs.iris, inputs.aura, inputs.press, inputs.connecting);
    paintGlow(cr, glow);
    blit(cr, images_->darkShadows.get(), -reach, -reach);
    cairo_restore(cr);
}

void ConnectCirclePainter::paintGlow(cairo_t* cr, const GlowShadow& glow) {
    if ((glow.color >> 24) == 0) {
        return;
    }
    Images& im = *images_;
    const double steps = std::clamp(glow.blurRadius, 0.0, 200.0) / kGlowStep;
    const int low = static_cast<int>(std::floor(steps));
    const double weight = steps - low;
    cairo_surface_t* mask = im.glowLevel(low);
    if (weight > 1e-3) {
        cairo_surface_t* high = im.glowLevel(low + 1);
        if (!im.glowMix) {
            const double side = im.size + 2 * kShadowReach;
            im.glowMix = im.blank(CAIRO_CONTENT_ALPHA, side, side);
        }
        // A straight mix of the two neighbouring blurs.
        cairo_t* mcr = cairo_create(im.glowMix.get());
        cairo_set_operator(mcr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(mcr);
        cairo_set_operator(mcr, CAIRO_OPERATOR_ADD);
        cairo_set_source_surface(mcr, mask, 0, 0);
        cairo_paint_with_alpha(mcr, 1 - weight);
        cairo_set_source_surface(mcr, high, 0, 0);
        cairo_paint_with_alpha(mcr, weight);
        cairo_destroy(mcr);
        mask = im.glowMix.get();
    }
    drawing::setSource(cr, glow.color);
    cairo_mask_surface(cr, mask, -kShadowReach, -kShadowReach);
}

void ConnectCirclePainter::paintPainterLayer(cairo_t* cr, double size,
                                             const ConnectGlassInputs& in) {
    Images& im = *images_;
    const double r = size / 2;
    const double c = r;
    const bool pressed = in.pointer && in.press > 0.01;
    if (in.iris > 0 || pressed) {
        im.ensureActive();
    }
    blit(cr, im.base.get(), 0, 0);

    if (blobsVisible(in.iris)) {
        cairo_save(cr);
        const auto blobs = glassBlobs(in.primary, {in.glowA, in.glowB}, in.aura, in.iris);
        for (std::size_t k = 0; k < blobs.size(); ++k) {
            const double half = im.blobHalf[k];
            // Whole device pixels: the blobs are far softer than a pixel, and an unfiltered
            // blit is several times cheaper than a resampled one.
            const double x = std::round((c + blobs[k].dx * r - half) * im.scale) / im.scale;
            const double y = std::round((c + blobs[k].dy * r - half) * im.scale) / im.scale;
            blit(cr, im.blobs[k].get(), x, y, std::clamp(blobs[k].alpha, 0.0, 1.0));
        }
        cairo_restore(cr);
    }

    blit(cr, im.shade.get(), 0, 0);
    if (blobsVisible(in.iris)) {
        // The blobs were drawn unclipped: only what lies on the disc stays (base and shade lie
        // on it already).
        cairo_save(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_set_operator(cr, CAIRO_OPERATOR_DEST_IN);
        cairo_mask_surface(cr, im.disc.get(), 0, 0);
        cairo_restore(cr);
    }
    blit(cr, im.highlight.get(), 0, 0);

    const double e = rimGlowAlpha(in.running, in.press);
    if (e > 0.005) {
        blit(cr, im.rimGlow.get(), 0, 0, std::min(e, 1.0));
    }

    if (in.iris > 0) {
        const double f = irisBloomAlpha(in.iris);
        if (f > 0.001) {
            blit(cr, im.bloom.get(), 0, 0, f);
        }
    }

    if (pressed) {
        // The light at full press, placed on whole device pixels and cut to the disc.
        const double half = im.touchHalf;
        const double x = std::round((in.pointer->x - half) * im.scale) / im.scale;
        const double y = std::round((in.pointer->y - half) * im.scale) / im.scale;
        if (!im.scratch) {
            im.scratch = im.blank(CAIRO_CONTENT_COLOR_ALPHA, size, size);
        }
        cairo_t* tcr = cairo_create(im.scratch.get());
        cairo_set_operator(tcr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(tcr, 0, 0, 0, 0);
        cairo_paint(tcr);
        cairo_set_source_surface(tcr, im.touch.get(), x, y);
        cairo_paint_with_alpha(tcr, std::min(in.press, 1.0));
        cairo_set_source_rgba(tcr, 0, 0, 0, 1);
        cairo_set_operator(tcr, CAIRO_OPERATOR_DEST_IN);
        cairo_mask_surface(tcr, im.disc.get(), 0, 0);
        cairo_destroy(tcr);
        blit(cr, im.scratch.get(), 0, 0);
    }

    if (in.iris <= 0.01) {
        const IdleRimColors rim = idleRimColors(in.primary, in.press);
        strokeSweepRing(cr, c, c, r - 0.5, 1,
                        {{0, rim.c1}, {0.25, rim.c2}, {0.5, rim.c3}, {0.75, rim.c2}, {1, rim.c1}},
                        -kPaintPi / 2);
    } else {
        cairo_save(cr);
        cairo_translate(cr, c, c);
        cairo_rotate(cr, activeRimRotation(in.aura));
        cairo_translate(cr, -c, -c);
        blit(cr, im.activeRim.get(), 0, 0, std::clamp(in.iris, 0.0, 1.0));
        cairo_restore(cr);
        cairo_new_path(cr);
        circlePath(cr, c, c, r - 0.5);
        cairo_set_line_width(cr, 1);
        drawing::setSource(cr, withAlpha(kWhite, 0.18 * in.iris));
        cairo_stroke(cr);
    }
}

// ---- the glyph ----

namespace {

// The glyphs on a 24-unit grid, as stroked outlines.
void glyphPath(cairo_t* cr, StartGlyph glyph) {
    cairo_new_path(cr);
    if (glyph == StartGlyph::power) {
        // An open ring with its gap at the top and a bar standing in the gap.
        const double gap = 0.23 * kPaintPi;
        cairo_arc(cr, 12, 13, 8, -kPaintPi / 2 + gap, 3 * kPaintPi / 2 - gap);
        cairo_new_sub_path(cr);
        cairo_move_to(cr, 12, 3);
        cairo_line_to(cr, 12, 12);
    } else {
        circlePath(cr, 12, 12, 9);
        cairo_move_to(cr, 12, 8);
        cairo_line_to(cr, 12, 16);
        cairo_move_to(cr, 8, 12);
        cairo_line_to(cr, 16, 12);
    }
}

void strokeGlyph(cairo_t* cr, double x, double y, double glyphSize, StartGlyph glyph,
                 double stroke) {
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, glyphSize / 24, glyphSize / 24);
    glyphPath(cr, glyph);
    cairo_restore(cr);
    cairo_set_line_width(cr, stroke * glyphSize / 24);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
}

constexpr double kGlyphShadowSigma = 5.9;

}  // namespace

struct StartGlyphPainter::Cache {
    double glyphSize = 0;
    double scale = 0;
    std::optional<StartGlyphInputs> inputs;
    Surface image;
    double margin = 0;
};

StartGlyphPainter::StartGlyphPainter() : cache_(std::make_unique<Cache>()) {}
StartGlyphPainter::~StartGlyphPainter() = default;

void StartGlyphPainter::paint(cairo_t* cr, double cx, double cy, double glyphSize,
                              const StartGlyphInputs& inputs) {
    if (!(glyphSize > 0) || !std::isfinite(glyphSize)) {
        return;
    }
    Cache& cache = *cache_;
    const double scale = deviceScale(cr);
    if (cache.glyphSize != glyphSize || cache.scale != scale || cache.inputs != inputs) {
        cache.glyphSize = glyphSize;
        cache.scale = scale;
        cache.inputs = inputs;
        cache.margin = std::ceil(kGlyphShadowSigma * 3) + 2;
        const double m = cache.margin;
        const double side = glyphSize + 2 * m;
        Surface shadow = drawnImage(side, side, scale, kGlyphShadowSigma, [&](cairo_t* scr) {
            strokeGlyph(scr, m, m, glyphSize, inputs.glyph, inputs.stroke);
            drawing::setSource(scr, withAlpha(0xFF000000, 0.81));
            cairo_stroke(scr);
        });
        cache.image = drawing::placedFor(
            cairo_get_target(cr), drawnImage(side, side, scale, 0, [&](cairo_t* icr) {
                blit(icr, shadow.get(), 0, 0);
                strokeGlyph(icr, m, m, glyphSize, inputs.glyph, inputs.stroke);
                drawing::setSource(icr, inputs.color);
                cairo_stroke(icr);
                if (inputs.rim) {
                    const double gx = m + glyphSize / 2;
                    const double gy = m + glyphSize / 2 + 0.625 * glyphSize;
                    cairo_pattern_t* sweep =
                        drawing::createConicGradient(gx, gy, 2 * glyphSize,
                                                     {{0, kWhite},
                                                      {0.25, withAlpha(inputs.primary, 0.5)},
                                                      {0.5, withAlpha(kWhite, 0.12)},
                                                      {0.75, withAlpha(inputs.primary, 0.5)},
                                                      {1, kWhite}},
                                                     -kPaintPi / 2);
                    cairo_push_group(icr);
                    strokeGlyph(icr, m, m, glyphSize, inputs.glyph, inputs.stroke);
                    cairo_set_source(icr, sweep);
                    cairo_stroke(icr);
                    cairo_pop_group_to_source(icr);
                    cairo_paint_with_alpha(icr, 0.75);
                    cairo_pattern_destroy(sweep);
                }
            }));
    }
    blit(cr, cache.image.get(), cx - glyphSize / 2 - cache.margin,
         cy - glyphSize / 2 - cache.margin);
}

}  // namespace vostrel::pages
