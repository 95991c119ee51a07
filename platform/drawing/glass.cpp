/*
 * Paints a pane of glass as a stack of layers: shadow, blurred backdrop, tint, ambient light, top
 * highlight and lit rim. Glass without a usable backdrop is drawn once into an image, kept in a
 * small per-thread cache and copied from there afterwards. The cache serves only contexts that map
 * user units by translation; in other cases the layers are painted directly. Both routes run the
 * same layer painter, so a change to a layer affects both.
 */
#include "platform/drawing/glass.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/drawing/blur.h"
#include "platform/drawing/effects.h"
#include "platform/drawing/geometry.h"
#include "platform/drawing/surface.h"

namespace vostrel::drawing {

namespace {

// Blends the identity with a luminance matrix. Each colour row adds up to 1, so greys keep their
// value: s = 1 changes nothing, s = 0 gives grey, and s = 2 makes the red row 1.7874, -0.7152,
// -0.0722.
ColorMatrix saturationMatrix(double s) {
    constexpr double r = 0.2126;
    constexpr double g = 0.7152;
    constexpr double b = 0.0722;
    return {r * (1 - s) + s,
            g * (1 - s),
            b * (1 - s),
            0,
            0,
            r * (1 - s),
            g * (1 - s) + s,
            b * (1 - s),
            0,
            0,
            r * (1 - s),
            g * (1 - s),
            b * (1 - s) + s,
            0,
            0,
            0,
            0,
            0,
            1,
            0};
}

// Expects an image surface whose origin belongs at the top left of `shape`, and a context already
// clipped to the glass. The work happens on a copy because the blur and the matrix change pixels
// in place, and the caller's backdrop must stay as it was.
void paintBackdrop(cairo_t* cr, const Rect& shape, const GlassSettings& settings,
                   cairo_surface_t* backdrop) {
    int width = cairo_image_surface_get_width(backdrop);
    int height = cairo_image_surface_get_height(backdrop);
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    double sx = 1;
    double sy = 1;
    cairo_surface_get_device_scale(backdrop, &sx, &sy);
    // The same scale makes the copy pixel for pixel and lets boxBlur turn the blur into the right
    // number of pixels.
    cairo_surface_set_device_scale(copy, sx, sy);
    cairo_t* ccr = cairo_create(copy);
    cairo_set_source_surface(ccr, backdrop, 0, 0);
    cairo_paint(ccr);
    cairo_destroy(ccr);
    // A blur of 0 gives radius 0, which boxBlur refuses, so the copy simply stays sharp.
    boxBlur(copy, boxRadiusForSigma(settings.blur));
    // A saturation of 1 would be the identity and is skipped. NaN has to be stopped here, since
    // clamping would let it through.
    if (settings.saturation != 1 && std::isfinite(settings.saturation)) {
        applyColorMatrix(copy, saturationMatrix(std::clamp(settings.saturation, 0.0, 4.0)));
    }
    cairo_set_source_surface(cr, copy, shape.x, shape.y);
    cairo_paint_with_alpha(cr, clampUnit(settings.visibility));
    cairo_surface_destroy(copy);
}

// The layer painter and the cache's margin both take the thickness from here, so the margin always
// fits the shadow that is drawn. An infinite thickness reads as 0, not 100.
double glassThickness(const GlassSettings& settings) {
    return std::clamp(std::isfinite(settings.thickness) ? settings.thickness : 0, 0.0, 100.0);
}

void paintGlassLayers(cairo_t* cr, const Rect& shape, double radius, const GlassSettings& settings,
                      cairo_surface_t* backdrop) {
    double visibility = clampUnit(settings.visibility);
    double thickness = glassThickness(settings);
    double light = clampUnit(settings.lightIntensity);
    cairo_save(cr);
    // The shadow comes before the clip because most of it lies outside the shape.
    if (thickness > 0) {
        BoxShadow shadow;
        shadow.color = withAlpha(0xFF000000, 0.30 * visibility);
        shadow.offsetY = thickness * 0.25;
        shadow.sigma = thickness * 0.45;
        drawBoxShadow(cr, shape, radius, shadow);
    }
    roundedSuperellipsePath(cr, shape, radius);
    cairo_clip(cr);
    if (backdrop != nullptr) {
        paintBackdrop(cr, shape, settings, backdrop);
    }
    Rgba tint = toRgba(settings.tint);
    cairo_set_source_rgba(cr, tint.r, tint.g, tint.b, tint.a * visibility);
    cairo_paint(cr);
    double ambient = clampUnit(settings.ambientStrength);
    if (ambient > 0) {
        cairo_set_source_rgba(cr, 1, 1, 1, 0.08 * ambient * visibility);
        cairo_paint(cr);
    }
    // Top highlight: light falling on the upper band of the glass, as deep as it is thick.
    double band = std::max(thickness, 1.0);
    // Past its last stop the gradient stays fully transparent, so painting the whole clip lights
    // only the top band; a thickness of 20 makes that band 20 units deep.
    cairo_pattern_t* highlight = cairo_pattern_create_linear(0, shape.y, 0, shape.y + band);
    cairo_pattern_add_color_stop_rgba(highlight, 0, 1, 1, 1, 0.10 * light * visibility);
    cairo_pattern_add_color_stop_rgba(highlight, 1, 1, 1, 1, 0);
    cairo_set_source(cr, highlight);
    cairo_paint(cr);
    cairo_pattern_destroy(highlight);
    // Lit rim: bright where the light comes from (top left), faint opposite, dark between.
    cairo_reset_clip(cr);
    // Half a unit of inset under a line one unit wide puts the outer edge of the stroke on the
    // outline of the shape.
    roundedSuperellipsePath(cr, {shape.x + 0.5, shape.y + 0.5, shape.width - 1, shape.height - 1},
                            std::max(radius - 0.5, 0.0));
    cairo_pattern_t* rim = cairo_pattern_create_linear(shape.x, shape.y, shape.x + shape.width,
                                                       shape.y + shape.height);
    cairo_pattern_add_color_stop_rgba(rim, 0, 1, 1, 1, 0.55 * light * visibility);
    cairo_pattern_add_color_stop_rgba(rim, 0.45, 1, 1, 1, 0.06 * visibility);
    cairo_pattern_add_color_stop_rgba(rim, 1, 1, 1, 1, 0.25 * light * visibility);
    cairo_set_source(cr, rim);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_pattern_destroy(rim);
    cairo_restore(cr);
}

// What a cached glass image depends on. The offset is where the shape starts inside the image,
// which keeps the image aligned to device pixels wherever the shape lies.
struct GlassImageKey {
    double width = 0;
    double height = 0;
    double radius = 0;
    GlassSettings settings;
    double deviceScale = 1;
    double offsetX = 0;
    double offsetY = 0;

