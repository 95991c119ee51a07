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
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/control_root.h"
#include "app/environment.h"
#include "app/l10n/group_texts.h"
#include "app/l10n/l10n.h"
#include "app/pages/screens.h"
#include "app/pages/tools/gtk/settings_pages.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/state/global_state.h"
#include "app/theme/gtk/style_sheet_installer.h"
#include "bench/standin_client.h"
#include "platform/reactive/reactive.h"

namespace vostrel {
namespace {

using Clock = std::chrono::steady_clock;

bool runUntil(const std::function<bool()>& done,
              std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) {
        g_main_context_iteration(nullptr, TRUE);
    }
    return done();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

int run(int rounds) {
    const char* bundle = std::getenv("VOSTREL_BUNDLE_DIR");
    const std::string corePath =
        std::string(bundle != nullptr ? bundle : VOSTREL_BUNDLE) + "/VostrelCore";
    char pattern[] = "/tmp/vostrel-settings-pages-XXXXXX";
    const std::string home = ::mkdtemp(pattern);

    AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
    theme::StyleSheetInstaller themes(Gdk::Screen::get_default(),
                                      std::string(VOSTREL_SOURCE) + "/assets/icons");
    themes.update(ThemeProps{}, theme::kFallbackAccentColor);

    std::unique_ptr<ClashService> service;
    auto environment =
        std::make_unique<AppEnvironment>(bench::standinPorts(home, corePath, service, true));
    ControlRoot control(*environment, bench::standinPlatform());
    GlobalState& state = control.state();
    async::Future<void> started = state.initApp(0);
    if (!runUntil([&] { return started.isCompleted(); }) || started.hasError()) {
        std::fprintf(stderr, "the application state did not start\n");
        return 1;
    }
    reactive::Container& container = control.bindContainer(std::vector<reactive::Override>{
        providers::navigationCatalogueProvider.overrideWithValue({})});
    const pages::ScreenDeps deps{container, state, *environment, {}};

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
            window.remove();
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
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return pagesWithin && toggle <= 1000 ? 0 : 2;
}

}  // namespace
}  // namespace vostrel

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    Gtk::Main::init_gtkmm_internals();
    return vostrel::run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 7);
}
