// The mesh background's idle cost: a 450 x 720 window showing it, CPU time of the process over
// 10 s while visible (target: at most 5 % of one core), then over 10 s while the window is
// hidden (target: 0, no timer runs). Needs a display. Prints both beside their targets.
#include <gtkmm.h>

#include <chrono>
#include <cstdio>

#include "app/widgets/gtk/mesh_background.h"
#include "bench/process_cpu.h"

using vostrel::bench::cpuSecondsOver;
using vostrel::bench::runLoopFor;

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    auto app = Gtk::Application::create("app.vostrel.bench.mesh");
    app->register_application();
    Gtk::Window window;
    window.set_default_size(450, 720);
    vostrel::widgets::MeshBackground mesh;
    window.add(mesh);
    window.show_all();
    runLoopFor(std::chrono::seconds(1));  // settle: first frames, fonts, style
    double visible = cpuSecondsOver(std::chrono::seconds(seconds));
    bool ticking = mesh.isAnimating();
    window.hide();
    runLoopFor(std::chrono::seconds(1));
    double hidden = cpuSecondsOver(std::chrono::seconds(seconds));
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