    // Doubles compare exactly, so the slightest change in size or setting makes a new image.
    bool operator==(const GlassImageKey&) const = default;
};

struct GlassImage {
    GlassImageKey key;
    OwnedSurface image;
};

constexpr std::size_t kCachedGlassImages = 16;
// Counted in device pixels: one ARGB32 image of this size on both sides already takes 64 MiB.
constexpr double kMaxGlassImageSide = 4096;

struct GlassImageCache {
    std::vector<GlassImage> images;  // least recently used first
    // Counts images drawn, not lookups answered from the cache.
    int made = 0;
};

GlassImageCache& glassImageCache() {
    // Each thread has its own images and its own count, so no lock is needed.
    thread_local GlassImageCache cache;
    return cache;
}

// The glass for `key`, drawn once and kept beside `target` (see placedFor).
cairo_surface_t* cachedGlassImage(cairo_surface_t* target, const GlassImageKey& key, int width,
                                  int height) {
    auto& cache = glassImageCache();
    auto found = std::find_if(cache.images.begin(), cache.images.end(),
                              [&](const GlassImage& entry) { return entry.key == key; });
    if (found != cache.images.end()) {
        // Moves the hit to the back and closes the gap: with A, B, C stored, a hit on A leaves B,
        // C, A. The returned pointer is borrowed from the cache, and a later call may evict its
        // image.
        std::rotate(found, found + 1, cache.images.end());
        return cache.images.back().image.get();
    }
    OwnedSurface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    // A failed surface is given up before anything is evicted, so the cache keeps its contents.
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
        return nullptr;
    }
    cairo_surface_set_device_scale(image.get(), key.deviceScale, key.deviceScale);
    cairo_t* icr = cairo_create(image.get());
    // No backdrop is passed, because its pixels are not part of the key.
    paintGlassLayers(icr, {key.offsetX, key.offsetY, key.width, key.height}, key.radius,
                     key.settings, nullptr);
    cairo_destroy(icr);
    cairo_surface_flush(image.get());
    // The front entry is the one unused for longest; dropping it before the insertion keeps the
    // cache at 16 images or fewer.
    if (cache.images.size() >= kCachedGlassImages) {
        cache.images.erase(cache.images.begin());
    }
    cache.images.push_back({key, placedFor(target, std::move(image))});
    ++cache.made;
    return cache.images.back().image.get();
}

// Blits the cached image of the glass when the context maps user units to device pixels by a
// plain translation (as widgets draw); false when it cannot, and the caller draws directly.
bool paintCachedGlass(cairo_t* cr, const Rect& shape, double radius,
                      const GlassSettings& settings) {
    cairo_matrix_t ctm;
    cairo_get_matrix(cr, &ctm);
    if (ctm.xx != 1 || ctm.yy != 1 || ctm.xy != 0 || ctm.yx != 0) {
        return false;
    }
    // Inside a pushed group, drawing goes to an intermediate surface with its own device offset,
    // so that surface is asked and not the context's original target.
    cairo_surface_t* target = cairo_get_group_target(cr);
    double scaleX = 1;
    double scaleY = 1;
    cairo_surface_get_device_scale(target, &scaleX, &scaleY);
    double offsetX = 0;
    double offsetY = 0;
    cairo_surface_get_device_offset(target, &offsetX, &offsetY);
    double scale = scaleX;
    // The key holds a single scale, so a target scaled differently on each axis is left to direct
    // drawing.
    if (scaleX != scaleY || !(scale > 0)) {
        return false;
    }
    double thickness = glassThickness(settings);
    // The shadow's reach: three sigmas of blur beyond its downward offset.
    double margin = std::ceil(thickness * 0.45 * 3 + thickness * 0.25) + 2;
    double deviceX = (ctm.x0 + shape.x - margin) * scale + offsetX;
    double deviceY = (ctm.y0 + shape.y - margin) * scale + offsetY;
    // Splits the image's corner into a whole pixel and a fraction, and the fraction goes into the
    // key. At scale 1, a corner at 10.25 gives pixel 10 and a shape offset of margin + 0.25.
    // Moving the glass by whole pixels therefore finds the same image again.
    double pixelX = std::floor(deviceX);
    double pixelY = std::floor(deviceY);
    GlassImageKey key{shape.width,
                      shape.height,
                      radius,
                      settings,
                      scale,
                      margin + (deviceX - pixelX) / scale,
                      margin + (deviceY - pixelY) / scale};
    // The two extra pixels leave room for the fraction that shifts the shape inside the image.
    double imageWidth = std::ceil((shape.width + 2 * margin) * scale) + 2;
    double imageHeight = std::ceil((shape.height + 2 * margin) * scale) + 2;
    // A key holding NaN never equals itself: such glass is drawn directly, not cached anew.
    if (!(key == key) || !std::isfinite(deviceX) || !std::isfinite(deviceY) ||
        !(imageWidth <= kMaxGlassImageSide) || !(imageHeight <= kMaxGlassImageSide)) {
        return false;
    }
    // The size limits above are checked first, which also keeps these conversions to int in range.
    cairo_surface_t* image =
        cachedGlassImage(target, key, static_cast<int>(imageWidth), static_cast<int>(imageHeight));
    if (image == nullptr) {
        return false;
    }
    cairo_save(cr);
    // Turns the whole device pixel back into user units, so the image lands on the pixel grid and
    // is not resampled. With scale 2, no device offset and a translation of 5, pixel 30 gives 30 /
    // 2 - 5 = 10.
    cairo_set_source_surface(cr, image, (pixelX - offsetX) / scale - ctm.x0,
                             (pixelY - offsetY) / scale - ctm.y0);
    cairo_paint(cr);
    cairo_restore(cr);
    return true;
}

}  // namespace

void paintGlass(cairo_t* cr, const Rect& shape, double radius, const GlassSettings& settings,
                cairo_surface_t* backdrop) {
    if (shape.isEmpty() || clampUnit(settings.visibility) == 0) {
        return;
    }
    // A backdrop in an error state or of another surface type is treated as none, which still
    // allows the cached route.
    bool usableBackdrop = backdrop != nullptr &&
                          cairo_surface_status(backdrop) == CAIRO_STATUS_SUCCESS &&
                          cairo_surface_get_type(backdrop) == CAIRO_SURFACE_TYPE_IMAGE;
    // The cached route reports false only before it has painted anything, so falling back to the
    // layers never paints the glass twice.
    if (usableBackdrop || !paintCachedGlass(cr, shape, radius, settings)) {
        paintGlassLayers(cr, shape, radius, settings, usableBackdrop ? backdrop : nullptr);
    }
}

// Reports the calling thread's count. Evicting an image does not lower it, so a steady number
// across repaints means that the cache is being hit or bypassed.
int glassImagesMade() {
    return glassImageCache().made;
}

}  // namespace vostrel::drawing
