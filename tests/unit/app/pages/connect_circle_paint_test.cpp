// The connect circle's painter on an image surface: it reuses its last painter layer while the
// nine inputs stay the same, draws an active circle's images only when prepared or needed, and
// its glow lies around the disc, stronger when connected.

#include "app/pages/home/connect_circle_paint.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstdlib>

namespace vostrel::pages {
namespace {

constexpr double kSide = 156;
constexpr double kReach = ConnectCirclePainter::kShadowReach;

struct Canvas {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(kSide + 2 * kReach),
                                   static_cast<int>(kSide + 2 * kReach));
    cairo_t* cr = cairo_create(surface);
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    void paint(ConnectCirclePainter& painter, const ConnectGlassInputs& inputs) {
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_save(cr);
        cairo_translate(cr, kReach, kReach);
        painter.paint(cr, kSide, inputs);
        cairo_restore(cr);
        cairo_surface_flush(surface);
    }
    // Premultiplied ARGB at (x, y) of the circle's square.
    unsigned pixel(double x, double y) const {
        const int px = static_cast<int>(x + kReach);
        const int py = static_cast<int>(y + kReach);
        const unsigned char* row =
            cairo_image_surface_get_data(surface) + py * cairo_image_surface_get_stride(surface);
        return reinterpret_cast<const unsigned*>(row)[px];
    }
};

ConnectGlassInputs connected() {
    ConnectGlassInputs in;
    in.running = true;
    in.primary = 0xFF15803D;
    in.glowA = 0xFF009938;
    in.glowB = 0xFF2BFF7A;
    in.aura = 1;
    in.iris = 1;
    return in;
}

TEST(ConnectCirclePaintTest, ThePainterLayerIsReusedWhileItsInputsStayTheSame) {
    Canvas canvas;
    ConnectCirclePainter painter;
    ConnectGlassInputs in = connected();
    canvas.paint(painter, in);
    const unsigned centre = canvas.pixel(kSide / 2, kSide / 2);
    canvas.paint(painter, in);
    canvas.paint(painter, in);
    EXPECT_EQ(painter.painterRepaints(), 1);
    EXPECT_EQ(canvas.pixel(kSide / 2, kSide / 2), centre);
    // Each of the nine inputs counts; a moved pointer alone is a new layer.
    in.pointer = CirclePoint{40, 50};
    canvas.paint(painter, in);
    EXPECT_EQ(painter.painterRepaints(), 2);
    in.aura = 0.5;
    canvas.paint(painter, in);
    EXPECT_EQ(painter.painterRepaints(), 3);
}

// A frame that repeats the last one's inputs is the circle at rest: it is drawn from one image
// of the whole circle, which looks as the layered frame did.
// The largest difference of one channel between the two canvases.
int largestDelta(const Canvas& a, const Canvas& b) {
    const int size =
        cairo_image_surface_get_stride(a.surface) * cairo_image_surface_get_height(a.surface);
    const unsigned char* pa = cairo_image_surface_get_data(a.surface);
    const unsigned char* pb = cairo_image_surface_get_data(b.surface);
    int largest = 0;
    for (int i = 0; i < size; ++i) {
        largest = std::max(largest, std::abs(pa[i] - pb[i]));
    }
    return largest;
}

ConnectGlassInputs stopped() {
    ConnectGlassInputs in = connected();
    in.running = false;
    in.iris = 0;
    in.aura = 0;
    return in;
}

TEST(ConnectCirclePaintTest, ACircleAtRestIsDrawnFromOneImageThatLooksTheSame) {
    const ConnectGlassInputs idle = stopped();
    for (const ConnectGlassInputs& in : {idle, connected()}) {
        SCOPED_TRACE(in.running ? "connected" : "disconnected");
        Canvas layered;
        Canvas atRest;
        ConnectCirclePainter painter;
        layered.paint(painter, in);
        EXPECT_EQ(painter.restImages(), 0);
        atRest.paint(painter, in);
        atRest.paint(painter, in);
        EXPECT_EQ(painter.restImages(), 1);
        EXPECT_LE(largestDelta(layered, atRest), 1);

        // Moving again: drawn in layers until it rests at its new inputs.
        ConnectGlassInputs pressed = in;
        pressed.press = 0.5;
        atRest.paint(painter, pressed);
        EXPECT_EQ(painter.restImages(), 1);
        atRest.paint(painter, pressed);
        EXPECT_EQ(painter.restImages(), 2);
    }
}

// A stopped circle is first painted without the images only an active circle shows; they are
// drawn when prepared or when a press or connection first needs them, and look the same either
// way.
TEST(ConnectCirclePaintTest, TheActiveImagesArePreparedOrDrawnWhenFirstNeeded) {
    ConnectGlassInputs pressed = stopped();
    pressed.press = 0.6;
    pressed.pointer = CirclePoint{60, 70};

    ConnectCirclePainter prepared;
    EXPECT_TRUE(prepared.activePrepared());  // nothing painted, nothing to prepare
    EXPECT_FALSE(prepared.prepareActive());
    Canvas before;
    before.paint(prepared, stopped());
    EXPECT_FALSE(prepared.activePrepared());
    EXPECT_TRUE(prepared.prepareActive());
    EXPECT_TRUE(prepared.activePrepared());
    EXPECT_FALSE(prepared.prepareActive());
    Canvas after;
    after.paint(prepared, stopped());
    EXPECT_EQ(largestDelta(before, after), 0);

    ConnectCirclePainter onDemand;
    Canvas pressedOnDemand;
    pressedOnDemand.paint(onDemand, stopped());
    pressedOnDemand.paint(onDemand, pressed);
    EXPECT_TRUE(onDemand.activePrepared());
    Canvas pressedPrepared;
    pressedPrepared.paint(prepared, pressed);
    EXPECT_EQ(largestDelta(pressedOnDemand, pressedPrepared), 0);

    // Connected from the first frame: drawn with it.
    ConnectCirclePainter running;
    Canvas connectedCanvas;
    connectedCanvas.paint(running, connected());
    EXPECT_TRUE(running.activePrepared());
}

TEST(ConnectCirclePaintTest, TheGlowLiesAroundTheDiscAndIsStrongerWhenConnected) {
    Canvas canvas;
    ConnectCirclePainter painter;
    ConnectGlassInputs idle = connected();
    idle.running = false;
    idle.iris = 0;
    idle.aura = 0;
    canvas.paint(painter, idle);
    // Just above the disc, beside it, and far away in the square's corner area.
    const unsigned idleAbove = canvas.pixel(kSide / 2, -6);
    const unsigned idleSide = canvas.pixel(-6, kSide / 2);
    canvas.paint(painter, connected());
    const unsigned above = canvas.pixel(kSide / 2, -6);
    const unsigned side = canvas.pixel(-6, kSide / 2);
    const auto alpha = [](unsigned p) { return p >> 24; };
    const auto green = [](unsigned p) { return (p >> 8) & 0xFF; };
    const auto red = [](unsigned p) { return (p >> 16) & 0xFF; };
    EXPECT_GT(alpha(idleAbove), 0u);
    EXPECT_GT(alpha(above), alpha(idleAbove));
    EXPECT_GT(alpha(side), alpha(idleSide));
    // Tinted by the primary colour, not only the dark shadow.
    EXPECT_GT(green(above), red(above));
    EXPECT_EQ(alpha(canvas.pixel(-kReach + 1, -kReach + 1)), 0u);
    // Inside, the disc is opaque enough to read as glass over any page.
    EXPECT_GT(alpha(canvas.pixel(kSide / 2, kSide / 2)), 140u);
}

}  // namespace
}  // namespace vostrel::pages
