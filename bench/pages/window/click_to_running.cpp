// A click on the connect circle to the running state drawn: the client's real root (home page,
// connect circle, controller) in a shown window, over the real environment and the stand-in core
// of the bundle, with a profile imported from a loopback subscription server. Each round times
// the press on "pv_connect" until the first frame painted after the client runs; the reference
// is the connect road without the UI (the controller's updateStatus, the window hidden, so
// nothing draws) until it runs. Target: the click within 1.3 times the road plus one frame
// (16.7 ms), compared on the medians. Needs a display (scripts/with-desktop).
// Usage: vostrel_bench_click_to_running [rounds]

#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application/application.h"
#include "app/application/dialog_layers.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/pages/home/navigation.h"
#include "app/providers/app.h"
#include "app/providers/state.h"
#include "app/state/global_state.h"
#include "app/widgets/gtk/bare_button.h"
#include "bench/window_client.h"
#include "platform/reactive/reactive.h"

namespace vostrel {
namespace {

using async::Future;
using bench::median;
using bench::runUntil;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kFrameMs = 1000.0 / 60;

Gtk::Widget* findByName(Gtk::Widget& root, const std::string& name) {
    if (root.get_name() == name) {
        return &root;
    }
    if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
        std::vector<Gtk::Widget*> children;
        gtk_container_forall(
            container->gobj(),
            [](GtkWidget* child, gpointer list) {
                static_cast<std::vector<Gtk::Widget*>*>(list)->push_back(Glib::wrap(child));
            },
            &children);
        for (Gtk::Widget* child : children) {
            if (Gtk::Widget* found = findByName(*child, name)) {
                return found;
            }
        }
    }
    return nullptr;
}

// A left press and release at the centre of `widget`'s own input window, delivered as GTK
// delivers real input.
void click(Gtk::Widget& widget) {
    GdkWindow* input = widget.get_window()->gobj();
    for (GList* child = gdk_window_peek_children(input); child; child = child->next) {
        gpointer owner = nullptr;
        gdk_window_get_user_data(static_cast<GdkWindow*>(child->data), &owner);
        if (owner == widget.gobj()) {
            input = static_cast<GdkWindow*>(child->data);
        }
    }
    const double x = widget.get_allocated_width() / 2.0;
    const double y = widget.get_allocated_height() / 2.0;
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(input, &originX, &originY);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(input));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.x_root = originX + x;
        event->button.y_root = originY + y;
        event->button.button = 1;
        event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
        gdk_event_set_device(
            event,
            gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(input))));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

// The profile the stand-in core accepts, its mixed port `mixedPort`.
std::string localProfile(int mixedPort) {
    return "mixed-port: " + std::to_string(mixedPort) +
           "\nmode: rule\nproxies:\n"
           "  - {name: Local, type: socks5, server: 127.0.0.1, port: 1}\n"
           "proxy-groups:\n  - {name: Proxy, type: select, proxies: [Local, DIRECT]}\n"
           "rules:\n  - MATCH,DIRECT\n";
}

