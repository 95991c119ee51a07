// The home page's figures, with the application root in a 450 x 760 window over the real
// controller, the stand-in core and a loopback subscription:
// - click to running drawn: a click on the connect circle until the running state is set and the
//   next frame has been painted, against the connect road without the UI (the controller's
//   updateStatus until the running state is set). Target: within 1.3 x the road plus one frame
//   (16.7 ms). Medians of several rounds.
// - the home page idle with the window shown, disconnected and connected: CPU of the process
//   over a period (default 10 s, first argument). Target: under 1 % of one core.
// Needs a display and the bundle (VOSTREL_BUNDLE_DIR); prints each figure beside its target.

#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/controller/app_controller.h"
#include "app/theme/gtk/font_set.h"
#include "app/theme/gtk/style_sheet_installer.h"
#include "bench/process_cpu.h"
#include "tests/support/profiles/subscription_server.h"
#include "tests/support/ui/client_root.h"
#include "tests/support/ui/ui_harness.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vostrel::uitest::runUntil;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the loop until the window's next frame has been painted.
void untilPainted(Gtk::Window& window) {
    bool painted = false;
    GdkFrameClock* clock = gdk_window_get_frame_clock(window.get_window()->gobj());
    const gulong handler = g_signal_connect_swapped(
        clock, "after-paint", G_CALLBACK(+[](bool* flag) { *flag = true; }), &painted);
    window.queue_draw();
    runUntil([&] { return painted; }, 5s);
    g_signal_handler_disconnect(clock, handler);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int rounds = 5;
    vostrel::uitest::initUiTest();
    // Animations as a user has them.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", TRUE, nullptr);
    const char* source = std::getenv("VOSTREL_SOURCE_DIR");
    const std::string sourceDir = source != nullptr ? source : ".";
    vostrel::theme::registerApplicationFonts(sourceDir + "/assets/fonts/fonts.conf");
    vostrel::AppLocalizations::load(vostrel::Locale{"en", std::nullopt, std::nullopt});
    vostrel::theme::StyleSheetInstaller themes(Gdk::Screen::get_default(),
                                               sourceDir + "/assets/icons");
    themes.update(vostrel::ThemeProps{}, vostrel::theme::kFallbackAccentColor);

    vostrel::test_support::SubscriptionServer server;
    server.serve(
        "/sub",
        vostrel::test_support::ProviderReply{
            200, vostrel::uitest::standinSubscription(vostrel::uitest::freeLoopbackPort())});
    Gtk::Window window;
    window.set_default_size(450, 760);
    window.set_resizable(false);
    vostrel::uitest::ClientRoot client(window);
    runUntil([&] { return client.started().isCompleted(); }, 20s);
    client.mount();
    window.show_all();
    if (!runUntil([&] { return client.ready(); }, 60s)) {
        std::fprintf(stderr, "the controller did not start\n%s", client.consoleText().c_str());
        return 1;
    }
    vostrel::AppController& controller = *client.state().appController();
    vostrel::async::spawn(controller.addProfileFormURL(server.url("/sub")));
    if (!runUntil([&] { return client.hasProfile() && !client.state().isConnecting.value(); },
                  60s)) {
        std::fprintf(stderr, "the import did not finish\n%s", client.consoleText().c_str());
        return 1;
    }
    runUntil([] { return false; }, 1s);

    const double idleStopped =
        vostrel::bench::cpuSecondsOver(std::chrono::seconds(seconds)) / seconds * 100;

    auto settled = [&](bool wanted) {
        return runUntil(
            [&] { return client.running() == wanted && !client.state().isConnecting.value(); },
            60s);
    };
    std::vector<double> road;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        vostrel::async::spawn(controller.updateStatus(true));
        runUntil([&] { return client.running(); }, 60s);
        road.push_back(msSince(start));
        settled(true);
        vostrel::async::spawn(controller.updateStatus(false));
        settled(false);
        runUntil([] { return false; }, 300ms);
    }
    std::vector<double> clicked;
    for (int i = 0; i < rounds; ++i) {
        Gtk::Widget* button = vostrel::uitest::findByName(window, "pv_connect");
        if (button == nullptr) {
            std::fprintf(stderr, "no connect button\n");
            return 1;
        }
        const auto start = Clock::now();
        vostrel::uitest::click(*button);
        runUntil([&] { return client.running(); }, 60s);
        untilPainted(window);
        clicked.push_back(msSince(start));
        settled(true);
        if (i + 1 < rounds) {
            vostrel::uitest::click(*button);
            settled(false);
            runUntil([] { return false; }, 300ms);
        }
    }
    runUntil([] { return false; }, 2s);
    const double idleRunning =
        vostrel::bench::cpuSecondsOver(std::chrono::seconds(seconds)) / seconds * 100;

    const double roadMs = median(road);
    const double clickMs = median(clicked);
    const double limit = roadMs * 1.3 + 16.7;
    std::printf("connect road without the UI (median of %d): %.1f ms\n", rounds, roadMs);
    std::printf("click to running drawn (median of %d): %.1f ms  target <= %.1f ms  %s\n", rounds,
                clickMs, limit, clickMs <= limit ? "ok" : "MISSED");
    std::printf(
        "home page idle, window shown, disconnected: %.2f %% of one core  target < 1 %%  %s\n",
        idleStopped, idleStopped < 1 ? "ok" : "MISSED");
    std::printf("home page idle, window shown, connected: %.2f %% of one core  target < 1 %%  %s\n",
                idleRunning, idleRunning < 1 ? "ok" : "MISSED");
    vostrel::async::spawn(controller.updateStatus(false));
    settled(false);
    return 0;
}
