/*
 * Draws squares of known size, blurs them in place and checks the pixels that result: symmetry,
 * total coverage, the half-covered edge and a golden picture. Further cases cover input that must
 * be refused, radii larger than the surface, and surfaces with a device scale. The helpers draw
 * through cairo but read raw bytes, so drawing has to be flushed before a pixel is read. Each test
 * destroys the surfaces it has made.
 */
#include "platform/drawing/blur.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/golden_image.h"

namespace vostrel::drawing {
namespace {

// Size and edges are in logical units. With size 16, edges 4 and 12 and scale 2 the image is 32
// pixels wide and the square covers device pixels 8 to 23. The caller owns the surface returned.
cairo_surface_t* squareA8(int size, int from, int to, double scale = 1) {
    auto* s = cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(size * scale),
                                         static_cast<int>(size * scale));
    cairo_surface_set_device_scale(s, scale, scale);
    cairo_t* cr = cairo_create(s);
    cairo_rectangle(cr, from, from, to - from, to - from);
    cairo_fill(cr);
    cairo_destroy(cr);
    // Cairo may still hold back drawing; the bytes are only up to date for direct reading after a
    // flush.
    cairo_surface_flush(s);
    return s;
}

// Takes device pixels, not logical points, and does not check bounds. Rows are stepped by the
// stride, which can be wider than the image.
int a8(cairo_surface_t* s, int x, int y) {
    return cairo_image_surface_get_data(s)[y * cairo_image_surface_get_stride(s) + x];
}

TEST(BoxBlur, BlursAKnownSquareSymmetricallyKeepingItsCoreAndItsMass) {
    // The square fills pixels 20 to 43, so it is centred in 64 and pixel x mirrors 63 - x: 20
    // pairs with 43.
    auto* s = squareA8(64, 20, 44);
    long before = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            before += a8(s, x, y);
        }
    }
    ASSERT_TRUE(boxBlur(s, 3));
    long after = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            after += a8(s, x, y);
            EXPECT_EQ(a8(s, x, y), a8(s, 63 - x, y)) << x << "," << y;
            // Rows go first, so the transpose may differ by rounding.
            EXPECT_NEAR(a8(s, x, y), a8(s, y, x), 1) << x << "," << y;
        }
    }
    // The sum before is 24 * 24 * 255 = 146880, so rounding may shift it by up to about 1469. The
    // square is far enough from the border that no coverage is lost there.
    EXPECT_NEAR(static_cast<double>(after), static_cast<double>(before), before * 0.01);
    EXPECT_EQ(a8(s, 32, 32), 255);
    // The old edge, between pixels 19 and 20, is half covered.
    EXPECT_NEAR((a8(s, 19, 32) + a8(s, 20, 32)) / 2.0, 127.5, 2);
    // Pixel 5 is 15 pixels from the square and must stay untouched, while pixel 17, only 3 away,
    // must have received some coverage.
    EXPECT_EQ(a8(s, 5, 32), 0);
    EXPECT_GT(a8(s, 17, 32), 0);
    // As a picture: the A8 coverage painted white on black.
    test::Canvas canvas(64, 64);
    cairo_set_source_rgb(canvas.cr, 1, 1, 1);
    cairo_mask_surface(canvas.cr, s, 0, 0);
    EXPECT_EQ(test::compareWithGolden(canvas.surface, "blur_square", 2), "");
    cairo_surface_destroy(s);
}

TEST(BoxBlur, ArgbBlurKeepsPremultipliedChannelsConsistent) {
    test::Canvas canvas(32, 32, 0x00000000);
    cairo_set_source_rgba(canvas.cr, 1, 0.5, 0, 0.5);
    cairo_rectangle(canvas.cr, 8, 8, 16, 16);
    cairo_fill(canvas.cr);
    cairo_surface_flush(canvas.surface);
    ASSERT_TRUE(boxBlur(canvas.surface, 4));
    for (int x = 0; x < 32; ++x) {
        // Row 16 crosses the middle of the square, so the scan meets clear pixels, both soft edges
        // and the core.
        unsigned p = canvas.pixel(x, 16);
        unsigned a = p >> 24;
        // Each channel is rounded by itself, so a colour may end up one step above alpha.
        EXPECT_LE((p >> 16) & 0xFF, a + 1) << x;  // premultiplied: no channel above alpha
        EXPECT_LE((p >> 8) & 0xFF, a + 1) << x;
    }
}

TEST(BoxBlur, OddInputGetsADefinedResult) {
    struct Row {
        const char* name;
        cairo_surface_t* surface;
        double radius;
        bool blurred;
    };
    // For a negative width cairo returns a surface in an error state, not a null pointer, so it
    // can be passed on and destroyed like the others.
    auto* error = cairo_image_surface_create(CAIRO_FORMAT_A8, -5, 10);
    Row rows[] = {
        {"radius 0", squareA8(16, 4, 12), 0, false},
        {"negative radius", squareA8(16, 4, 12), -3, false},
        {"radius 500", squareA8(16, 4, 12), 500, true},
        {"empty surface", cairo_image_surface_create(CAIRO_FORMAT_A8, 0, 0), 3, false},
        {"surface in an error state", error, 3, false},
        {"RGB24 surface", cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8), 3, false},
        {"scale factor 2", squareA8(16, 4, 12, 2), 2, true},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(boxBlur(row.surface, row.radius), row.blurred);
        cairo_surface_destroy(row.surface);
    }
}

TEST(BoxBlur, RadiusLargerThanTheSurfaceSpreadsItEvenly) {
    auto* s = squareA8(16, 0, 16);
    ASSERT_TRUE(boxBlur(s, 500, 1));
    // Every output sees the whole (clamped) window: the result is flat at the mean coverage.
    EXPECT_EQ(a8(s, 0, 0), a8(s, 8, 8));
    cairo_surface_destroy(s);
}

TEST(BoxBlur, ScaleFactorTwoBlursTwiceAsManyDevicePixels) {
    auto* one = squareA8(32, 8, 24, 1);
    auto* two = squareA8(32, 8, 24, 2);
    boxBlur(one, 3);
    // The radius is in logical units: 3 spans six device pixels here, and logical point (8, 16) is
    // read at device pixel (16, 32). The tolerance is wide because pixel centres do not coincide:
    // 8.5 at scale 1, 8.25 at scale 2.
    boxBlur(two, 3);
    // The same logical point carries the same coverage at both scales.
    EXPECT_NEAR(a8(one, 8, 16), a8(two, 16, 32), 16);
    EXPECT_NEAR(a8(one, 6, 16), a8(two, 12, 32), 16);
    cairo_surface_destroy(one);
    cairo_surface_destroy(two);
}

TEST(BoxBlur, ThreeBoxesMatchTheGaussianTheyStandFor) {
    EXPECT_EQ(boxRadiusForSigma(0), 0);
    // Three boxes of radius r have variance r (r + 1): sigma 2.5 needs r with r (r + 1) = 6.25.
    double r = boxRadiusForSigma(2.5);
    // The root is r = (sqrt(26) - 1) / 2, about 2.05. The fraction must survive: rounded to 2 the
    // product would be 6, not 6.25.
    EXPECT_NEAR(r * (r + 1), 6.25, 1e-9);
}

}  // namespace
}  // namespace vostrel::drawing
