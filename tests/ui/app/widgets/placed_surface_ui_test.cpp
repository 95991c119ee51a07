// Images placed beside a window's own surface: on an X window the copy lives on the X server and
// draws what the image drew, at the window's scale; on an image target the image stays itself.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdint>
#include <cstdlib>

#include "platform/drawing/surface.h"
#include "tests/support/ui/ui_harness.h"

namespace vostrel::drawing {
namespace {

OwnedSurface image(cairo_format_t format, int width, int height, double scale) {
    OwnedSurface surface(cairo_image_surface_create(format, width, height));
    cairo_surface_set_device_scale(surface.get(), scale, scale);
    return surface;
}

// Soft and hard edges, partial alpha: what a rounding or a format slip would change.
void paintPattern(cairo_surface_t* surface, double width, double height) {
    cairo_t* cr = cairo_create(surface);
    cairo_pattern_t* ramp =
        cairo_pattern_create_radial(width / 2, height / 2, 0, width / 2, height / 2, width / 2);
    cairo_pattern_add_color_stop_rgba(ramp, 0, 0.9, 0.2, 0.4, 1);
    cairo_pattern_add_color_stop_rgba(ramp, 1, 0.1, 0.5, 0.9, 0);
    cairo_set_source(cr, ramp);
    cairo_paint(cr);
    cairo_pattern_destroy(ramp);
    cairo_rectangle(cr, width / 4, height / 4, width / 3, height / 5);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.5);
    cairo_fill(cr);
    cairo_destroy(cr);
}

// `source` drawn at the origin of a cleared ARGB image of `width` x `height` pixels.
OwnedSurface readBack(cairo_surface_t* source, int width, int height) {
    OwnedSurface out = image(CAIRO_FORMAT_ARGB32, width, height, 1);
    cairo_t* cr = cairo_create(out.get());
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(out.get());
    return out;
}

// The largest difference of any channel between two ARGB images of one size.
int largestDifference(cairo_surface_t* a, cairo_surface_t* b) {
    const int width = cairo_image_surface_get_width(a);
    const int height = cairo_image_surface_get_height(a);
    int worst = 0;
    for (int y = 0; y < height; ++y) {
        const auto* rowA = reinterpret_cast<const std::uint32_t*>(
            cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a));
        const auto* rowB = reinterpret_cast<const std::uint32_t*>(
            cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b));
        for (int x = 0; x < width; ++x) {
            for (int shift = 0; shift < 32; shift += 8) {
                const int channelA = static_cast<int>((rowA[x] >> shift) & 0xFF);
                const int channelB = static_cast<int>((rowB[x] >> shift) & 0xFF);
                worst = std::max(worst, std::abs(channelA - channelB));
            }
        }
    }
    return worst;
}

class PlacedSurfaceUiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { uitest::initUiTest(); }

    void SetUp() override {
        window.set_default_size(200, 200);
        window.show_all();
        ASSERT_TRUE(uitest::runUntil([&] { return window.get_realized(); }));
        // What GTK draws a frame of this window into.
        target.reset(gdk_window_create_similar_surface(window.get_window()->gobj(),
                                                       CAIRO_CONTENT_COLOR_ALPHA, 8, 8));
        ASSERT_EQ(cairo_surface_get_type(target.get()), CAIRO_SURFACE_TYPE_XLIB);
    }

    Gtk::Window window;
    OwnedSurface target;
};

TEST_F(PlacedSurfaceUiTest, AnImageMovesToTheXServerAndDrawsTheSame) {
    struct Case {
        const char* name;
        cairo_format_t format;
        int pixels;    // a side of the image
        double scale;  // its device scale (the window's is 1)
    };
    const Case cases[] = {
        {"colour at the window's scale, sent in bands", CAIRO_FORMAT_ARGB32, 301, 1},
        {"alpha mask at the window's scale", CAIRO_FORMAT_A8, 40, 1},
        {"a blur drawn at half resolution", CAIRO_FORMAT_ARGB32, 75, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double side = c.pixels / c.scale;  // user units
        OwnedSurface original = image(c.format, c.pixels, c.pixels, c.scale);
        paintPattern(original.get(), side, side);
        OwnedSurface expected =
            readBack(original.get(), static_cast<int>(side), static_cast<int>(side));

        cairo_surface_t* originalPointer = original.get();
        OwnedSurface placed = placedFor(target.get(), std::move(original));
        ASSERT_NE(placed.get(), originalPointer);
        EXPECT_EQ(cairo_surface_get_type(placed.get()), CAIRO_SURFACE_TYPE_XLIB);
        EXPECT_EQ(cairo_surface_get_content(placed.get()),
                  c.format == CAIRO_FORMAT_A8 ? CAIRO_CONTENT_ALPHA : CAIRO_CONTENT_COLOR_ALPHA);

        OwnedSurface drawn = readBack(placed.get(), static_cast<int>(side), static_cast<int>(side));
        // The server's compositing may round a channel differently by one.
        EXPECT_LE(largestDifference(drawn.get(), expected.get()), 1);
    }
}

TEST_F(PlacedSurfaceUiTest, OnAnImageTargetTheImageStaysItself) {
    OwnedSurface imageTarget = image(CAIRO_FORMAT_ARGB32, 8, 8, 1);
    OwnedSurface original = image(CAIRO_FORMAT_ARGB32, 16, 16, 1);
    cairo_surface_t* originalPointer = original.get();
    OwnedSurface placed = placedFor(imageTarget.get(), std::move(original));
    EXPECT_EQ(placed.get(), originalPointer);
    EXPECT_FALSE(keepsPixelsRemotely(imageTarget.get()));
    EXPECT_TRUE(keepsPixelsRemotely(target.get()));
}

}  // namespace
}  // namespace vostrel::drawing
