// One frame of the 450 x 720 window drawn the way the screens draw it, against one plain colour
// fill of the same window in the same run:
// - the mesh background with six glass cards (target: within 30x of the fill), frames at 60 per
//   second with the orbs moving on their 80 ms tick, drawn through the same caches the widgets
//   use; the frame of a tick (the mesh image repainted) is shown beside it;
// - the slowest frame of a snapshot zoom of a full page (target: within 30x of the fill).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/widgets/mesh_background_model.h"
#include "app/widgets/zoom_paint.h"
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

constexpr widgets::MeshColors kOrbColors{0xFF7C4DFF, 0xFF00BFA5};
// The page colour the screens lie on, which the mesh is given as they give it.
constexpr drawing::Argb kPageColor = 0xFF0D0D12;

// The window as the screens draw it: page colour, mesh background, six glass cards.
void drawMeshAndCards(cairo_t* cr, widgets::MeshImage& mesh, double phase) {
    drawing::setSource(cr, kPageColor);
    cairo_paint(cr);
    mesh.paint(cr, kWidth, kHeight, widgets::meshOrbs(kOrbColors, phase), widgets::meshStop(4),
               kPageColor);
    drawing::GlassSettings glass{1.0, 0x4D030305, 18, 4, 0.5, 0, 1.5};
    for (int i = 0; i < 6; ++i) {
        drawing::paintGlass(cr, {16, 16.0 + i * 116, kWidth - 32, 100}, 26, glass);
    }
}

// The phase the mesh shows in frame `frame` of a 60 fps run: the one its last 80 ms tick set.
double phaseAtFrame(long frame) {
    auto now = std::chrono::microseconds(frame * 16667);
    auto tick = now - now % std::chrono::microseconds(widgets::kMeshTickInterval);
    return widgets::meshPhase(
        async::WallTime(std::chrono::duration_cast<async::WallTime::duration>(tick)));
}

void meshAndGlassCards(benchmark::State& state) {
    Window w;
    widgets::MeshImage mesh;
    long frame = 0;
    for (auto _ : state) {
        drawMeshAndCards(w.cr, mesh, phaseAtFrame(frame++));
        cairo_surface_flush(w.surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(w.surface));
    }
}
BENCHMARK(meshAndGlassCards)->Name("mesh_and_six_glass_cards")->Unit(benchmark::kMillisecond);

// Every frame a new tick: the mesh image is repainted each time.
void meshTickFrame(benchmark::State& state) {
    Window w;
    widgets::MeshImage mesh;
    long tick = 0;
    for (auto _ : state) {
        drawMeshAndCards(w.cr, mesh, static_cast<double>(tick++ % 175) / 175);
        cairo_surface_flush(w.surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(w.surface));
    }
}
BENCHMARK(meshTickFrame)->Name("mesh_tick_frame")->Unit(benchmark::kMillisecond);

// Frames sampled along the push: the window's background, the page below (a bitmap of the glass
// screen, as it stands still under the motion), then the zooming page (a snapshot of the same
// screen) over it, as PageZoomTransition paints it.
void zoomFrame(benchmark::State& state) {
    Window page;
    widgets::MeshImage pageMesh;
    drawMeshAndCards(page.cr, pageMesh, 0.3);
    cairo_surface_flush(page.surface);
    widgets::markOpaqueSnapshot(page.surface);  // as the transition's snapshot is
    Window w;
    double v = static_cast<double>(state.range(0)) / 100;
    auto frame = animation::zoomFrame(v, false, kWidth, kHeight, std::nullopt);
    for (auto _ : state) {
        cairo_set_source_rgb(w.cr, 0.05, 0.05, 0.07);
        cairo_paint(w.cr);
        cairo_set_source_surface(w.cr, page.surface, 0, 0);
        cairo_paint(w.cr);
        widgets::paintZoomFrame(w.cr, page.surface, frame, kWidth, kHeight);
        cairo_surface_flush(w.surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(w.surface));
    }
}
BENCHMARK(zoomFrame)
    ->Name("zoom_frame")
    ->Unit(benchmark::kMillisecond)
    ->Arg(5)
    ->Arg(12)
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
    bench::printRatio(times, "  (frame of a mesh tick, for reference)", "mesh_tick_frame",
                      "plain_fill", 30);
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
