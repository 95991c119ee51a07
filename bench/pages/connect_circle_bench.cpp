// One frame of the 156 px connect circle as the view draws it, beside a plain fill of the same
// square: while connecting (the aura moves every frame, so the glass painter paints anew), and
// connected at rest (the painter's last frame is reused). Budget: the whole frame has 16.7 ms;
// the circle's frame should stay well under 2 ms.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "app/pages/home/connect_circle_model.h"
#include "app/pages/home/connect_circle_paint.h"
#include "bench/bench_summary.h"

namespace {

using namespace vostrel;

constexpr double kSize = 156;
constexpr int kSide = static_cast<int>(kSize + 2 * pages::ConnectCirclePainter::kShadowReach);
constexpr pages::Argb kPrimary = 0xFF15803D;

struct Square {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
    cairo_t* cr = cairo_create(surface);
    ~Square() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
};

pages::ConnectGlassInputs inputsAt(double aura, bool connecting) {
    ThemeProps props;
    const pages::GlowColors glow = pages::glowColors(props, kPrimary);
    pages::ConnectGlassInputs in;
    in.running = !connecting;
    in.connecting = connecting;
    in.primary = kPrimary;
    in.glowA = glow.a;
    in.glowB = glow.b;
    in.aura = aura;
    in.iris = 1;
    return in;
}

// The frame as ConnectCircle::on_draw makes it: page colour, circle, glyph.
void frame(Square& s, pages::ConnectCirclePainter& circle, pages::StartGlyphPainter& glyph,
           const pages::ConnectGlassInputs& in, pages::Argb glyphColor) {
    cairo_set_source_rgb(s.cr, 0.05, 0.05, 0.07);
    cairo_paint(s.cr);
    cairo_save(s.cr);
    cairo_translate(s.cr, pages::ConnectCirclePainter::kShadowReach,
                    pages::ConnectCirclePainter::kShadowReach);
    circle.paint(s.cr, kSize, in);
    pages::StartGlyphInputs g;
    g.color = glyphColor;
    g.primary = kPrimary;
    g.rim = in.running;
    glyph.paint(s.cr, kSize / 2, kSize / 2, 0.4 * kSize, g);
    cairo_restore(s.cr);
    cairo_surface_flush(s.surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s.surface));
}

void plainFill(benchmark::State& state) {
    Square s;
    for (auto _ : state) {
        cairo_set_source_rgb(s.cr, 0.05, 0.05, 0.07);
        cairo_paint(s.cr);
        cairo_surface_flush(s.surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(s.surface));
    }
}
BENCHMARK(plainFill)->Name("plain_fill_284")->Unit(benchmark::kMillisecond);

void connectingFrame(benchmark::State& state) {
    Square s;
    pages::ConnectCirclePainter circle;
    pages::StartGlyphPainter glyph;
    const pages::Argb dim =
        drawing::withAlpha255(pages::lerpColor(0xFF15151D, kPrimary, 0.28), 153);
    long n = 0;
    for (auto _ : state) {
        // 60 frames per second through a 2600 ms cycle.
        const double aura = static_cast<double>(n++ % 156) / 156;
        frame(s, circle, glyph, inputsAt(aura, true), dim);
    }
}
BENCHMARK(connectingFrame)->Name("circle_connecting_156")->Unit(benchmark::kMillisecond);

void restingFrame(benchmark::State& state) {
    Square s;
    pages::ConnectCirclePainter circle;
    pages::StartGlyphPainter glyph;
    for (auto _ : state) {
        frame(s, circle, glyph, inputsAt(1, false), kPrimary);
    }
}
BENCHMARK(restingFrame)->Name("circle_connected_at_rest_156")->Unit(benchmark::kMillisecond);

// Pressing the stopped circle: the press value moves every frame, so the quiet rim's colours
// and the touch light are painted anew.
void pressingFrame(benchmark::State& state) {
    Square s;
    pages::ConnectCirclePainter circle;
    pages::StartGlyphPainter glyph;
    long n = 0;
    for (auto _ : state) {
        pages::ConnectGlassInputs in = inputsAt(0, false);
        in.running = false;
        in.iris = 0;
        in.press = static_cast<double>(n++ % 11) / 10;
        in.pointer = pages::CirclePoint{60, 70};
        frame(s, circle, glyph, in, kPrimary);
    }
}
BENCHMARK(pressingFrame)->Name("circle_pressing_stopped_156")->Unit(benchmark::kMillisecond);

// The first frame of a new circle: every fixed image is drawn.
void firstFrame(benchmark::State& state) {
    Square s;
    for (auto _ : state) {
        pages::ConnectCirclePainter circle;
        pages::StartGlyphPainter glyph;
        frame(s, circle, glyph, inputsAt(0.3, true), kPrimary);
    }
}
BENCHMARK(firstFrame)->Name("circle_first_frame_156")->Unit(benchmark::kMillisecond);

// The first frame of a new circle at rest, stopped, as a start draws it: the images only an
// active circle shows are drawn later (when idle, or when first needed).
void firstFrameAtRest(benchmark::State& state) {
    Square s;
    for (auto _ : state) {
        pages::ConnectCirclePainter circle;
        pages::StartGlyphPainter glyph;
        pages::ConnectGlassInputs in = inputsAt(0, false);
        in.running = false;
        in.iris = 0;
        frame(s, circle, glyph, in, kPrimary);
    }
}
BENCHMARK(firstFrameAtRest)->Name("circle_first_frame_stopped_156")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& times = reporter.times();
    const auto found = times.find("circle_connecting_156");
    if (found != times.end()) {
        const double ms = found->second;  // in the benchmark's unit, milliseconds
        std::printf(
            "connect circle frame while connecting at 156 px: %.3f ms (budget 2 ms of the "
            "16.7 ms frame) %s\n",
            ms, ms < 2 ? "ok" : "OVER BUDGET");
    }
    const auto rest = times.find("circle_connected_at_rest_156");
    if (rest != times.end()) {
        std::printf(
            "connect circle frame connected at rest: %.3f ms (nothing is drawn at rest "
            "unless something else repaints the area)\n",
            rest->second);
    }
    benchmark::Shutdown();
    return 0;
}
