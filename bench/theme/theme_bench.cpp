// A full dynamic colour scheme from a seed, beside one Pango layout of a 20-character label in
// the same run. Target: the scheme within 1x of the layout.

#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/bench_summary.h"
#include "platform/color/dynamic_scheme.h"

namespace vostrel {
namespace {

// A different seed every iteration, so no cache carries over from one scheme to the next.
color::Argb seedAt(std::size_t i) {
    return 0xFF000000u | static_cast<color::Argb>((i * 2654435761u) & 0xFFFFFFu);
}

struct NamedVariant {
    const char* name;
    color::Variant variant;
};

// fidelity is the application's default variant; every scheme is dark, as the application's.
constexpr NamedVariant kVariants[] = {
    {"fidelity", color::Variant::fidelity},     {"tonalSpot", color::Variant::tonalSpot},
    {"monochrome", color::Variant::monochrome}, {"neutral", color::Variant::neutral},
    {"vibrant", color::Variant::vibrant},       {"expressive", color::Variant::expressive},
    {"content", color::Variant::content},       {"rainbow", color::Variant::rainbow},
    {"fruitSalad", color::Variant::fruitSalad}};

void schemeFromSeed(benchmark::State& state, color::Variant variant) {
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(color::schemeFromSeed(seedAt(i++), variant, true));
}

// The solver keeps a few tables per thread (cross-sections of the gamut by luminance, maximum
// chroma by hue). The first scheme on a new thread starts without them: its mean time over 40
// seeds, for the record.
double coldSchemeMicroseconds(color::Variant variant) {
    constexpr std::size_t kSeeds = 40;
    double total = 0;
    for (std::size_t seed = 1; seed <= kSeeds; ++seed) {
        std::thread([&] {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(color::schemeFromSeed(seedAt(seed), variant, true));
            const std::chrono::duration<double, std::micro> took =
                std::chrono::steady_clock::now() - start;
            total += took.count();
        }).join();
    }
    return total / kSeeds;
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

BENCHMARK(BM_PangoLayout20Chars)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vostrel

int main(int argc, char** argv) {
    using vostrel::kVariants;
    for (const auto& [name, variant] : kVariants) {
        benchmark::RegisterBenchmark((std::string("BM_SchemeFromSeed/") + name).c_str(),
                                     vostrel::schemeFromSeed, variant)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    vostrel::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (const auto& [name, variant] : kVariants) {
        const std::string what = std::string("scheme from seed (") + name + ") vs layout";
        const std::string benchmarkName = std::string("BM_SchemeFromSeed/") + name;
        vostrel::bench::printRatio(reporter.times(), what.c_str(), benchmarkName.c_str(),
                                   "BM_PangoLayout20Chars", 1.0);
    }
    for (const auto& [name, variant] : kVariants)
        std::printf("first scheme on a new thread (%s): %.3f ms\n", name,
                    vostrel::coldSchemeMicroseconds(variant) / 1000.0);
    return 0;
}
