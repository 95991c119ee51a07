#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "app/widgets/zoom_paint.h"
#include "platform/drawing/superellipse.h"
#include "tests/support/golden_image.h"

namespace vostrel::widgets {
namespace {

using drawing::test::Canvas;
using drawing::test::largestChannelDelta;

// A page bitmap of noise at `scale`, so any sampling or coverage difference shows. A
// translucent page has every alpha between 0x40 and 0xFF.
cairo_surface_t* noisePage(int width, int height, double scale, bool opaque) {
    int pixelWidth = static_cast<int>(width * scale);
    int pixelHeight = static_cast<int>(height * scale);
    cairo_surface_t* page =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
    cairo_surface_flush(page);
    unsigned char* data = cairo_image_surface_get_data(page);
    int stride = cairo_image_surface_get_stride(page);
    std::uint32_t state = 12345;
    for (int y = 0; y < pixelHeight; ++y) {
        for (int x = 0; x < pixelWidth; ++x) {
            state = state * 1664525u + 1013904223u;
            std::uint32_t alpha = opaque ? 0xFF : 0x40 + (state >> 26) * 3;
            auto channel = [&](int shift) { return ((state >> shift) & 0xFF) * alpha / 0xFF; };
            std::uint32_t pixel = alpha << 24 | channel(16) << 16 | channel(8) << 8 | channel(0);
            std::memcpy(data + y * stride + x * 4, &pixel, 4);
        }
    }
    cairo_surface_mark_dirty(page);
    cairo_surface_set_device_scale(page, scale, scale);
    return page;
}

// The frame as one paint through the whole shape draws it: the scrim over everything, then
// the page sampled bilinearly; scaled by less than half a device pixel across the page,
// unscaled on whole device pixels.
void paintThroughWholeShape(cairo_t* cr, cairo_surface_t* snapshot,
                            const animation::ZoomFrame& frame, double width, double height) {
    double deviceScale = 1;
    cairo_surface_get_device_scale(cairo_get_target(cr), &deviceScale, &deviceScale);
    double x = frame.window.x + frame.offsetX;
    double y = frame.window.y + frame.offsetY;
    double scale = frame.scale;
    if (std::abs(scale - 1) * std::max(width, height) * deviceScale <= 0.5) {
        x = std::round(x * deviceScale) / deviceScale;
        y = std::round(y * deviceScale) / deviceScale;
        scale = 1;
    }
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, frame.scrimAlpha);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    if (frame.clipped) {
        drawing::roundedSuperellipsePath(cr, frame.window, frame.cornerRadius);
        cairo_clip(cr);
    }
    cairo_translate(cr, x, y);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, snapshot, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint_with_alpha(cr, std::min(frame.opacity, 1.0));
    cairo_restore(cr);
}

TEST(ZoomPaint, PiecesDrawWhatOnePaintThroughTheShapeDraws) {
    struct Size {
        int width;
        int height;
    };
    // From the centred 90 % rectangle, and from a small control at fractional coordinates
    // (its first frames too small for straight sides between the corners).
    auto fromControl = [](const Size& size) {
        return animation::ZoomSource{
            {size.width * 0.3 + 0.37, size.height * 0.6 + 0.71, 48.5, 30.25},
            size.width * 0.25,
            size.height * 0.5};
    };
    for (Size size : {Size{450, 720}, Size{301, 197}}) {
        for (double scale : {1.0, 2.0}) {
            for (bool opaque : {true, false}) {
                cairo_surface_t* page = noisePage(size.width, size.height, scale, opaque);
                EXPECT_EQ(markOpaqueSnapshot(page), opaque);
                for (bool control : {false, true}) {
                    for (double value : {0.02, 0.05, 0.12, 0.2, 0.5}) {
                        SCOPED_TRACE(std::to_string(size.width) + "x" +
                                     std::to_string(size.height) + " scale " +
                                     std::to_string(scale) + (opaque ? " opaque" : " translucent") +
                                     (control ? " from a control" : "") + " at " +
                                     std::to_string(value));
                        std::optional<animation::ZoomSource> source;
                        if (control) {
                            source = fromControl(size);
                        }
                        auto frame =
                            animation::zoomFrame(value, false, size.width, size.height, source);
                        Canvas split(size.width, size.height, 0xFF3060A0, scale);
                        Canvas whole(size.width, size.height, 0xFF3060A0, scale);
                        paintZoomFrame(split.cr, page, frame, size.width, size.height);
                        paintThroughWholeShape(whole.cr, page, frame, size.width, size.height);
                        cairo_surface_flush(split.surface);
                        cairo_surface_flush(whole.surface);
                        // A corner's coverage times the alpha rounds once in a mask, once in
                        // the compositing: a step or two apart.
                        EXPECT_LE(largestChannelDelta(split.surface, whole.surface), 3);
                    }
                }
                cairo_surface_destroy(page);
            }
        }
    }
}

// Scaled by less than half a pixel across the page (the spring's overshoot settling), the
// page is copied on whole pixels: every pixel is the snapshot's own, and no scrim darkens
// the pixels it covers.
TEST(ZoomPaint, PageWithinHalfAPixelOfItsSizeIsCopiedExactly) {
    for (double scale : {1.0, 2.0}) {
        for (double value : {0.75, 1.0}) {
            SCOPED_TRACE("scale " + std::to_string(scale) + " at " + std::to_string(value));
            cairo_surface_t* page = noisePage(450, 720, scale, true);
            ASSERT_TRUE(markOpaqueSnapshot(page));
            auto frame = animation::zoomFrame(value, false, 450, 720, std::nullopt);
            ASSERT_GT(frame.scrimAlpha, 0.39);
            Canvas canvas(450, 720, 0xFF3060A0, scale);
            paintZoomFrame(canvas.cr, page, frame, 450, 720);
            cairo_surface_flush(canvas.surface);
            EXPECT_EQ(largestChannelDelta(canvas.surface, page), 0);
            cairo_surface_destroy(page);
        }
    }
}

// A frame no caller of the geometry produces, painted anyway: the page is left out and the
// context stays usable.
TEST(ZoomPaint, FrameWithNonFinitePlacementDrawsNoPageAndKeepsTheContextUsable) {
    cairo_surface_t* page = noisePage(60, 40, 1, true);
    markOpaqueSnapshot(page);
    double nan = std::numeric_limits<double>::quiet_NaN();
    double inf = std::numeric_limits<double>::infinity();
    auto base = animation::zoomFrame(0.5, false, 60, 40, std::nullopt);
    base.scrimAlpha = 0;
    for (int field = 0; field < 4; ++field) {
        for (double bad : {nan, inf}) {
            SCOPED_TRACE(std::to_string(field) + " " + std::to_string(bad));
            auto frame = base;
            double* fields[] = {&frame.window.x, &frame.offsetX, &frame.offsetY, &frame.scale};
            *fields[field] = bad;
            Canvas canvas(60, 40, 0xFF3060A0);
            paintZoomFrame(canvas.cr, page, frame, 60, 40);
            EXPECT_EQ(cairo_status(canvas.cr), CAIRO_STATUS_SUCCESS);
            EXPECT_EQ(canvas.pixel(30, 20), 0xFF3060A0u);
        }
    }
    cairo_surface_destroy(page);
}

TEST(ZoomPaint, OnlyAnImageWithEveryPixelOpaqueIsMarkedOpaque) {
    cairo_surface_t* opaque = noisePage(40, 30, 1, true);
    EXPECT_TRUE(markOpaqueSnapshot(opaque));
    // One pixel a step short of opaque, last in the image.
    cairo_surface_flush(opaque);
    unsigned char* last =
        cairo_image_surface_get_data(opaque) + 29 * cairo_image_surface_get_stride(opaque) + 39 * 4;
    std::uint32_t pixel = 0xFE000000;
    std::memcpy(last, &pixel, 4);
    cairo_surface_mark_dirty(opaque);
    EXPECT_FALSE(markOpaqueSnapshot(opaque));
    cairo_surface_destroy(opaque);

    cairo_surface_t* rgb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
    EXPECT_TRUE(markOpaqueSnapshot(rgb));
    cairo_surface_destroy(rgb);
    cairo_surface_t* empty = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0);
    EXPECT_TRUE(markOpaqueSnapshot(empty));
    cairo_surface_destroy(empty);
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, 8, 8);
    EXPECT_FALSE(markOpaqueSnapshot(mask));
    cairo_surface_destroy(mask);
}

}  // namespace
}  // namespace vostrel::widgets
