// The settings pages opening and a settings toggle reaching its watchers: the client's state
// over the stand-in core of the bundle, each page (hub, basic configuration, general, network,
// DNS, application) built into a shown window until its first frame is painted; then a switch's
// write (the patch's IPv6 flag, as the General page's row writes it) until the stored
// configuration and every watcher of the update parameters, the core state and the needs-setup
// key have it. Targets: a page under 50 ms, a toggle under 1 ms, compared on the medians. Needs a
// display (scripts/with-desktop).
// Usage: vostrel_bench_settings_pages [rounds]

#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/environment.h"
#include "app/pages/screens.h"
#include "app/pages/tools/gtk/settings_pages.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/startup/app_screen_ports.h"
#include "app/state/global_state.h"
#include "bench/window_client.h"
#include "platform/reactive/reactive.h"

namespace vostrel {
namespace {

using bench::discardChild;
using bench::median;
using bench::ms;
using bench::runUntil;
using Clock = std::chrono::steady_clock;

int run(int rounds) {
    bench::WindowClient client("settings-pages", true);
    if (!client.start()) {
        return 1;
    }
    GlobalState& state = client.state();
    reactive::Container& container =
        client.bindContainer({providers::navigationCatalogueProvider.overrideWithValue({})});
    AppScreenPorts ports(client.environment(), state);
    const pages::ScreenDeps deps{container, client.controller(), ports, {}};

    Gtk::Window window;
    window.set_default_size(450, 760);
    window.set_resizable(false);
    window.show_all();
    runUntil([&] { return window.get_mapped(); });

    struct Page {
        const char* name;
        std::function<Gtk::Widget*()> build;
    };
    const std::vector<Page> pagesToOpen = {
        {"hub", [&] { return pages::buildToolsView(deps); }},
        {"basic configuration", [&] { return pages::buildConfigView(deps); }},
        {"general", [&] { return pages::buildGeneralView(deps); }},
        {"network", [&] { return pages::buildNetworkView(deps); }},
        {"DNS", [&] { return pages::buildDnsView(deps); }},
        {"application", [&] { return pages::buildApplicationSettingView(deps); }},
    };
    bool pagesWithin = true;
    for (const Page& page : pagesToOpen) {
        std::vector<double> times;
        for (int round = 0; round < rounds; ++round) {
            bool drawn = false;
            const auto start = Clock::now();
            Gtk::Widget* body = page.build();
            sigc::connection painted = window.signal_draw().connect(
                [&drawn](const Cairo::RefPtr<Cairo::Context>&) {
                    drawn = true;
                    return false;
                },
                true);
            window.add(*body);
            body->show_all();
            runUntil([&] { return drawn; });
            times.push_back(ms(Clock::now() - start));
            painted.disconnect();
            discardChild(window);
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        }
        const double m = median(times);
        pagesWithin = pagesWithin && m <= 50;
        std::printf(
            "open the %s page (built and first frame drawn): median %.1f ms (min %.1f, max "
            "%.1f) over %d rounds; target 50 ms\n",
            page.name, m, *std::min_element(times.begin(), times.end()),
            *std::max_element(times.begin(), times.end()), rounds);
    }

    // The bypass list editor over a list of 10,000 entries (every entry is a card).
    {
        NetworkProps network = state.config().networkProps;
        std::vector<std::string> many;
        for (int i = 0; i < 10000; ++i) {
            many.push_back("host" + std::to_string(i) + ".bypass.test");
        }
        network.bypassDomain = List<std::string>(many);
        container.read(providers::networkSettingProvider.notifier()).setState(network);
        bool drawn = false;
        const auto start = Clock::now();
        Gtk::Widget* body = pages::buildBypassDomainView(deps);
        sigc::connection painted = window.signal_draw().connect(
            [&drawn](const Cairo::RefPtr<Cairo::Context>&) {
                drawn = true;
                return false;
            },
            true);
        window.add(*body);
        body->show_all();
        runUntil([&] { return drawn; }, std::chrono::seconds(600));
        std::printf(
            "open the bypass list editor over 10,000 entries (built and first frame "
            "drawn): %.1f ms%s\n",
            ms(Clock::now() - start), drawn ? "" : " (no frame within 600 s)");
        painted.disconnect();
        discardChild(window);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        network.bypassDomain = defaultBypassDomain();
        container.read(providers::networkSettingProvider.notifier()).setState(network);
    }

    long notified = 0;
    std::vector<reactive::Subscription> watchers;
    const auto count = [&notified](const auto&, const auto&) { ++notified; };
    watchers.push_back(container.listen(providers::updateParamsProvider, count));
    watchers.push_back(container.listen(providers::coreStateProvider, count));
    watchers.push_back(container.listen(providers::needSetupProvider, count));
    watchers.push_back(container.listen(
        providers::patchClashConfigProvider.select([](const ClashConfig& c) { return c.ipv6; }),
        count));
    std::vector<double> toggles;
    for (int round = 0; round < 200 * rounds; ++round) {
        const long before = notified;
        const bool was = state.config().patchClashConfig.ipv6;
        const auto start = Clock::now();
        container.read(providers::patchClashConfigProvider.notifier())
            .updateState([](ClashConfig c) {
                c.ipv6 = !c.ipv6;
                return c;
            });
        const auto end = Clock::now();
        if (state.config().patchClashConfig.ipv6 == was || notified - before < 2) {
            std::fprintf(stderr, "a toggle did not reach the configuration and its watchers\n");
            return 1;
        }
        toggles.push_back(ms(end - start) * 1000);
    }
    const double toggle = median(toggles);
    std::printf(
        "a switch toggle to the stored configuration and every watcher: median %.1f us "
        "(max %.1f us) over %zu toggles; target 1000 us\n",
        toggle, *std::max_element(toggles.begin(), toggles.end()), toggles.size());
    watchers.clear();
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
