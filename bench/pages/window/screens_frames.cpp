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
// - the country sheet of that group of 10,000 members opened and its first frame drawn (target:
//   under 100 ms), and the resident memory once it closed, its delay tests ended and their calls
//   left the bridge, against before it opened (target: within 10 %);
// - a delay test of 1,000 proxies through the core while the groups view is shown: the longest
//   the main loop is held at once (target: never over 4 ms), beside the same tests started all at
//   once and stored one by one (the way before), and one store of 1,000 results on its own.
// Needs a display (scripts/with-desktop).
// Usage: vostrel_bench_screens_frames [rounds]

#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/application/application.h"
#include "app/application/dialog_layers.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/pages/dashboard/gtk/dashboard_view.h"
#include "app/pages/home/navigation.h"
#include "app/pages/screens.h"
#include "app/pages/subscription/delay_test.h"
#include "app/pages/subscription/gtk/country_sheet.h"
#include "app/pages/subscription/gtk/rules_proxies_view.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/startup/app_screen_ports.h"
#include "app/state/global_state.h"
#include "app/widgets/gtk/mesh_background.h"
#include "bench/window_client.h"
#include "platform/async/future.h"
#include "platform/reactive/reactive.h"

namespace vostrel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kGroups = 50;
// Members per group; VOSTREL_BENCH_PER_GROUP makes the profile smaller for a quick look.
int kPerGroup = 200;

using bench::discardChild;
using bench::drain;
using bench::median;
using bench::ms;
using bench::runUntil;

// A field of /proc/self/status in KiB ("VmRSS:").
long statusKb(const char* field) {
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) {
        return 0;
    }
    char line[256];
    long value = 0;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, field, length) == 0) {
            value = std::atol(line + length);
            break;
        }
    }
    std::fclose(file);
    return value;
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

