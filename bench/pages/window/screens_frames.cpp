// Frames of the dashboard and of the groups view over the client's state and the stand-in core of
// the bundle, with a profile of 10,000 proxies in 50 groups imported from a loopback subscription
// server whose headers fill every dashboard card:
// - one frame of the dashboard at 450 x 720 with every card, the charts and the mesh behind them,
//   drawn into an image the size of the window (target: median under 4 ms);
// - a traffic tick: which cards draw again in the next frame once a traffic sample arrives
//   (target: only the cards showing traffic, not every card);
// - the groups view of the 50 groups built and its first frame drawn (target: under 100 ms), its
//   scrolling frames (target: each under 4 ms), and the selector of a group of 10,000 members
//   built and drawn (rows built lazily);
// - a delay test of 1,000 proxies through the core while the groups view is shown: the longest
//   the main loop is held at once (target: never over 4 ms), beside the same tests started all at
//   once and stored one by one (the way before), and one store of 1,000 results on its own.
// Needs a display (scripts/with-desktop).
// Usage: vostrel_bench_screens_frames [rounds]

#include <gtkmm.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/application/application.h"
#include "app/application/dialog_layers.h"
#include "app/clash/clash_service.h"
#include "app/control_root.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/l10n/l10n.h"
#include "app/pages/dashboard/gtk/dashboard_view.h"
#include "app/pages/home/navigation.h"
#include "app/pages/screens.h"
#include "app/pages/subscription/delay_test.h"
#include "app/pages/subscription/gtk/rules_proxies_view.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/state/global_state.h"
#include "app/theme/gtk/style_sheet_installer.h"
#include "app/widgets/gtk/mesh_background.h"
#include "bench/standin_client.h"
#include "platform/async/future.h"
#include "platform/reactive/reactive.h"

namespace vostrel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kGroups = 50;
// Members per group; VOSTREL_BENCH_PER_GROUP makes the profile smaller for a quick look.
int kPerGroup = 200;

bool runUntil(const std::function<bool()>& done,
              std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) {
        g_main_context_iteration(nullptr, FALSE);
        if (!done()) {
            g_usleep(200);
        }
    }
    return done();
}

void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string nodeName(int i) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "Node %05d", i);
    return buffer;
}

// 10,000 proxies on a closed loopback port (their tests fail at once) in 50 select groups of 200,
// and one select group holding them all.
std::string groupsProfile(int mixedPort) {
    std::string text = "mixed-port: " + std::to_string(mixedPort) + "\nmode: rule\nproxies:\n";
    for (int i = 0; i < kGroups * kPerGroup; ++i) {
        text += "  - {name: \"" + nodeName(i) + "\", type: socks5, server: 127.0.0.1, port: 1}\n";
    }
    text += "proxy-groups:\n";
    for (int g = 0; g < kGroups; ++g) {
        text += "  - name: \"Group " + std::to_string(g) + "\"\n    type: select\n    proxies:\n";
        for (int i = 0; i < kPerGroup; ++i) {
            text += "      - \"" + nodeName(g * kPerGroup + i) + "\"\n";
        }
    }
    text += "  - name: Everything\n    type: select\n    proxies:\n";
    for (int i = 0; i < kGroups * kPerGroup; ++i) {
        text += "      - \"" + nodeName(i) + "\"\n";
    }
    text += "rules:\n  - \"MATCH,Group 0\"\n";
    return text;
}

// The profile on loopback, with the headers every dashboard card reads.
class SubscriptionServer {
  public:
    explicit SubscriptionServer(std::string body)
        : server_(soup_server_new(nullptr, nullptr)), body_(std::move(body)) {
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

  private:
    static void serve(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                      gpointer data) {
        auto* self = static_cast<SubscriptionServer*>(data);
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        soup_message_headers_append(headers, "profile-title", "Bench VPN");
        soup_message_headers_append(
            headers, "subscription-userinfo",
            "upload=1073741824; download=3221225472; total=10737418240; expire=4102444800");
        soup_message_headers_append(headers, "support-url", "https://help.example");
        soup_message_headers_append(headers, "announce",
                                    "Maintenance tonight, details: https://status.example");
        // "Bench Net" and "Group 0", Base64.
        soup_message_headers_append(headers, "pumvale-servicename", "QmVuY2ggTmV0");
        soup_message_headers_append(headers, "pumvale-serverinfo", "R3JvdXAgMA==");
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "text/yaml", SOUP_MEMORY_COPY, self->body_.data(),
                                         self->body_.size());
    }

