#pragma once
// One frame of the zooming page transition painted from a bitmap of the page: the scrim, then
// the page seen through the frame's window. Pure cairo, so the benchmark draws exactly what the
// transition draws.

#include <cairo.h>

#include "platform/animation/zoom_frame.h"

namespace vostrel::widgets {

// Paints one frame of the zoom on an area of `width` x `height`. A scaled page is sampled
// bilinearly (it moves too fast for finer filtering to show); scaled by less than half a
// device pixel across it, it is copied exactly on whole pixels.
void paintZoomFrame(cairo_t* cr, cairo_surface_t* snapshot, const animation::ZoomFrame& frame,
                    double width, double height);

// Notes on the bitmap to zoom whether all its pixels are opaque (an image drawn later must be
// marked again), so frames skip the scrim a page at full opacity hides anyway. Returns which.
bool markOpaqueSnapshot(cairo_surface_t* image);

}  // namespace vostrel::widgets
