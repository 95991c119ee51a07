// The dashboard's charts redrawn once per traffic tick, each against its budget of 0.5 ms:
// - the network-speed card's line chart: 30 speed samples, a new sample each tick (the oldest
//   dropped), drawn with its fill on a 418 x 100 canvas, the card's chart area in the 450 px
//   window;
// - the traffic card's donut: upload against download totals growing each tick, blended on the
//   log scale as the 300 ms blend draws it mid-way, on a 160 x 160 canvas.
// Each frame clears the canvas first, as a widget's frame does.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "app/widgets/chart_paint.h"
#include "bench/bench_summary.h"

namespace {

using namespace vostrel;

struct Canvas {
    Canvas(int width, int height)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
          cr(cairo_create(surface)) {}
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    void clear() {
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    cairo_surface_t* surface;
    cairo_t* cr;
};

double speedAt(long tick) {
    return 40000 + 30000 * std::sin(tick * 0.37) + 9000 * std::sin(tick * 1.7);
}

void lineChartTick(benchmark::State& state) {
    Canvas canvas(418, 100);
    std::vector<widgets::Point> points;
    long tick = 0;
    for (; tick < 30; ++tick) {
        points.push_back({static_cast<double>(tick), speedAt(tick)});
    }
    for (auto _ : state) {
        // A new sample: the history shifts by one, as the speed card's list does.
        std::vector<widgets::Point> next(points.begin() + 1, points.end());
        next.push_back({static_cast<double>(tick), speedAt(tick)});
        ++tick;
        // The dashboard blends over no time: the painter shows the new points at progress 1.
        const widgets::LineChartPainter painter{points, next, 1, 0xFF4CAF50, true};
        canvas.clear();
        painter.paint(canvas.cr, 418, 100);
        cairo_surface_flush(canvas.surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(canvas.surface));
        points = std::move(next);
    }
}
BENCHMARK(lineChartTick)->Name("line_chart_30_points_tick")->Unit(benchmark::kMillisecond);

void donutChartTick(benchmark::State& state) {
    Canvas canvas(160, 160);
    double up = 3.0e6;
    double down = 2.0e9;
    for (auto _ : state) {
        const std::vector<widgets::DonutChartData> old{{up, 0xFF4CAF50}, {down, 0xFF2196F3}};
        up += 40000;
        down += 900000;
        const std::vector<widgets::DonutChartData> data{{up, 0xFF4CAF50}, {down, 0xFF2196F3}};
        const widgets::DonutChartPainter painter(old, data, 0.5);
        canvas.clear();
        painter.paint(canvas.cr, 160, 160, 10);
        cairo_surface_flush(canvas.surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(canvas.surface));
    }
}
BENCHMARK(donutChartTick)->Name("donut_chart_tick")->Unit(benchmark::kMillisecond);

void printBudget(const std::map<std::string, double>& times, const char* what, const char* name,
                 double budgetMs) {
    auto it = times.find(name);
    if (it == times.end()) {
        return;
    }
    std::printf("%-40s %9.4f ms   (target: under %g ms) %s\n", what, it->second, budgetMs,
                it->second < budgetMs ? "ok" : "OVER TARGET");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& times = reporter.times();
    printBudget(times, "line chart, 30 points, per tick", "line_chart_30_points_tick", 0.5);
    printBudget(times, "donut chart, per tick", "donut_chart_tick", 0.5);
    benchmark::Shutdown();
    return 0;
}
