#pragma once
// The one glass painter behind every glass surface: a dark translucent body (tint), a soft
// shadow whose depth follows the thickness, a lit rim and a top highlight whose strength follows
// the light intensity. When the caller hands over what lies behind the shape (`backdrop`, an
// image of the same area in the same user coordinates), it is blurred and saturated under the
// tint; without one the body is the tint alone.
//
// Without a backdrop a glass surface does not change from frame to frame: it is drawn once into
// an image per size, radius, settings and device-pixel placement, kept in a small per-thread
// cache (the most recently used few), and later frames blit that image. Drawing is main-thread
// work, so in practice there is one cache.

#include <cairo.h>

#include "platform/drawing/paint.h"
#include "platform/drawing/superellipse.h"

namespace vostrel::drawing {

struct GlassSettings {
    double visibility = 1.0;  // 0..1, fades the whole glass
    Argb tint = 0x4D030305;
    double thickness = 18;  // depth of the shadow and of the highlight band
    double blur = 4;        // backdrop blur (Gaussian sigma)
    double lightIntensity = 0.5;
    double ambientStrength = 0;  // extra even brightening of the body
    double saturation = 1.5;     // backdrop saturation

    bool operator==(const GlassSettings&) const = default;
};

void paintGlass(cairo_t* cr, const Rect& shape, double radius, const GlassSettings& settings,
                cairo_surface_t* backdrop = nullptr);

// Cached glass images made so far on this thread (tests watch the cache work).
int glassImagesMade();

}  // namespace vostrel::drawing
