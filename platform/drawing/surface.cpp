#include "platform/drawing/surface.h"

#include <algorithm>
#include <cmath>

namespace vostrel::drawing {

namespace {

// Cairo sends a large image to the X server through a shared-memory pool that it keeps, sized by
// the largest send, for the life of the client: a copy is sent in bands of about this many bytes,
// which keeps that pool small.
constexpr double kBandBytes = 16384;

}  // namespace

bool keepsPixelsRemotely(cairo_surface_t* target) {
    if (target == nullptr || cairo_surface_status(target) != CAIRO_STATUS_SUCCESS) {
        return false;
    }
    const cairo_surface_type_t type = cairo_surface_get_type(target);
    return type == CAIRO_SURFACE_TYPE_XLIB || type == CAIRO_SURFACE_TYPE_XCB;
}

OwnedSurface placedFor(cairo_surface_t* target, OwnedSurface image) {
    if (!image || !keepsPixelsRemotely(target) ||
        cairo_surface_get_type(image.get()) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) {
        return image;
    }
    double imageScale = 1;
    double targetScale = 1;
    double unused = 1;
    cairo_surface_get_device_scale(image.get(), &imageScale, &unused);
    cairo_surface_get_device_scale(target, &targetScale, &unused);
    if (!(imageScale > 0) || !(targetScale > 0)) {
        return image;
    }
    const cairo_content_t content = cairo_image_surface_get_format(image.get()) == CAIRO_FORMAT_A8
                                        ? CAIRO_CONTENT_ALPHA
                                        : CAIRO_CONTENT_COLOR_ALPHA;
    // The new surface inherits the target's device scale; its size is given in user units.
    const auto userSide = [&](int pixels) {
        return std::max(1, static_cast<int>(std::ceil(pixels / imageScale)));
    };
    OwnedSurface copy(cairo_surface_create_similar(
        target, content, userSide(cairo_image_surface_get_width(image.get())),
        userSide(cairo_image_surface_get_height(image.get()))));
    if (cairo_surface_status(copy.get()) != CAIRO_STATUS_SUCCESS) {
        return image;
    }
    cairo_t* cr = cairo_create(copy.get());
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, image.get(), 0, 0);
    const double width = cairo_image_surface_get_width(image.get()) / imageScale;
    const double height = cairo_image_surface_get_height(image.get()) / imageScale;
    const double bandPixels = std::max(1.0, std::floor(kBandBytes / (4 * width * targetScale)));
    const double band = bandPixels / targetScale;
    for (double top = 0; top < height; top += band) {
        cairo_reset_clip(cr);
        cairo_rectangle(cr, 0, top, width, std::min(band, height - top));
        cairo_clip(cr);
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    return copy;
}

}  // namespace vostrel::drawing