// The headers every dashboard card reads.
std::vector<std::pair<std::string, std::string>> dashboardHeaders() {
    return {
        {"profile-title", "Bench VPN"},
        {"subscription-userinfo",
         "upload=1073741824; download=3221225472; total=10737418240; expire=4102444800"},
        {"support-url", "https://help.example"},
        {"announce", "Maintenance tonight, details: https://status.example"},
        // "Bench Net" and "Group 0", Base64.
        {"pumvale-servicename", "QmVuY2ggTmV0"},
        {"pumvale-serverinfo", "R3JvdXAgMA=="},
    };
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

// A counted widget's name; the pressable part inside a status card ("dashboard_card_button") is
// named after its card.
std::string cardLabel(Gtk::Widget& widget) {
    const std::string name = widget.get_name();
    if (name != "dashboard_card_button") {
        return name;
    }
    for (Gtk::Widget* up = widget.get_parent(); up != nullptr; up = up->get_parent()) {
        const std::string outer = up->get_name();
        if (outer.rfind("dashboard_card_", 0) == 0 && outer != name) {
            return outer + "/button";
        }
    }
    return name;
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
    if (const char* perGroup = std::getenv("VOSTREL_BENCH_PER_GROUP")) {
        kPerGroup = std::max(1, std::atoi(perGroup));
    }
    bench::WindowClient client("screens-frames", false);
    if (!client.start()) {
        return 1;
    }
    GlobalState& state = client.state();
    AppEnvironment& environment = client.environment();
    const int mixedPort = client.prepareToConnect([](Config& config) {
        std::vector<DashboardWidget> every;
        for (const auto& entry : EnumTraits<DashboardWidget>::entries) {
            every.push_back(entry.value);
        }
        config.appSetting.dashboardWidgets = List<DashboardWidget>(every);
    });
    reactive::Container& container =
        client.bindContainer({providers::navigationCatalogueProvider.overrideWithValue(
            pages::Navigation::instance().getItems())});
    // The application's own root in a window of its own imports the profile, as a user would.
    Gtk::Window rootWindow;
    rootWindow.set_default_size(450, 720);
    rootWindow.set_resizable(false);
    auto root = std::make_unique<Application>(
        Application::Deps{environment, state, container, std::nullopt}, rootWindow);
    rootWindow.show_all();
    if (!runUntil([&] { return container.read(providers::initProvider); })) {
        std::fprintf(stderr, "the controller did not finish its start\n");
        return 1;
    }

    bench::SubscriptionServer server(groupsProfile(mixedPort), dashboardHeaders());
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
    AppScreenPorts ports(environment, state);
    const pages::ScreenDeps deps{container, *state.appController(), ports,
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
        // A connected client knows its local address: the card shows it instead of a spinner
        // that would draw in every frame.
        container.read(providers::localIpProvider.notifier())
            .setState(std::optional<std::string>("192.168.1.20"));
        drain();
        std::vector<std::size_t> redrawn;
        std::map<std::string, int> ticksDrawn;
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
            for (const auto& [card, count] : drawn) {
                ++ticksDrawn[cardLabel(*card)];
            }
        }
        // Each widget drawn, with the number of ticks it drew in.
        std::string listed;
        for (const auto& [name, ticks] : ticksDrawn) {
            listed += (listed.empty() ? "" : ", ") + name + " x" + std::to_string(ticks);
        }
        const std::size_t most = *std::max_element(redrawn.begin(), redrawn.end());
        std::printf(
            "a traffic tick redraws %zu of %zu cards at most over %zu ticks (%s); target: only "
            "the traffic cards\n",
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
                discardChild(window);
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
        std::vector<double> between;
        for (int step = 0; step < 60 * rounds; ++step) {
            const double room = adjustment->get_upper() - adjustment->get_page_size();
            // The scroll, its layout and the frame drawn into the image.
            const auto start = Clock::now();
            adjustment->set_value(std::fmod(step * 90.0, std::max(1.0, room)));
            window.check_resize();
            const double layout = ms(Clock::now() - start);
            scrolls.push_back(layout + drawOnce(*view));
            // Then what waits in the loop, as between two frames: the window's own frame among
            // it, which would otherwise count as a second frame inside this one.
            const auto idle = Clock::now();
            drain();
            between.push_back(ms(Clock::now() - idle));
        }
        const double scrollMax = *std::max_element(scrolls.begin(), scrolls.end());
        within = within && scrollMax <= 4;
        std::printf(
            "scrolling the groups view: median %.2f ms, max %.2f ms per frame over %zu frames; "
            "target 4 ms each\n",
            median(scrolls), scrollMax, scrolls.size());
        std::printf("  (between frames: median %.2f ms, max %.2f ms)\n", median(between),
                    *std::max_element(between.begin(), between.end()));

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
                    async::Future<Delay> one = testing->ports.testDelay(url, proxy.name);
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
            container.read(providers::delayDataSourceProvider.notifier()).setDelays(batch);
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
        discardChild(window);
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
                discardChild(window);
                drain();
            }
            std::printf(
                "the selector of %zu proxies built and first frame drawn: median %.1f ms (max "
                "%.1f), %zu rows built\n",
                everything->all.size(), median(selectorOpens),
                *std::max_element(selectorOpens.begin(), selectorOpens.end()), built);

            // The country sheet of the same group, as the exit row opens it.
            drain();
            const long beforeKb = statusKb("VmRSS:");
            std::vector<double> countryOpens;
            for (int round = 0; round < rounds; ++round) {
                const auto start = Clock::now();
                auto* sheet = Gtk::make_managed<pages::SubscriptionCountrySheet>(
                    deps, everything->name, std::string(), [](const std::string&, bool) {}, 720);
                window.add(*sheet);
                sheet->show_all();
                nextFramePainted(window);
                countryOpens.push_back(ms(Clock::now() - start));
                built = sheet->list() != nullptr ? sheet->list()->attachedRows().size() : 0;
                discardChild(window);
                drain();
            }
            const double countryOpen = median(countryOpens);
            within = within && countryOpen <= 100;
            std::printf(
                "the country sheet of %zu members opened and first frame drawn: median %.1f ms "
                "(max %.1f) over %d rounds, %zu rows built; target 100 ms\n",
                everything->all.size(), countryOpen,
                *std::max_element(countryOpens.begin(), countryOpens.end()), rounds, built);
            // Its delay tests run on after it closed; the memory is read once they have ended.
            const std::string url = state.appController()->getRealTestUrl(everything->testUrl);
            const bool tested = runUntil(
                [&] {
                    const providers::DelayMap delays =
                        container.read(providers::delayDataSourceProvider);
                    const auto* byName = delays.find(url);
                    if (byName == nullptr || byName->size() < everything->all.size()) {
                        return false;
                    }
                    for (const auto& [name, delay] : byName->entries()) {
                        if (delay == std::optional<std::int64_t>(0)) {
                            return false;
                        }
                    }
                    return true;
                },
                std::chrono::seconds(300));
            // What the client holds at rest: the tests' calls wait out their time-outs in the
            // bridge's table; once all but the regular polls' have left, the bridge hands the
            // freed memory back.
            ClashService& core = client.core();
            const std::size_t pollsOnly = ClashServiceOptions{}.releaseAfterCalls / 10;
            const bool rested = runUntil(
                [&core, pollsOnly] {
                    return core.pendingCallCount() < pollsOnly && !core.memoryReleasePending();
                },
                std::chrono::seconds(60));
            drain();
            const long afterKb = statusKb("VmRSS:");
            const double growth =
                static_cast<double>(afterKb - beforeKb) / static_cast<double>(beforeKb);
            within = within && growth <= 0.10;
            std::printf(
                "resident memory before the country sheet %.1f MiB, after it closed (its delay "
                "tests %s, their calls %s) %.1f MiB (%+.1f %%); target: within 10 %%\n",
                beforeKb / 1024.0, tested ? "ended" : "NOT ended",
                rested ? "expired" : "NOT expired", afterKb / 1024.0, growth * 100);
        }
    }

    rootWindow.hide();
    root.reset();
    drain();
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
