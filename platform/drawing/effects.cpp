/*
 * Paints soft shadows and recolours pixels. A blurred shadow is built as an alpha-only mask with
 * room around the shape, blurred there and then used to stamp the shadow colour onto the target;
 * an unblurred one is a direct fill. The colour matrix works on the pixels themselves, undoing
 * premultiplication before the arithmetic and restoring it with the new alpha.
 */
#include "platform/drawing/effects.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/drawing/blur.h"

namespace vostrel::drawing {

void drawBoxShadow(cairo_t* cr, const Rect& shape, double radius, const BoxShadow& shadow) {
    double spread = std::isfinite(shadow.spread) ? shadow.spread : 0;
    // The spread moves all four sides outwards: a width of 100 with a spread of 4 becomes 108. A
    // negative spread can shrink the shape to nothing, which the next test catches.
    Rect grown{shape.x - spread + shadow.offsetX, shape.y - spread + shadow.offsetY,
               shape.width + 2 * spread, shape.height + 2 * spread};
    if (shape.isEmpty() || grown.isEmpty() || !std::isfinite(grown.x) || !std::isfinite(grown.y)) {
        return;
    }
    // NaN, infinite and negative sigmas count as no blur, and the cap of 200 bounds the margin
    // computed from it.
    double sigma =
        shadow.sigma > 0 && std::isfinite(shadow.sigma) ? std::min(shadow.sigma, 200.0) : 0;
    if (sigma == 0) {
        cairo_save(cr);
        roundedSuperellipsePath(cr, grown, radius + spread);
        setSource(cr, shadow.color);
        cairo_fill(cr);
        cairo_restore(cr);
        return;
    }
    // The mask follows the target's resolution (a scale factor of 2 stays sharp), but a wide
    // blur has no detail finer than its sigma: it is blurred at a lower resolution and scaled
    // up, which keeps large shadows cheap.
    double sx = 1;
    double sy = 1;
    cairo_surface_get_device_scale(cairo_get_target(cr), &sx, &sy);
    // A sigma of 8 is reduced to 0.25, so it spans 2 mask pixels at device scale 1. From sigma 16
    // on, the floor of 0.125 applies.
    double reduction = sigma > 2 ? std::max(2 / sigma, 0.125) : 1;
    sx *= reduction;
    sy *= reduction;
    // The blur cannot paint beyond the mask, so the mask needs three sigmas of space on each side.
    // Sigma 4 around a width of 100 takes 124 units, or 62 pixels at the halved resolution.
    double margin = std::ceil(sigma * 3);
    int width = static_cast<int>(std::ceil((grown.width + 2 * margin) * sx));
    int height = static_cast<int>(std::ceil((grown.height + 2 * margin) * sy));
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        return;
    }
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    // With the reduced scale set on the mask, the path below stays in user units and boxBlur
    // converts its radius to mask pixels by itself.
    cairo_surface_set_device_scale(mask, sx, sy);
    cairo_t* mcr = cairo_create(mask);
    roundedSuperellipsePath(mcr, {margin, margin, grown.width, grown.height}, radius + spread);
    // The mask stores coverage only, so just the alpha of 1 matters here; the colour comes from
    // the source set on `cr`.
    cairo_set_source_rgba(mcr, 0, 0, 0, 1);
    cairo_fill(mcr);
    cairo_destroy(mcr);
    boxBlur(mask, boxRadiusForSigma(sigma));
    cairo_save(cr);
    setSource(cr, shadow.color);
    cairo_pattern_t* maskPattern = cairo_pattern_create_for_surface(mask);
    cairo_pattern_set_filter(maskPattern, CAIRO_FILTER_BILINEAR);
    cairo_matrix_t place;
    // A pattern matrix maps user space to pattern space, hence the negative shift: the user point
    // (grown.x - margin, grown.y - margin) falls on the mask's origin.
    cairo_matrix_init_translate(&place, -(grown.x - margin), -(grown.y - margin));
    cairo_pattern_set_matrix(maskPattern, &place);
    cairo_mask(cr, maskPattern);
    cairo_pattern_destroy(maskPattern);
    cairo_restore(cr);
    cairo_surface_destroy(mask);
}

ColorMatrix greyscaleMatrix() {
    constexpr double r = 0.2126;
    constexpr double g = 0.7152;
    constexpr double b = 0.0722;
    // The three weights add up to 1, so a grey of 100 becomes 130, and white reaches 285 before
    // applyColorMatrix clamps it to 255.
    return {r, g, b, 0, 30, r, g, b, 0, 30, r, g, b, 0, 30, 0, 0, 0, 1, 0};
}

bool applyColorMatrix(cairo_surface_t* surface, const ColorMatrix& m) {
    if (surface == nullptr || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
        return false;
    }
    cairo_surface_flush(surface);
    int width = cairo_image_surface_get_width(surface);
    int height = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    std::uint8_t* data = cairo_image_surface_get_data(surface);
    if (data == nullptr) {
        return false;
    }
    auto clampByte = [](double v) { return std::clamp(v, 0.0, 255.0); };
    for (int y = 0; y < height; ++y) {
        auto* row = data + y * stride;
        for (int x = 0; x < width; ++x) {
            std::uint32_t pixel;
            // Reading the pixel as one native 32-bit value puts alpha in the top byte whatever the
            // machine's byte order, and memcpy avoids an aliased access.
            std::memcpy(&pixel, row + x * 4, 4);
            double a = (pixel >> 24) & 0xFF;
            if (a == 0) {
                continue;  // fully transparent stays so: there is no colour to filter
            }
            // Stored colours are already multiplied by alpha, so they are divided out first: red
            // 64 at alpha 128 stands for 127.5.
            double in[4] = {((pixel >> 16) & 0xFF) * 255.0 / a, ((pixel >> 8) & 0xFF) * 255.0 / a,
                            (pixel & 0xFF) * 255.0 / a, a};
            double out[4];
            for (int c = 0; c < 4; ++c) {
                const double* k = &m[static_cast<std::size_t>(c) * 5];
                out[c] =
                    clampByte(k[0] * in[0] + k[1] * in[1] + k[2] * in[2] + k[3] * in[3] + k[4]);
            }
            // The new alpha is used, not the old one. As all the values are clamped to 255, no
            // stored colour can exceed its alpha or spill into the neighbouring byte.
            double na = out[3] / 255.0;
            auto premultiplied = [&](double v) {
                return static_cast<std::uint32_t>(std::lround(v * na));
            };
            pixel = (static_cast<std::uint32_t>(std::lround(out[3])) << 24) |
                    (premultiplied(out[0]) << 16) | (premultiplied(out[1]) << 8) |
                    premultiplied(out[2]);
            std::memcpy(row + x * 4, &pixel, 4);
        }
    }
    cairo_surface_mark_dirty(surface);
    return true;
}

}  // namespace vostrel::drawing
