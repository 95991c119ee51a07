#pragma once
// Owned cairo surfaces, and images moved to where a window composites them.
//
// Cairo's X backend copies an image source to the X server again on every paint that uses it.
// An image a window paints in every frame (a cached layer, a glass card) is therefore better
// kept as a surface like the window's own: the pixels then live on the X server, each frame
// composites them there without an upload, and the client holds no copy. On image targets
// (tests, snapshots, the frame benchmarks) images stay images, drawn exactly as before.

#include <cairo.h>

#include <memory>

namespace vostrel::drawing {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using OwnedSurface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// Whether surfaces like `target` keep their pixels outside the client (an X drawable).
bool keepsPixelsRemotely(cairo_surface_t* target);

// `image` (an image surface) as a surface like `target` of the same user size, when that keeps
// its pixels remotely; otherwise `image` itself. An image at another resolution (a wide blur
// drawn reduced) is scaled to the target's as drawing it would, so a frame drawing the copy at
// whole device pixels draws what it drew before.
OwnedSurface placedFor(cairo_surface_t* target, OwnedSurface image);

}  // namespace vostrel::drawing
