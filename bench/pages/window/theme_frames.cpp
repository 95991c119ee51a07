// Two theme figures over the client's state and the stand-in core of the bundle, in a shown
// window (needs a display: scripts/with-desktop):
// - an accent change re-theming the whole open window: the stored theme's accent written through
//   its notifier, the colour scheme computed and the style sheet applied from the stored theme,
//   until the window's next frame has been painted; the window holds the theme page and the
//   settings hub. Target 16 ms, on the median.
// - the palette dialog's picker repainting while a pointer drags over its square and its ring,
//   at the dialog's size, each step painted into an image of the picker's size. Target 4 ms, on
//   the median.
// Usage: vostrel_bench_theme_frames [rounds]

#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "app/environment.h"
#include "app/pages/screens.h"
#include "app/pages/theme/gtk/palette_dialog.h"
#include "app/pages/theme/gtk/theme_page.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/startup/app_screen_ports.h"
#include "app/state/global_state.h"
#include "app/theme/gtk/style_sheet_installer.h"
#include "bench/window_client.h"
#include "platform/reactive/reactive.h"

namespace vostrel {
namespace {

using bench::drain;
using bench::median;
using bench::ms;
using bench::runUntil;
using Clock = std::chrono::steady_clock;

void report(const char* what, const std::vector<double>& times, double target) {
    std::printf("%s: median %.2f ms (min %.2f, max %.2f) over %zu rounds; target %.0f ms\n", what,
                median(times), *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()), times.size(), target);
}

// The accent colours the rounds cycle through (distinct hues, so each change re-themes).
const std::vector<std::int64_t> kAccents = {0xFF2196F3, 0xFFE91E63, 0xFF4CAF50,
                                            0xFFFF9800, 0xFF9C27B0, 0xFF009688};

int run(int rounds) {
    bench::WindowClient client("theme-frames", true);
    if (!client.start()) {
        return 1;
    }
    GlobalState& state = client.state();
    theme::StyleSheetInstaller& themes = client.themes();
    reactive::Container& container =
        client.bindContainer({providers::navigationCatalogueProvider.overrideWithValue({})});
    AppScreenPorts ports(client.environment(), state);
    const pages::ScreenDeps deps{container, client.controller(), ports, {}};

    // The open window: the theme page beside the settings hub.
    Gtk::Window window;
    window.set_default_size(900, 760);
    window.set_resizable(false);
    Gtk::Box columns(Gtk::ORIENTATION_HORIZONTAL);
    columns.set_homogeneous(true);
    columns.pack_start(*pages::theme_page::buildThemeView(deps));
    columns.pack_start(*pages::buildToolsView(deps));
    window.add(columns);
    window.show_all();
    runUntil([&] { return window.get_mapped(); });
    drain();

    // What a theme follower does on a change of the stored theme: applies it to the screen.
    double applying = 0;
    reactive::Subscription follower = container.listen(
        providers::themeSettingProvider,
        [&themes, &applying](const std::optional<ThemeProps>&, const ThemeProps& next) {
            const auto start = Clock::now();
            themes.update(next, themes.accentColor());
            applying = ms(Clock::now() - start);
        },
        false);

    std::vector<double> accents;
    std::vector<double> applied;
    for (int round = 0; round < 4 * rounds; ++round) {
        const std::int64_t accent = kAccents[static_cast<std::size_t>(round) % kAccents.size()];
        bool drawn = false;
        sigc::connection painted = window.signal_draw().connect(
            [&drawn](const Cairo::RefPtr<Cairo::Context>&) {
                drawn = true;
                return false;
            },
            true);
        const theme::Theme before = themes.theme();
        const auto start = Clock::now();
        container.read(providers::themeSettingProvider.notifier())
            .updateState([accent](ThemeProps props) {
                props.primaryColor = accent;
                return props;
            });
        runUntil([&] { return drawn; });
        const auto end = Clock::now();
        painted.disconnect();
        if (!drawn || themes.theme() == before) {
            std::fprintf(stderr, "an accent change did not re-theme the window\n");
            return 1;
        }
        accents.push_back(ms(end - start));
        applied.push_back(applying);
        drain();
    }
    report("an accent change re-theming the open window (scheme, style sheet, next frame)", accents,
           16);
    report("  of which the scheme and the style sheet applied (before the frame)", applied, 16);
    // Beside it: the same window redrawn without a change (what a frame costs at all).
    std::vector<double> redraws;
    for (int round = 0; round < 4 * rounds; ++round) {
        bool drawn = false;
        sigc::connection painted = window.signal_draw().connect(
            [&drawn](const Cairo::RefPtr<Cairo::Context>&) {
                drawn = true;
                return false;
            },
            true);
        const auto start = Clock::now();
        window.queue_draw();
        runUntil([&] { return drawn; });
        redraws.push_back(ms(Clock::now() - start));
        painted.disconnect();
        drain();
    }
    report("  beside it: the same window redrawn without a change", redraws, 16);
    follower = {};
    window.remove();
    window.hide();
    drain();

    // The palette picker at the dialog's size, dragged over its square and around its ring.
    Gtk::Window pickerWindow;
    pages::theme_page::ColorWheelPicker picker(0xFF2196F3, [](pages::theme_page::Argb32) {});
    pickerWindow.add(picker);
    pickerWindow.show_all();
    runUntil([&] { return picker.get_allocated_width() > 1 && picker.get_mapped(); });
    drain();
    const int width = picker.get_allocated_width();
    const int height = picker.get_allocated_height();
    auto image = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
    auto cr = Cairo::Context::create(image);
    picker.paint(cr);  // the ring's image is made once per size
    const pages::theme_page::PickerGeometry g = picker.geometry();
    std::vector<double> square;
    std::vector<double> ring;
    const int steps = 60 * rounds;
    for (int step = 0; step < steps; ++step) {
        const double t = static_cast<double>(step) / steps;
        // Across the square, corner to corner and back.
        const double x = g.squareOrigin() + g.squareSide() * (0.05 + 0.9 * t);
        const double y = g.squareOrigin() + g.squareSide() * (0.95 - 0.9 * t);
        picker.pickAt(x, y, step == 0);
        auto start = Clock::now();
        picker.paint(cr);
        square.push_back(ms(Clock::now() - start));
    }
    for (int step = 0; step < steps; ++step) {
        const double angle = 2 * std::numbers::pi * step / steps;
        const double radius = (g.innerRadius() + g.outerRadius()) / 2;
        picker.pickAt(g.cx() + radius * std::cos(angle), g.cy() + radius * std::sin(angle),
                      step == 0);
        auto start = Clock::now();
        picker.paint(cr);
        ring.push_back(ms(Clock::now() - start));
    }
    char what[160];
    std::snprintf(what, sizeof what,
                  "the palette picker's repaint while dragging on its square (%dx%d)", width,
                  height);
    report(what, square, 4);
    std::snprintf(what, sizeof what,
                  "the palette picker's repaint while dragging on its ring (%dx%d)", width, height);
    report(what, ring, 4);

    const bool within = median(accents) <= 16 && median(square) <= 4 && median(ring) <= 4;
    std::printf("%s\n",
                within ? "every figure within its target" : "some figures miss their targets");
    // A missed target is a figure like the others: scripts/bench goes on to the next program.
    return 0;
}

}  // namespace
}  // namespace vostrel

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    Gtk::Main::init_gtkmm_internals();
    return vostrel::run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 7);
}
