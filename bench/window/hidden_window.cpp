// CPU of the client's window while visible and idle, then hidden with the render pause in force:
// a 450 x 720 window with the mesh background, a spinner on a frame ticker and the engine's frame
// dispatcher (which the application keeps asking for frames). The process's CPU time is taken
// over 10 s while visible and over 10 s once the pause is in force; the 5.5 s between the hide
// and the pause are shown too. Target: hidden and paused, at most 1 % of
// one core. Needs a display; prints the figures beside the target.
#include <gtk/gtk.h>
#include <gtkmm/main.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/common/gtk/engine_frame_source.h"
#include "app/common/gtk/window.h"
#include "app/common/render.h"
#include "app/widgets/gtk/mesh_background.h"
#include "bench/process_cpu.h"
#include "platform/animation/frame_ticker.h"
#include "platform/engine/frame_dispatcher.h"

using vostrel::bench::cpuSecondsOver;
using vostrel::bench::processCpuSeconds;
using vostrel::bench::runLoopFor;

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    Gtk::Main::init_gtkmm_internals();

    GtkWidget* gtkWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* overlay = gtk_overlay_new();
    auto* mesh = Gtk::manage(new vostrel::widgets::MeshBackground());
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(mesh->gobj()));
    GtkWidget* spinner = gtk_drawing_area_new();
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), spinner);
    gtk_container_add(GTK_CONTAINER(gtkWindow), overlay);

    // The application's scheduler: a frame is asked for after every frame, as while an animation
    // or a busy page runs.
    vostrel::engine::FrameDispatcher dispatcher(overlay);
    long frames = 0;
    dispatcher.setCallbacks({[](std::chrono::microseconds) {},
                             [&] {
                                 ++frames;
                                 dispatcher.requestFrame();
                             }});
    vostrel::animation::FrameTickerProvider tickers(spinner);
    auto spin = tickers.createTicker(
        [spinner](vostrel::animation::Elapsed) { gtk_widget_queue_draw(spinner); });

    vostrel::EngineFrameSource frameSource(overlay, dispatcher);
    vostrel::Throttler throttler;
    vostrel::Render render(throttler, {});
    render.setFrameSource(&frameSource);
    vostrel::Window window(GTK_WINDOW(gtkWindow),
                           {[] { return vostrel::async::Future<bool>::ready(true); }, [](int) {},
                            [&render] { render.resume(); }, [&render] { render.pause(); }});
    gtk_window_set_default_size(GTK_WINDOW(gtkWindow), vostrel::Window::kWidth,
                                vostrel::Window::kHeight);
    gtk_widget_show_all(gtkWindow);
    spin->start();
    dispatcher.requestFrame();

    runLoopFor(std::chrono::seconds(1));  // settle: first frames, fonts, style
    const long framesBefore = frames;
    const double visible = cpuSecondsOver(std::chrono::seconds(seconds));
    const long visibleFrames = frames - framesBefore;

    (void)window.hide();
    // The pause takes effect 5 s after the hide; until then frames go on.
    const long framesPending = frames;
    const double pendingBefore = processCpuSeconds();
    runLoopFor(vostrel::Render::kPauseDelay + std::chrono::milliseconds(500));
    const double pending = processCpuSeconds() - pendingBefore;
    const long pendingFrames = frames - framesPending;
    const bool paused = render.isPaused();
    const long framesHidden = frames;
    const double hidden = cpuSecondsOver(std::chrono::seconds(seconds));
    const long hiddenFrames = frames - framesHidden;

    const double visibleShare = visible / seconds * 100;
    const double hiddenShare = hidden / seconds * 100;
    std::printf("%-44s %6.2f %% of a core (%.3f s over %d s, %ld frames)  (no target)\n",
                "window visible and idle", visibleShare, visible, seconds, visibleFrames);
    std::printf("%-44s %6.2f %% of a core (%.3f s over 5.5 s, %ld frames)  (no target)\n",
                "window hidden, pause pending", pending / 5.5 * 100, pending, pendingFrames);
    std::printf(
        "%-44s %6.2f %% of a core (%.3f s over %d s, %ld frames, %s)  (target: at most "
        "1 %%) %s\n",
        "window hidden, render paused", hiddenShare, hidden, seconds, hiddenFrames,
        paused ? "paused" : "NOT PAUSED", paused && hiddenShare <= 1 ? "ok" : "OVER TARGET");
    render.setFrameSource(nullptr);
    gtk_widget_destroy(gtkWindow);
    return 0;
}
