#pragma once
// Golden images for drawings without text, in plain cairo (no display): an image surface is
// compared with tests/fixtures/drawing/<name>.png channel by channel within a tolerance. The
// actual image is always written to build/tests/drawing-artefacts/<name>.png for a person to
// look at; VOSTREL_UPDATE_GOLDEN=1 writes missing or differing goldens instead of failing.

#include <cairo.h>

#include <string>

namespace vostrel::drawing::test {

// Empty when the image matches; otherwise why not.
std::string compareWithGolden(cairo_surface_t* actual, const std::string& name, int tolerance);

// The largest difference of any channel of any pixel between two ARGB32 images of the same
// size; -1 when their sizes differ.
int largestChannelDelta(cairo_surface_t* a, cairo_surface_t* b);

// An ARGB32 surface cleared to `background`, with a context the caller destroys.
struct Canvas {
    Canvas(int width, int height, unsigned background = 0xFF000000, double scale = 1);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    // Premultiplied 0xAARRGGBB at device pixel (x, y).
    unsigned pixel(int x, int y);

    cairo_surface_t* surface;
    cairo_t* cr;
};

}  // namespace vostrel::drawing::test