    SoupServer* server_;
    std::string body_;
    int port_ = 0;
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

void collectNamed(Gtk::Widget& root, const std::string& prefix, std::vector<Gtk::Widget*>& found) {
    if (root.get_name().rfind(prefix, 0) == 0) {
        found.push_back(&root);
    }
    if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
        for (Gtk::Widget* child : container->get_children()) {
            collectNamed(*child, prefix, found);
        }
    }
}

// The time to draw `widget` whole into an image of its size.
double drawOnce(Gtk::Widget& widget) {
    const int width = std::max(1, widget.get_allocated_width());
    const int height = std::max(1, widget.get_allocated_height());
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    const auto start = Clock::now();
    gtk_widget_draw(widget.gobj(), cr);
    cairo_surface_flush(surface);
    const double took = ms(Clock::now() - start);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return took;
}

// Waits for the next frame painted by the window's frame clock.
bool nextFramePainted(Gtk::Window& window) {
    GdkFrameClock* clock = gdk_window_get_frame_clock(window.get_window()->gobj());
    bool painted = false;
    const gulong id = g_signal_connect(
        clock, "after-paint",
        G_CALLBACK(+[](GdkFrameClock*, gpointer data) { *static_cast<bool*>(data) = true; }),
        &painted);
    window.queue_draw();
    const bool ok = runUntil([&] { return painted; }, std::chrono::seconds(5));
    g_signal_handler_disconnect(clock, id);
    return ok;
}

// The longest single dispatch of the main loop while `done` is false.
double longestHold(const std::function<bool()>& done, std::chrono::seconds limit) {
    double longest = 0;
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) {
        const auto start = Clock::now();
        const bool worked = g_main_context_iteration(nullptr, FALSE);
        if (worked) {
            longest = std::max(longest, ms(Clock::now() - start));
        } else {
            g_usleep(100);
        }
    }
    return longest;
}

