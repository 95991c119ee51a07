// A click on the connect circle to the running state drawn: the client's real root (home page,
// connect circle, controller) in a shown window, over the real environment and the stand-in core
// of the bundle, with a profile imported from a loopback subscription server. Each round times
// the press on "pv_connect" until the first frame painted after the client runs; the reference
// is the connect road without the UI (the controller's updateStatus, the window hidden, so
// nothing draws) until it runs. Target: the click within 1.3 times the road plus one frame
// (16.7 ms), compared on the medians. Needs a display (scripts/with-desktop).
// Usage: vostrel_bench_click_to_running [rounds]

#include <gtkmm.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application/application.h"
#include "app/application/dialog_layers.h"
#include "app/clash/clash_core.h"
#include "app/clash/clash_service.h"
#include "app/common/app_path.h"
#include "app/common/preferences.h"
#include "app/control_root.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/l10n/group_texts.h"
#include "app/l10n/l10n.h"
#include "app/pages/home/navigation.h"
#include "app/providers/app.h"
#include "app/providers/state.h"
#include "app/state/global_state.h"
#include "app/theme/gtk/style_sheet_installer.h"
#include "app/widgets/gtk/bare_button.h"
#include "bench/standin_client.h"
#include "platform/reactive/reactive.h"
#include "platform/services/http/soup_http_client.h"
#include "platform/services/process/command_runner.h"
#include "platform/services/store/secret_store.h"

namespace vostrel {
namespace {

using async::Future;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kFrameMs = 1000.0 / 60;

// Runs the main loop until `done` holds or `limit` passes; answers `done()`.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) {
        g_main_context_iteration(nullptr, FALSE);
        if (!done()) {
            g_usleep(200);
        }
    }
    return done();
}

// A subscription the stand-in core accepts, served on loopback.
class SubscriptionServer {
  public:
    SubscriptionServer() : server_(soup_server_new(nullptr, nullptr)) {
        soup_server_add_handler(server_, "/sub", &SubscriptionServer::serve, this, nullptr);
        GError* error = nullptr;
        if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            std::fprintf(stderr, "no loopback server: %s\n", error->message);
            g_error_free(error);
            std::exit(1);
        }
        GSList* uris = soup_server_get_uris(server_);
        port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~SubscriptionServer() {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
    SubscriptionServer(const SubscriptionServer&) = delete;
    SubscriptionServer& operator=(const SubscriptionServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/sub"; }
    void setMixedPort(int port) { mixedPort_ = port; }

  private:
    static void serve(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                      gpointer self) {
        const std::string body =
            "mixed-port: " + std::to_string(static_cast<SubscriptionServer*>(self)->mixedPort_) +
            "\nmode: rule\nproxies:\n"
            "  - {name: Local, type: socks5, server: 127.0.0.1, port: 1}\n"
            "proxy-groups:\n  - {name: Proxy, type: select, proxies: [Local, DIRECT]}\n"
            "rules:\n  - MATCH,DIRECT\n";
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "text/yaml", SOUP_MEMORY_COPY, body.data(),
                                         body.size());
    }

    SoupServer* server_;
    int port_ = 0;
    int mixedPort_ = 7890;
};

int freePort() {
    GSocket* socket =
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_socket_bind(socket, address, TRUE, nullptr);
    GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(address);
    g_object_unref(loopback);
    g_object_unref(socket);
    return port;
}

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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int run(int rounds) {
    const char* bundle = std::getenv("VOSTREL_BUNDLE_DIR");
    const std::string corePath =
        std::string(bundle != nullptr ? bundle : VOSTREL_BUNDLE) + "/VostrelCore";
    char pattern[] = "/tmp/vostrel-click-running-XXXXXX";
    const std::string home = ::mkdtemp(pattern);

    auto settings = Gtk::Settings::get_default();
    AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
    theme::StyleSheetInstaller themes(Gdk::Screen::get_default(),
                                      std::string(VOSTREL_SOURCE) + "/assets/icons");
    themes.update(ThemeProps{}, theme::kFallbackAccentColor);

    std::unique_ptr<ClashService> service;
    auto environment =
        std::make_unique<AppEnvironment>(bench::standinPorts(home, corePath, service, false));
    ControlRoot control(*environment, bench::standinPlatform());
    std::unique_ptr<Application> root;
    GlobalState& state = control.state();
    Future<void> started = state.initApp(0);
    if (!runUntil([&] { return started.isCompleted(); }) || started.hasError()) {
        std::fprintf(stderr, "the application state did not start\n");
        return 1;
    }
    Config config = state.config();
    config.appSetting.disclaimerAccepted = true;
    config.patchClashConfig.tun.enable = false;
    const int mixedPort = freePort();
    config.patchClashConfig.mixedPort = mixedPort;
    state.setConfig(std::move(config));
    environment->bindHttpState(HttpStateReaders{
        .userAgent = [&state] { return state.ua(); },
        .startTime = [&state] { return state.startTime(); },
        .mixedPort = [&state] { return state.config().patchClashConfig.mixedPort; },
        .coreRunning = [&state] { return state.appState().runTime.has_value(); },
    });
    reactive::Container& container =
        control.bindContainer({providers::navigationCatalogueProvider.overrideWithValue(
            pages::Navigation::instance().getItems())});

    Gtk::Window window;
    window.set_default_size(450, 720);
    window.set_resizable(false);
    root = std::make_unique<Application>(
        Application::Deps{*environment, state, container, std::nullopt}, window);
    window.show_all();
    if (!runUntil([&] { return container.read(providers::initProvider); })) {
        std::fprintf(stderr, "the controller did not finish its start\n");
        return 1;
    }

    SubscriptionServer server;
    server.setMixedPort(mixedPort);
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
    environment.reset();
    std::filesystem::remove_all(home);
    static_cast<void>(settings);
    return click <= budget ? 0 : 2;
}

}  // namespace
}  // namespace vostrel

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    Gtk::Main::init_gtkmm_internals();
    return vostrel::run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 7);
}
