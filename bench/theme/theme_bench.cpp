// A full dynamic colour scheme from a seed, beside one Pango layout of a 20-character label in
// the same run. Target: the scheme within 1x of the layout.

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/bench_summary.h"
#include "platform/color/dynamic_scheme.h"

namespace vostrel {
namespace {

// A different seed every iteration, so no cache carries over from one scheme to the next.
color::Argb seedAt(std::size_t i) {
    return 0xFF000000u | static_cast<color::Argb>((i * 2654435761u) & 0xFFFFFFu);
}

// The default variant, dark, as the application generates it.
void BM_SchemeFromSeed_Fidelity(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            color::schemeFromSeed(seedAt(i++), color::Variant::fidelity, true));
    }
}

void BM_SchemeFromSeed_TonalSpot(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            color::schemeFromSeed(seedAt(i++), color::Variant::tonalSpot, true));
    }
}

void BM_PangoLayout20Chars(benchmark::State& state) {
    PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    PangoFontDescription* font = pango_font_description_from_string("Inter 14px");
    int i = 0;
    for (auto _ : state) {
        // A new label text each time, as a label that changes would lay out.
        char text[32];
        std::snprintf(text, sizeof text, "Subscription %07d", i++ % 10000000);
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_text(layout, text, 20);
        int width = 0, height = 0;
        pango_layout_get_pixel_size(layout, &width, &height);
        benchmark::DoNotOptimize(width);
        g_object_unref(layout);
    }
    pango_font_description_free(font);
    g_object_unref(context);
}

BENCHMARK(BM_SchemeFromSeed_Fidelity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchemeFromSeed_TonalSpot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PangoLayout20Chars)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vostrel

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    vostrel::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    vostrel::bench::printRatio(reporter.times(), "scheme from seed (fidelity) vs layout",
                               "BM_SchemeFromSeed_Fidelity", "BM_PangoLayout20Chars", 1.0);
    vostrel::bench::printRatio(reporter.times(), "scheme from seed (tonalSpot) vs layout",
                               "BM_SchemeFromSeed_TonalSpot", "BM_PangoLayout20Chars", 1.0);
    return 0;
}