int run(int rounds) {
    const char* bundle = std::getenv("VOSTREL_BUNDLE_DIR");
    const std::string corePath =
        std::string(bundle != nullptr ? bundle : VOSTREL_BUNDLE) + "/VostrelCore";
    if (const char* perGroup = std::getenv("VOSTREL_BENCH_PER_GROUP")) {
        kPerGroup = std::max(1, std::atoi(perGroup));
    }
    char pattern[] = "/tmp/vostrel-screens-frames-XXXXXX";
    const std::string home = ::mkdtemp(pattern);

    AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
    theme::StyleSheetInstaller themes(Gdk::Screen::get_default(),
                                      std::string(VOSTREL_SOURCE) + "/assets/icons");
    themes.update(ThemeProps{}, theme::kFallbackAccentColor);

    std::unique_ptr<ClashService> service;
    auto environment =
        std::make_unique<AppEnvironment>(bench::standinPorts(home, corePath, service, false));
    ControlRoot control(*environment, bench::standinPlatform());
    GlobalState& state = control.state();
    async::Future<void> started = state.initApp(0);
    if (!runUntil([&] { return started.isCompleted(); }) || started.hasError()) {
        std::fprintf(stderr, "the application state did not start\n");
        return 1;
    }
    Config config = state.config();
    config.appSetting.disclaimerAccepted = true;
    config.patchClashConfig.tun.enable = false;
    const int mixedPort = freePort();
    config.patchClashConfig.mixedPort = mixedPort;
    std::vector<DashboardWidget> every;
    for (const auto& entry : EnumTraits<DashboardWidget>::entries) {
        every.push_back(entry.value);
    }
    config.appSetting.dashboardWidgets = List<DashboardWidget>(every);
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
    // The application's own root in a window of its own imports the profile, as a user would.
    Gtk::Window rootWindow;
    rootWindow.set_default_size(450, 720);
    rootWindow.set_resizable(false);
    auto root = std::make_unique<Application>(
        Application::Deps{*environment, state, container, std::nullopt}, rootWindow);
    rootWindow.show_all();
    if (!runUntil([&] { return container.read(providers::initProvider); })) {
        std::fprintf(stderr, "the controller did not finish its start\n");
        return 1;
    }

    SubscriptionServer server(groupsProfile(mixedPort));
    const auto importStart = Clock::now();
    async::spawn(state.appController()->addProfileFormURL(server.url()));
    if (!runUntil(
            [&] {
                return container.read(providers::groupsProvider).size() >=
                       static_cast<std::size_t>(kGroups);
            },
            std::chrono::seconds(180))) {
        std::fprintf(stderr, "the profile of %d proxies was not loaded (%zu profiles)\n",
                     kGroups * kPerGroup, container.read(providers::profilesProvider).size());
        return 1;
    }
    std::printf("(the profile of %d proxies in %d groups imported and loaded in %.0f ms)\n",
                kGroups * kPerGroup, kGroups, ms(Clock::now() - importStart));
    // Work a view defers to after its next frame runs once the loop is idle, as after a frame.
    const pages::ScreenDeps deps{container, state, *environment,
                                 [](std::function<void()> callback) {
                                     Glib::signal_idle().connect_once(std::move(callback));
                                 }};
    bool within = true;

    // ---- the dashboard ----
    {
        Gtk::Window window;
        window.set_default_size(450, 720);
        window.set_resizable(false);
        auto* overlay = Gtk::make_managed<Gtk::Overlay>();
        auto* mesh = Gtk::make_managed<widgets::MeshBackground>();
        overlay->add(*mesh);
        auto* view = Gtk::make_managed<pages::DashboardView>(deps, pages::DashboardView::Options{});
        overlay->add_overlay(*view);
        window.add(*overlay);
        window.show_all();
        runUntil([&] { return view->get_allocated_width() > 1; });
        nextFramePainted(window);
        drain();
        std::vector<Gtk::Widget*> cards;
        collectNamed(*view, "dashboard_card_", cards);
        std::vector<double> frames;
        for (int i = 0; i < 40 * rounds; ++i) {
            frames.push_back(drawOnce(*overlay));
        }
        const double frame = median(frames);
        within = within && frame <= 4;
        std::printf(
            "a dashboard frame at 450 x 720 (%zu cards, charts, mesh): median %.2f ms (max %.2f) "
            "over %zu frames; target 4 ms\n",
            cards.size(), frame, *std::max_element(frames.begin(), frames.end()), frames.size());

        // A traffic tick: the cards that draw in the frame after one sample.
        std::map<Gtk::Widget*, int> drawn;
        std::vector<sigc::connection> watches;
        for (Gtk::Widget* card : cards) {
            watches.push_back(card->signal_draw().connect(
                [&drawn, card](const Cairo::RefPtr<Cairo::Context>&) {
                    ++drawn[card];
                    return false;
                },
                false));
        }
        mesh->setRoute(false, false);
        drain();
        std::vector<std::size_t> redrawn;
        for (int tick = 0; tick < 5 * rounds; ++tick) {
            // Let what is pending settle, then count one tick's frame.
            runUntil([] { return false; }, std::chrono::seconds(0));
            drain();
            drawn.clear();
            const Traffic sample(1000 + tick * 37, 5000 + tick * 91);
            container.read(providers::trafficsProvider.notifier()).addTraffic(sample);
            container.read(providers::totalTrafficProvider.notifier()).setState(sample);
            GdkFrameClock* clock = gdk_window_get_frame_clock(window.get_window()->gobj());
            bool painted = false;
            const gulong id = g_signal_connect(clock, "after-paint",
                                               G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                                   *static_cast<bool*>(data) = true;
                                               }),
                                               &painted);
            runUntil([&] { return painted; }, std::chrono::seconds(2));
            g_signal_handler_disconnect(clock, id);
            redrawn.push_back(drawn.size());
        }
        std::vector<std::string> names;
        for (const auto& [card, count] : drawn) {
            names.push_back(card->get_name());
        }
        std::string listed;
        for (const std::string& name : names) {
            listed += (listed.empty() ? "" : ", ") + name;
        }
        const std::size_t most = *std::max_element(redrawn.begin(), redrawn.end());
        std::printf(
            "a traffic tick redraws %zu of %zu cards at most over %zu ticks (last: %s); target: "
            "only the traffic cards\n",
            most, cards.size(), redrawn.size(), listed.empty() ? "none" : listed.c_str());
        within = within && most < cards.size();
        for (sigc::connection& watch : watches) {
            watch.disconnect();
        }
        window.hide();
        drain();
    }

    // ---- the groups view ----
    {
        Gtk::Window window;
        window.set_default_size(450, 720);
        window.set_resizable(false);
        window.show_all();
        runUntil([&] { return window.get_mapped(); });
        std::vector<double> opens;
        pages::RulesProxiesView* view = nullptr;
        for (int round = 0; round < rounds; ++round) {
            if (view != nullptr) {
                window.remove();
                drain();
            }
            const auto start = Clock::now();
            view = Gtk::make_managed<pages::RulesProxiesView>(deps);
            view->pullToRefresh()->scroller().set_max_content_height(720 * 85 / 100);
            window.add(*view);
            view->show_all();
            nextFramePainted(window);
            opens.push_back(ms(Clock::now() - start));
        }
        const double open = median(opens);
        within = within && open <= 100;
        std::printf(
            "the groups view of %d groups built and first frame drawn: median %.1f ms (max %.1f) "
            "over %d rounds; target 100 ms\n",
            kGroups, open, *std::max_element(opens.begin(), opens.end()), rounds);
        drain();

        Glib::RefPtr<Gtk::Adjustment> adjustment =
            view->pullToRefresh()->scroller().get_vadjustment();
        std::vector<double> scrolls;
        for (int step = 0; step < 60 * rounds; ++step) {
            const double room = adjustment->get_upper() - adjustment->get_page_size();
            // The scroll, its layout (rows built or dropped) and the frame drawn.
            const auto start = Clock::now();
            adjustment->set_value(std::fmod(step * 90.0, std::max(1.0, room)));
            window.check_resize();
            drain();
            const double layout = ms(Clock::now() - start);
            scrolls.push_back(layout + drawOnce(*view));
        }
        const double scrollMax = *std::max_element(scrolls.begin(), scrolls.end());
        within = within && scrollMax <= 4;
        std::printf(
            "scrolling the groups view: median %.2f ms, max %.2f ms per frame over %zu frames; "
            "target 4 ms each\n",
            median(scrolls), scrollMax, scrolls.size());

        // A delay test of 1,000 proxies through the core while the view is shown.
        std::vector<Proxy> proxies;
        for (const Group& group : container.read(providers::groupsProvider)) {
            for (const Proxy& proxy : group.all) {
                if (proxies.size() < 1000) {
                    proxies.push_back(proxy);
                }
            }
        }
        std::optional<pages::DelayTestDeps> testing = pages::screenDelayTestDeps(deps);
        if (!testing) {
            std::fprintf(stderr, "no core for the delay test\n");
            return 1;
        }
        // The way before, for reference: every test started at once, each start and each reply
        // stored on its own.
        {
            AppController& controller = testing->controller;
            const std::string url = controller.getRealTestUrl(std::nullopt);
            std::size_t open = 0;
            const auto onceStart = Clock::now();
            auto each = [&] {
                for (const Proxy& proxy : proxies) {
                    Delay zero;
                    zero.name = proxy.name;
                    zero.url = url;
                    zero.value = 0;
                    controller.setDelay(zero);
                    async::Future<Delay> one = testing->core.getDelay(url, proxy.name);
                    ++open;
                    one.onComplete([one, &controller, &open] {
                        if (one.hasValue()) {
                            controller.setDelay(one.value());
                        }
                        --open;
                    });
                }
            };
            const auto dispatchStart = Clock::now();
            each();
            const double started = ms(Clock::now() - dispatchStart);
            const double onceHold = std::max(
                started, longestHold([&] { return open == 0; }, std::chrono::seconds(120)));
            std::printf(
                "before: a delay test of %zu proxies started at once and stored one by one (%s in "
                "%.0f ms): the main loop held at most %.2f ms at once (the starts alone %.2f "
                "ms)\n",
                proxies.size(), open == 0 ? "done" : "NOT done", ms(Clock::now() - onceStart),
                onceHold, started);
            controller.invalidateDelayData();
            drain();
        }
        // One update of the delay provider with a result for every proxy, its watchers included.
        {
            const std::string url = testing->controller.getRealTestUrl(std::nullopt);
            std::vector<Delay> batch;
            for (const Proxy& proxy : proxies) {
                Delay one;
                one.name = proxy.name;
                one.url = url;
                one.value = 120;
                batch.push_back(one);
            }
            const auto storeStart = Clock::now();
            pages::storeDelays(container, batch);
            const double stored = ms(Clock::now() - storeStart);
            const auto drainStart = Clock::now();
            drain();
            std::printf("storing %zu delays in one update: %.2f ms, then %.2f ms of the loop\n",
                        batch.size(), stored, ms(Clock::now() - drainStart));
            testing->controller.invalidateDelayData();
            drain();
        }
        const auto testStart = Clock::now();
        async::Future<void> delays = pages::delayTest(*testing, proxies, std::nullopt);
        // The call itself starts the first slice.
        const double firstSlice = ms(Clock::now() - testStart);
        const double hold = std::max(firstSlice, longestHold([&] { return delays.isCompleted(); },
                                                             std::chrono::seconds(120)));
        within = within && hold <= 4 && delays.isCompleted();
        std::printf(
            "a delay test of %zu proxies (%s in %.0f ms): the main loop held at most %.2f ms at "
            "once; target 4 ms\n",
            proxies.size(), delays.isCompleted() ? "done" : "NOT done",
            ms(Clock::now() - testStart), hold);
        window.remove();
        drain();

        // The selector of the group holding all 10,000 proxies.
        std::optional<Group> everything =
            GroupsExt::getGroup(container.read(providers::groupsProvider), "Everything");
        if (everything) {
            std::vector<double> selectorOpens;
            std::size_t built = 0;
            for (int round = 0; round < rounds; ++round) {
                const auto start = Clock::now();
                auto* selector =
                    Gtk::make_managed<pages::ProxySelectorSheet>(deps, *everything, 720);
                window.add(*selector);
                selector->show_all();
                nextFramePainted(window);
                selectorOpens.push_back(ms(Clock::now() - start));
                built = selector->list().attachedRows().size();
                window.remove();
                drain();
            }
            std::printf(
                "the selector of %zu proxies built and first frame drawn: median %.1f ms (max "
                "%.1f), %zu rows built\n",
                everything->all.size(), median(selectorOpens),
                *std::max_element(selectorOpens.begin(), selectorOpens.end()), built);
        }
    }

    rootWindow.hide();
    root.reset();
    drain();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    // A missed target is a figure like the others: scripts/bench goes on to the next program.
    std::printf("%s\n",
                within ? "every figure within its target" : "some figures miss their targets");
    return 0;
}

}  // namespace
}  // namespace vostrel

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    gtk_init(&argc, &argv);
    Gtk::Main::init_gtkmm_internals();
    return vostrel::run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 5);
}
