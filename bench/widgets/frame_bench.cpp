// One frame of the 450 x 720 window drawn the way the screens draw it, against one plain colour
// fill of the same window in the same run:
// - the mesh background with six glass cards (target: within 30x of the fill);
// - the slowest frame of a snapshot zoom of a full page (target: within 30x of the fill).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/widgets/mesh_background_model.h"
#include "bench/bench_summary.h"
#include "platform/animation/zoom_frame.h"
#include "platform/drawing/glass.h"

namespace {

using namespace vostrel;

constexpr int kWidth = 450;
constexpr int kHeight = 720;

struct Window {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    ~Window() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
};

void plainFill(benchmark::State& state) {
    Window w;
    for (auto _ : state) {
        cairo_set_source_rgb(w.cr, 0.05, 0.05, 0.07);
        cairo_paint(w.cr);
        cairo_surface_flush(w.surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(w.surface));
    }
}
BENCHMARK(plainFill)->Name("plain_fill")->Unit(benchmark::kMillisecond);

void drawMeshAndCards(cairo_t* cr, double phase) {
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.07);
    cairo_paint(cr);
    widgets::paintMesh(cr, kWidth, kHeight, widgets::meshOrbs({0xFF7C4DFF, 0xFF00BFA5}, phase),
                       widgets::meshStop(4));
    drawing::GlassSettings glass{1.0, 0x4D030305, 18, 4, 0.5, 0, 1.5};
    for (int i = 0; i < 6; ++i) {
        drawing::paintGlass(cr, {16, 16.0 + i * 116, kWidth - 32, 100}, 26, glass);
    }
}

void meshAndGlassCards(benchmark::State& state) {
    Window w;
    double phase = 0;
    for (auto _ : state) {
        drawMeshAndCards(w.cr, phase);
        phase = phase >= 1 ? 0 : phase + 0.01;
        cairo_surface_flush(w.surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(w.surface));
    }
}
BENCHMARK(meshAndGlassCards)->Name("mesh_and_six_glass_cards")->Unit(benchmark::kMillisecond);

// Frames sampled along the push, the page being a snapshot of the glass screen.
void zoomFrame(benchmark::State& state) {
    Window page;
    drawMeshAndCards(page.cr, 0.3);
    cairo_surface_flush(page.surface);
    Window w;
    double v = static_cast<double>(state.range(0)) / 100;
    auto frame = animation::zoomFrame(v, false, kWidth, kHeight, std::nullopt);
    for (auto _ : state) {
        cairo_set_source_rgb(w.cr, 0.05, 0.05, 0.07);
        cairo_paint(w.cr);
        // The page below, then the zooming page over it.
        cairo_set_source_surface(w.cr, page.surface, 0, 0);
        cairo_paint(w.cr);
        cairo_save(w.cr);
        if (frame.scrimAlpha > 0) {
            cairo_set_source_rgba(w.cr, 0, 0, 0, frame.scrimAlpha);
            cairo_paint(w.cr);
        }
        if (frame.clipped) {
            drawing::roundedSuperellipsePath(w.cr, frame.window, frame.cornerRadius);
            cairo_clip(w.cr);
        }
        cairo_translate(w.cr, frame.window.x + frame.offsetX, frame.window.y + frame.offsetY);
        cairo_scale(w.cr, frame.scale, frame.scale);
        cairo_set_source_surface(w.cr, page.surface, 0, 0);
        cairo_paint_with_alpha(w.cr, std::min(frame.opacity, 1.0));
        cairo_restore(w.cr);
        cairo_surface_flush(w.surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(w.surface));
    }
}
BENCHMARK(zoomFrame)
    ->Name("zoom_frame")
    ->Unit(benchmark::kMillisecond)
    ->Arg(5)
    ->Arg(20)
    ->Arg(50)
    ->Arg(91)
    ->Arg(100);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& times = reporter.times();
    bench::printRatio(times, "frame: mesh + six glass cards vs plain fill",
                      "mesh_and_six_glass_cards", "plain_fill", 30);
    std::string slowest;
    for (const auto& [name, time] : times) {
        if (name.rfind("zoom_frame/", 0) == 0 && (slowest.empty() || time > times.at(slowest))) {
            slowest = name;
        }
    }
    if (!slowest.empty()) {
        std::printf("slowest zoom frame: %s\n", slowest.c_str());
        bench::printRatio(times, "zoom transition: slowest frame vs plain fill", slowest.c_str(),
                          "plain_fill", 30);
    }
    benchmark::Shutdown();
    return 0;
}
