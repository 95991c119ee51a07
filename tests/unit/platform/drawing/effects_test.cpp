/*
 * Checks the cairo effects on small canvases: the greyscale matrix, box shadows and the glass
 * card. Results are held against exact pixels where they can be worked out by hand and against
 * golden images where they cannot, each with its own tolerance. Odd input only has to leave the
 * cairo context without an error. For glass, the cached path is compared with the direct one, and
 * a counter of images made shows when the cache is used.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/drawing/effects.h"
#include "platform/drawing/glass.h"
#include "tests/support/golden_image.h"

namespace vostrel::drawing {
namespace {

TEST(ColorMatrix, GreyscaleMapsEachPixelThroughTheLuminanceRow) {
    struct Row {
        const char* name;
        unsigned in;   // premultiplied ARGB
        unsigned out;  // premultiplied ARGB
    };
    // Opaque red: 0.2126 * 255 + 30 = 84.2. Half-transparent white: 255 + 30 clamps to 255,
    // premultiplied by 128 / 255 gives 128. Transparent pixels stay transparent.
    const Row rows[] = {
        {"opaque red", 0xFFFF0000, 0xFF545454},
        {"opaque black", 0xFF000000, 0xFF1E1E1E},
        {"half white", 0x80808080, 0x80808080},
        {"transparent", 0x00000000, 0x00000000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::Canvas canvas(1, 1, 0);
        // The pixel is written as one 32-bit value because ARGB32 is stored in native byte order;
        // the constants in the table then hold on any machine.
        auto* data = reinterpret_cast<unsigned*>(cairo_image_surface_get_data(canvas.surface));
        *data = row.in;
        // Cairo has to be told that its memory was changed behind its back, or it may go on using
        // what it knew before.
        cairo_surface_mark_dirty(canvas.surface);
        ASSERT_TRUE(applyColorMatrix(canvas.surface, greyscaleMatrix()));
        EXPECT_EQ(canvas.pixel(0, 0), row.out);
    }
    // An A8 surface has coverage but no colour channels, so the matrix has nothing to work on and
    // the call must report false.
    auto* a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, 4, 4);
    EXPECT_FALSE(applyColorMatrix(a8, greyscaleMatrix()));
    cairo_surface_destroy(a8);
}

TEST(ColorMatrix, DisabledMaskOfAColourfulDrawingMatchesItsGolden) {
    test::Canvas canvas(64, 32, 0x00000000);
    // The last colour has alpha 0x80, so the golden also covers a half-transparent shape.
    const unsigned colours[] = {0xFFE53935, 0xFF43A047, 0xFF1E88E5, 0x80FDD835};
    for (int i = 0; i < 4; ++i) {
        cairo_set_source_rgba(canvas.cr, ((colours[i] >> 16) & 0xFF) / 255.0,
                              ((colours[i] >> 8) & 0xFF) / 255.0, (colours[i] & 0xFF) / 255.0,
                              (colours[i] >> 24) / 255.0);
        // The circles sit at x = 8, 24, 40 and 56 with radius 7, so they never touch. The end
        // angle 6.3 is just over two pi and closes each one.
        cairo_arc(canvas.cr, 8 + i * 16, 16, 7, 0, 6.3);
        cairo_fill(canvas.cr);
    }
    ASSERT_TRUE(applyColorMatrix(canvas.surface, greyscaleMatrix()));
    EXPECT_EQ(test::compareWithGolden(canvas.surface, "disabled_mask", 2), "");
}

TEST(BoxShadow, SoftShadowMatchesItsGoldenAndOddShadowsAreHarmless) {
    test::Canvas canvas(96, 96, 0xFFFFFFFF);
    drawBoxShadow(canvas.cr, {24, 20, 48, 48}, 12, {0x80000000, 0, 6, 6, 0});
    // The golden was drawn at full resolution: the cheaper reduced blur stays within 8 / 255.
    EXPECT_EQ(test::compareWithGolden(canvas.surface, "shadow", 8), "");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    test::Canvas scaled(40, 40, 0xFFFFFFFF, 2);
    // All four odd shadows go to one context on purpose. A cairo context that has failed stays in
    // its error state, so the single status check at the end speaks for every call.
    drawBoxShadow(scaled.cr, {10, 10, 20, 20}, 6, {0x80000000, 0, 0, 500, 0});
    // The box has no width.
    drawBoxShadow(scaled.cr, {10, 10, 0, 20}, 6, {0x80000000, 0, 0, 4, 0});
    drawBoxShadow(scaled.cr, {10, 10, 20, 20}, 6, {0x80000000, nan, 0, nan, nan});
    // With -30 on a box 20 wide, nothing is left of the shape if that value shrinks it from each
    // side.
    drawBoxShadow(scaled.cr, {10, 10, 20, 20}, 6, {0x80000000, 0, 0, 3, -30});
    EXPECT_EQ(cairo_status(scaled.cr), CAIRO_STATUS_SUCCESS);
}

TEST(Glass, GlassCardOverAColourfulBackdropMatchesItsGolden) {
    test::Canvas canvas(160, 120, 0xFF101018);
    cairo_pattern_t* backdrop = cairo_pattern_create_linear(0, 0, 160, 120);
    cairo_pattern_add_color_stop_rgb(backdrop, 0, 0.4, 0.1, 0.6);
    cairo_pattern_add_color_stop_rgb(backdrop, 1, 0.05, 0.3, 0.35);
    cairo_set_source(canvas.cr, backdrop);
    cairo_paint(canvas.cr);
    // The context holds its own reference to the pattern, so ours can be dropped.
    cairo_pattern_destroy(backdrop);
    cairo_set_source_rgb(canvas.cr, 1, 0.8, 0.2);
    cairo_arc(canvas.cr, 50, 40, 16, 0, 6.3);
    cairo_fill(canvas.cr);

    Rect card{20, 20, 120, 80};
    // What lies behind the card, handed to the painter as its backdrop.
    cairo_surface_t* behind =
        cairo_surface_create_for_rectangle(canvas.surface, card.x, card.y, card.width, card.height);
    // The view made above shares the canvas's pixels. Copying them first keeps the backdrop fixed
    // while the glass is painted over the same area. The size matches the card, 120 by 80.
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 80);
    cairo_t* ccr = cairo_create(copy);
    cairo_set_source_surface(ccr, behind, 0, 0);
    cairo_paint(ccr);
    cairo_destroy(ccr);
    cairo_surface_destroy(behind);

    paintGlass(canvas.cr, card, 26, GlassSettings{}, copy);
    cairo_surface_destroy(copy);
    EXPECT_EQ(cairo_status(canvas.cr), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(test::compareWithGolden(canvas.surface, "glass_card", 3), "");
}

// Glass drawn straight onto a canvas, bypassing the image cache (a fully transparent backdrop
// adds nothing to the layers, but takes the direct path).
void paintGlassDirectly(cairo_t* cr, const Rect& shape, double radius,
                        const GlassSettings& settings) {
    // A new image surface starts out filled with zeros, which is fully transparent in ARGB32.
    // Fractions of the size are cut off; the shapes passed in here have whole sizes.
    cairo_surface_t* clear = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, static_cast<int>(shape.width), static_cast<int>(shape.height));
    paintGlass(cr, shape, radius, settings, clear);
    cairo_surface_destroy(clear);
}

TEST(Glass, CachedImageLooksLikeGlassDrawnDirectlyWhereverItLands) {
    struct Row {
        const char* name;
        Rect shape;
        double scale;
        double translateX;  // the widget's offset in its window
    };
    // Three rows put the card between device pixels: y = 19.25 at scale 1, x = 20.25 * 2 = 40.5 at
    // scale 2, and x = 20 + 7.5 = 27.5 in the moved widget. A cached image has to land there
    // without a visible shift.
    const Row rows[] = {
        {"whole pixels", {20, 20, 120, 80}, 1, 0},
        {"half a pixel off", {20.5, 19.25, 120, 80}, 1, 0},
        {"scale factor 2", {20.25, 20, 120, 80}, 2, 0},
        {"inside a moved widget", {20, 20, 120, 80}, 1, 7.5},
    };
    GlassSettings settings;
    settings.ambientStrength = 0.4;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::Canvas cached(180, 140, 0xFF20304A, row.scale);
        test::Canvas direct(180, 140, 0xFF20304A, row.scale);
        // Both contexts get the same offset, so the painting path is the only difference between
        // the two canvases.
        cairo_translate(cached.cr, row.translateX, 0);
        cairo_translate(direct.cr, row.translateX, 0);
        paintGlass(cached.cr, row.shape, 26, settings);
        paintGlassDirectly(direct.cr, row.shape, 26, settings);
        // Compositing the layers as one image rounds once more than drawing them one by one.
        EXPECT_LE(test::largestChannelDelta(cached.surface, direct.surface), 2);
    }
}

TEST(Glass, SameGlassAtTheSameSizeIsDrawnOnceThenBlitted) {
    GlassSettings settings;
    settings.tint = 0x4D102030;  // not used by another test, so the first paint makes an image
    test::Canvas canvas(200, 400);
    // The counter is not reset between tests, so only the difference from this value means
    // anything.
    int before = glassImagesMade();
    for (int i = 0; i < 3; ++i) {
        // The cards are drawn at y = 10, 130 and 250 with the same size and settings. One image
        // for all three shows that position is no part of what identifies a cached image.
        paintGlass(canvas.cr, {10, 10.0 + i * 120, 150, 100}, 26, settings);
    }
    EXPECT_EQ(glassImagesMade(), before + 1);
    paintGlass(canvas.cr, {10, 10, 150, 101}, 26, settings);  // another size
    EXPECT_EQ(glassImagesMade(), before + 2);
    settings.lightIntensity = 0.9;  // other settings
    // The size is the one just painted, so only the changed setting can be the cause of a new
    // image.
    paintGlass(canvas.cr, {10, 10, 150, 101}, 26, settings);
    EXPECT_EQ(glassImagesMade(), before + 3);

    // Glass that cannot be cached (NaN radius, a rotated context) is drawn directly.
    paintGlass(canvas.cr, {10, 10, 150, 100}, std::numeric_limits<double>::quiet_NaN(), settings);
    // The rotation stays on the context, so the NaN case has to come first to be tried unrotated.
    // With the new light intensity no 150 by 100 image has been made yet, so caching either call
    // would raise the count.
    cairo_rotate(canvas.cr, 0.1);
    paintGlass(canvas.cr, {10, 10, 150, 100}, 26, settings);
    EXPECT_EQ(glassImagesMade(), before + 3);
    EXPECT_EQ(cairo_status(canvas.cr), CAIRO_STATUS_SUCCESS);
}

}  // namespace
}  // namespace vostrel::drawing
