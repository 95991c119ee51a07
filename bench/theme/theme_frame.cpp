// The frame after a theme change on a window of 200 standard widgets, beside the frame before
// it. "Frame before": a redraw of the whole window, from the request to the end of its paint.
// "Frame after": from the theme change (the style sheet regenerated and loaded) to the end of
// the next paint. Medians over alternating rounds. Target: the frame after within 2x.

#include <gdkmm/screen.h>
#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/switch.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/theme/gtk/font_set.h"
#include "app/theme/gtk/style_sheet_installer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Set by the after-paint handler and polled in waitForPaint. Handler and loop run on the same
// thread, so a plain bool is enough.
bool painted = false;

// Runs the main loop until the window's frame clock reports the end of a paint. The window must
// already be shown, since an unrealized widget has no frame clock, and a frame must be pending or
// the loop keeps waiting.
void waitForPaint(Gtk::Window& window) {
    painted = false;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    const gulong handler =
        g_signal_connect(clock, "after-paint",
                         G_CALLBACK(+[](GdkFrameClock*, gpointer) { painted = true; }), nullptr);
    // TRUE lets each iteration sleep until an event arrives, so the wait doesn't spin.
    while (!painted)
        g_main_context_iteration(nullptr, TRUE);
    // Without this, every call would leave one more handler on the clock.
    g_signal_handler_disconnect(clock, handler);
}

// Takes a copy, so sorting leaves the caller's samples in order. The list must not be empty; with
// 21 values it picks index 10, the exact middle.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Must come first: it opens the display and removes GTK's own options before argv[1] is read.
    Gtk::Main kit(argc, argv);
    const std::string source = argc > 1 ? argv[1] : ".";
    vostrel::theme::registerApplicationFonts(source + "/assets/fonts/fonts.conf");
    vostrel::theme::StyleSheetInstaller themes(Gdk::Screen::get_default(),
                                               source + "/assets/icons");
    vostrel::ThemeProps green;
    vostrel::ThemeProps blue;
    blue.primaryColor = 0xFF38BDF8;
    themes.update(green, vostrel::theme::kFallbackAccentColor);

    Gtk::Window window;
    window.set_default_size(450, 720);
    Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 2);
    std::vector<std::unique_ptr<Gtk::Widget>> widgets;
    // 50 rows of four controls make the 200 widgets; the row boxes are not counted.
    for (int i = 0; i < 50; ++i) {
        Gtk::Box* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
        row->pack_start(*Gtk::make_managed<Gtk::Label>("Label " + std::to_string(i)),
                        Gtk::PACK_SHRINK);
        row->pack_start(*Gtk::make_managed<Gtk::Button>("Button"), Gtk::PACK_SHRINK);
        row->pack_start(*Gtk::make_managed<Gtk::Entry>(), Gtk::PACK_EXPAND_WIDGET);
        row->pack_start(*Gtk::make_managed<Gtk::Switch>(), Gtk::PACK_SHRINK);
        column.pack_start(*row, Gtk::PACK_SHRINK);
    }
    window.add(column);
    window.show_all();
    // Keeps the first paint, with its one-time setup, out of the measured rounds.
    waitForPaint(window);

    constexpr int kRounds = 21;
    std::vector<double> before, after;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        window.queue_draw();
        waitForPaint(window);
        before.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

        start = Clock::now();
        // Green is loaded before the loop, so blue on even rounds and green on odd ones changes
        // the colour every time.
        themes.update(round % 2 == 0 ? blue : green, vostrel::theme::kFallbackAccentColor);
        window.queue_draw();
        waitForPaint(window);
        after.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double b = median(before);
    const double a = median(after);
    // Medians of 12 ms after and 8 ms before print 1.50x and ok; exactly 2 still passes.
    std::printf(
        "theme change, 200 widgets: next frame %.2f ms vs frame before %.2f ms = %.2fx"
        "   (target: at most 2x) %s\n",
        a, b, a / b, a / b <= 2.0 ? "ok" : "OVER TARGET");
    return 0;
}