int run(int rounds) {
    auto settings = Gtk::Settings::get_default();
    bench::WindowClient client("click-running", false);
    if (!client.start()) {
        return 1;
    }
    GlobalState& state = client.state();
    AppEnvironment& environment = client.environment();
    const int mixedPort = client.prepareToConnect();
    reactive::Container& container =
        client.bindContainer({providers::navigationCatalogueProvider.overrideWithValue(
            pages::Navigation::instance().getItems())});

    Gtk::Window window;
    window.set_default_size(450, 720);
    window.set_resizable(false);
    auto root = std::make_unique<Application>(
        Application::Deps{environment, state, container, std::nullopt}, window);
    window.show_all();
    if (!runUntil([&] { return container.read(providers::initProvider); })) {
        std::fprintf(stderr, "the controller did not finish its start\n");
        return 1;
    }

    bench::SubscriptionServer server(localProfile(mixedPort));
    async::spawn(state.appController()->addProfileFormURL(server.url()));
    if (!runUntil([&] { return !container.read(providers::profilesProvider).empty(); })) {
        std::fprintf(stderr, "the profile was not imported\n");
        return 1;
    }

    const auto running = [&] {
        return container.read(providers::runTimeProvider).has_value() &&
               !state.isConnecting().value();
    };
    const auto stopped = [&] {
        return !container.read(providers::runTimeProvider).has_value() &&
               !state.isConnecting().value();
    };
    const auto buttonReady = [&] {
        auto* button = dynamic_cast<widgets::BareButton*>(findByName(window, "pv_connect"));
        return button != nullptr && button->enabled() && button->get_mapped();
    };
    const auto disconnect = [&] {
        async::spawn(state.appController()->updateStatus(false));
        return runUntil(stopped);
    };
    // Set by the frame clock after a frame painted while the client runs.
    struct PaintWatch {
        std::function<bool()> running;
        bool painted = false;
    } watch{running};
    const auto afterPaint = +[](GdkFrameClock*, gpointer data) {
        auto* seen = static_cast<PaintWatch*>(data);
        if (seen->running()) {
            seen->painted = true;
        }
    };

    std::vector<double> roads;
    std::vector<double> clicks;
    std::vector<double> clickRoads;  // click to running, before the frame
    for (int round = 0; round < rounds + 1; ++round) {
        // The road without the UI: the window hidden, nothing draws.
        window.hide();
        runUntil([] { return false; }, 300ms);
        auto start = Clock::now();
        async::spawn(state.appController()->updateStatus(true));
        if (!runUntil(running)) {
            std::fprintf(stderr, "the controller did not connect\n");
            return 1;
        }
        const double road = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!disconnect()) {
            std::fprintf(stderr, "the controller did not disconnect\n");
            return 1;
        }

        // The click, the window shown and settled.
        window.show();
        if (!runUntil(buttonReady)) {
            std::fprintf(stderr, "the start button did not take taps\n");
            return 1;
        }
        runUntil([] { return false; }, 600ms);
        GdkFrameClock* frames = gdk_window_get_frame_clock(window.get_window()->gobj());
        watch.painted = false;
        const gulong handler =
            g_signal_connect(frames, "after-paint", G_CALLBACK(afterPaint), &watch);
        start = Clock::now();
        click(*findByName(window, "pv_connect"));
        std::optional<Clock::time_point> ranAt;
        if (!runUntil([&] {
                if (!ranAt && running()) {
                    ranAt = Clock::now();
                }
                return watch.painted;
            })) {
            std::fprintf(stderr, "the running state was never drawn\n");
            return 1;
        }
        const double drawn =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        g_signal_handler_disconnect(frames, handler);
        if (!disconnect()) {
            std::fprintf(stderr, "the controller did not disconnect\n");
            return 1;
        }
        if (round > 0) {  // the first round warms the core and the caches
            roads.push_back(road);
            clicks.push_back(drawn);
            clickRoads.push_back(
                std::chrono::duration<double, std::milli>(ranAt.value_or(Clock::now()) - start)
                    .count());
        }
    }

    const double road = median(roads);
    const double click = median(clicks);
    const double budget = 1.3 * road + kFrameMs;
    std::printf("connect road without the UI: median %.1f ms (min %.1f, max %.1f) over %d rounds\n",
                road, *std::min_element(roads.begin(), roads.end()),
                *std::max_element(roads.begin(), roads.end()), rounds);
    std::printf("click on the circle to running (not yet drawn): median %.1f ms\n",
                median(clickRoads));
    std::printf(
        "click on the circle to running drawn: median %.1f ms (min %.1f, max %.1f); target "
        "<= 1.3 x road + one frame = %.1f ms: %s (%.2f x road)\n",
        click, *std::min_element(clicks.begin(), clicks.end()),
        *std::max_element(clicks.begin(), clicks.end()), budget,
        click <= budget ? "ok" : "OVER TARGET", click / road);

    async::Future<void> exiting = state.appController()->handleExit();
    runUntil([&] { return exiting.isCompleted(); }, 30s);
    root.reset();
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    static_cast<void>(settings);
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
