// A toast's enter animation in a 450 x 720 window: every frame of the 400 ms switcher (60 per
// second) drawn the way GTK draws the window (the page below, the toast layer through its
// transform), timed one frame at a time, its layout included. Target: every frame under 2 ms (the
// frame budget at 60 fps is 16.7 ms). The first run draws with cold caches (the glass image is made
// once per size); it is reported on its own.
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <time.h>

#include "app/manager/gtk/message_manager.h"
#include "platform/animation/ticker.h"
#include "platform/async/test_loop.h"

namespace {

using namespace vostrel;
using Steady = std::chrono::steady_clock;

constexpr int kWidth = 450;
constexpr int kHeight = 720;

class Page : public Gtk::DrawingArea {
  protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        cr->set_source_rgb(0.05, 0.05, 0.07);
        cr->paint();
        return true;
    }
};

// This thread's CPU time in milliseconds: unlike the wall time, not stretched when a busy machine
// takes the core away mid-frame.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

void settle() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    gtk_init(nullptr, nullptr);
    Gtk::Main::init_gtkmm_internals();
    async::TestLoop loop;
    animation::FakeTickerProvider tickers;
    Gtk::OffscreenWindow window;
    Gtk::Overlay overlay;
    Page page;
    page.set_size_request(kWidth, kHeight);
    overlay.add(page);
    window.add(overlay);
    MessageManager::Options options;
    int ids = 0;
    options.newId = [&ids] { return "toast-" + std::to_string(++ids); };
    options.tickers = &tickers;
    MessageManager messages(overlay, std::move(options));
    window.show_all();
    settle();

    auto image = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, kWidth, kHeight);
    auto cr = Cairo::Context::create(image);
    std::vector<double> firstRun;
    std::vector<double> warm;
    std::vector<double> warmCpu;
    // The slowest time of each frame of the animation over the later runs.
    std::vector<double> worstByFrame(400 * 60 / 1000 + 1, 0.0);
    const int frames = 400 * 60 / 1000 + 1;
    for (int run = 0; run < runs; ++run) {
        messages.message("Copied to the clipboard");
        settle();
        for (int frame = 0; frame < frames; ++frame) {
            tickers.advance(std::chrono::microseconds(16667));
            settle();
            const double cpuStart = threadCpuMs();
            const auto start = Steady::now();
            // A frame lays out what changed (the new toast) and paints.
            gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
            gtk_widget_draw(GTK_WIDGET(overlay.gobj()), cr->cobj());
            image->flush();
            const double ms =
                std::chrono::duration<double, std::milli>(Steady::now() - start).count();
            const double cpu = threadCpuMs() - cpuStart;
            (run == 0 ? firstRun : warm).push_back(ms);
            if (run > 0) {
                warmCpu.push_back(cpu);
            }
            if (run > 0) {
                worstByFrame[frame] = std::max(worstByFrame[frame], ms);
            }
        }
        // The next notice comes after this one's second.
        loop.advance(std::chrono::seconds(1));
        settle();
    }
    auto report = [](const char* name, std::vector<double> times) {
        if (times.empty()) {
            return;
        }
        std::sort(times.begin(), times.end());
        double sum = 0;
        for (double t : times) {
            sum += t;
        }
        std::printf("%-28s frames %4zu  mean %.3f ms  p50 %.3f ms  p99 %.3f ms  max %.3f ms\n",
                    name, times.size(), sum / times.size(), times[times.size() / 2],
                    times[std::min(times.size() - 1, times.size() * 99 / 100)], times.back());
    };
    report("toast enter, first run", firstRun);
    report("toast enter, later runs", warm);
    report("  the same, thread CPU time", warmCpu);
    std::printf("slowest per frame (later runs), ms:");
    for (double ms : worstByFrame) {
        std::printf(" %.2f", ms);
    }
    std::printf("\n");
    const double worst = warm.empty() ? 0 : *std::max_element(warm.begin(), warm.end());
    const double worstCpu = warmCpu.empty() ? 0 : *std::max_element(warmCpu.begin(), warmCpu.end());
    std::printf("target: every frame under 2 ms: wall %s, CPU %s\n",
                worst < 2.0 ? "met" : "NOT met", worstCpu < 2.0 ? "met" : "NOT met");
    return 0;
}
