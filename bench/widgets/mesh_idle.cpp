// The mesh background's idle cost: a 450 x 720 window showing it, CPU time of the process over
// 10 s while visible (target: at most 5 % of one core), then over 10 s while the window is
// hidden (target: 0, no timer runs). Needs a display. Prints both beside their targets.
#include <gtkmm.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "app/widgets/gtk/mesh_background.h"

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double runFor(std::chrono::seconds span) {
    double before = cpuSeconds();
    auto loop = Glib::MainLoop::create();
    Glib::signal_timeout().connect_once([&] { loop->quit(); },
                                        static_cast<unsigned>(span.count() * 1000));
    loop->run();
    return cpuSeconds() - before;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    auto app = Gtk::Application::create("app.vostrel.bench.mesh");
    app->register_application();
    Gtk::Window window;
    window.set_default_size(450, 720);
    vostrel::widgets::MeshBackground mesh;
    window.add(mesh);
    window.show_all();
    runFor(std::chrono::seconds(1));  // settle: first frames, fonts, style
    double visible = runFor(std::chrono::seconds(seconds));
    bool ticking = mesh.isAnimating();
    window.hide();
    runFor(std::chrono::seconds(1));
    double hidden = runFor(std::chrono::seconds(seconds));
    double visibleShare = visible / seconds * 100;
    std::printf(
        "%-52s %6.2f %% of a core (%.3f s over %d s, timer %s)  (target: at most 5 %%) %s\n",
        "mesh background idle CPU while visible", visibleShare, visible, seconds,
        ticking ? "running" : "STOPPED", visibleShare <= 5 ? "ok" : "OVER TARGET");
    std::printf("%-52s %6.2f %% of a core (%.3f s over %d s, timer %s)  (target: 0) %s\n",
                "mesh background idle CPU while hidden", hidden / seconds * 100, hidden, seconds,
                mesh.isAnimating() ? "RUNNING" : "stopped",
                !mesh.isAnimating() && hidden < 0.01 ? "ok" : "OVER TARGET");
    return 0;
}
