#pragma once
// What the window benchmarks share: the client's state over the stand-in core of the bundle, as
// they start it (a private home, English texts, the style sheet, the real environment and the
// application's control root, the state's start), a loopback subscription server for the ones
// that import a profile, and the loop and figure helpers they time with.
//
// Main thread only; GTK must be initialised first. A WindowClient removes its home when it goes;
// the windows and roots a benchmark builds over it go first (declare them after it).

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
#include <utility>
#include <vector>

#include "app/control_root.h"
#include "app/environment.h"
#include "app/l10n/l10n.h"
#include "app/state/global_state.h"
#include "app/theme/gtk/style_sheet_installer.h"
#include "bench/standin_client.h"
#include "platform/reactive/reactive.h"
#include "tests/support/harness/loopback.h"

namespace vostrel::bench {

using WindowClock = std::chrono::steady_clock;

// Runs the main loop until `done` holds or `limit` passes; answers `done()`. Between dispatches
// that find nothing to do it sleeps 0.2 ms, so the limit is checked while the loop is idle.
inline bool runUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = WindowClock::now() + limit;
    while (!done() && WindowClock::now() < end) {
        if (!g_main_context_iteration(nullptr, FALSE) && !done()) {
            g_usleep(200);
        }
    }
    return done();
}

// Dispatches whatever is ready, without waiting.
inline void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Takes the window's content out and destroys it, as a closed page or sheet goes. gtkmm keeps a
// managed widget alive once it leaves its container, so a removal alone would keep each round's
// widgets, and all they watch, to the end of the run.
inline void discardChild(Gtk::Bin& bin) {
    if (Gtk::Widget* child = bin.get_child()) {
        bin.remove();
        delete child;
    }
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double ms(WindowClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A profile served on loopback at /sub with the given body and response headers.
class SubscriptionServer {
  public:
    explicit SubscriptionServer(std::string body,
                                std::vector<std::pair<std::string, std::string>> headers = {})
        : server_(soup_server_new(nullptr, nullptr)),
          body_(std::move(body)),
          headers_(std::move(headers)) {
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
        for (const auto& [name, value] : self->headers_) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "text/yaml", SOUP_MEMORY_COPY, self->body_.data(),
                                         self->body_.size());
    }

    SoupServer* server_;
    std::string body_;
    std::vector<std::pair<std::string, std::string>> headers_;
    int port_ = 0;
};

// The client's state over the stand-in core, started: English texts, the default style sheet,
// the real environment over a private home named after `name`, the control root.
class WindowClient {
  public:
    // `quietHost`: core deaths are printed and the controller does not host the core (for
    // benchmarks without the application root).
    WindowClient(const std::string& name, bool quietHost)
        : home_(makeHome(name)),
          english_(loadEnglish()),
          themes_(Gdk::Screen::get_default(), std::string(VOSTREL_SOURCE) + "/assets/icons") {
        themes_.update(ThemeProps{}, theme::kFallbackAccentColor);
        environment_ = std::make_unique<AppEnvironment>(
            standinPorts(home_, harness::standinCorePath(VOSTREL_BUNDLE), standin_, quietHost));
        // As the client does once its toolkit binding is up: the file logger writes its lines
        // from now on instead of holding every one of them (a delay test of thousands logs tens
        // of megabytes) for a binding that would never come.
        environment_->markUiBindingReady();
        control_ = std::make_unique<ControlRoot>(*environment_, standinPlatform());
    }
    ~WindowClient() {
        control_.reset();
        environment_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
    WindowClient(const WindowClient&) = delete;
    WindowClient& operator=(const WindowClient&) = delete;

    // The state's start; false (with a line on stderr) when it failed or did not finish.
    bool start() {
        async::Future<void> started = state().initApp(0);
        if (!runUntil([&] { return started.isCompleted(); }) || started.hasError()) {
            std::fprintf(stderr, "the application state did not start\n");
            return false;
        }
        return true;
    }

    // Readies the state to connect: the disclaimer accepted, no TUN, a free mixed port (which it
    // answers), and the HTTP client reading the state. `edit` changes the configuration further.
    int prepareToConnect(const std::function<void(Config&)>& edit = {}) {
        GlobalState& s = state();
        Config config = s.config();
        config.appSetting.disclaimerAccepted = true;
        config.patchClashConfig.tun.enable = false;
        const int mixedPort = harness::freeLoopbackPort();
        config.patchClashConfig.mixedPort = mixedPort;
        if (edit) {
            edit(config);
        }
        s.setConfig(std::move(config));
        environment_->bindHttpState(HttpStateReaders{
            .userAgent = [&s] { return s.ua(); },
            .startTime = [&s] { return s.startTime(); },
            .mixedPort = [&s] { return s.config().patchClashConfig.mixedPort; },
            .coreRunning = [&s] { return s.appState().runTime.has_value(); },
        });
        return mixedPort;
    }

    reactive::Container& bindContainer(std::vector<reactive::Override> overrides) {
        return control_->bindContainer(std::move(overrides));
    }

    GlobalState& state() { return control_->state(); }
    // The root's controller, made on the first call (after bindContainer).
    AppController& controller() {
        return state().appController() != nullptr ? *state().appController()
                                                  : control_->makeController();
    }
    AppEnvironment& environment() { return *environment_; }
    // The bridge to the stand-in core.
    ClashService& core() { return standin_->service(); }
    theme::StyleSheetInstaller& themes() { return themes_; }

  private:
    static std::string makeHome(const std::string& name) {
        std::string pattern = "/tmp/vostrel-" + name + "-XXXXXX";
        return ::mkdtemp(pattern.data());
    }
    static bool loadEnglish() {
        AppLocalizations::load(Locale{"en", std::nullopt, std::nullopt});
        return true;
    }

    std::string home_;
    // The texts load before the style sheet and the pages that read them.
    bool english_;
    theme::StyleSheetInstaller themes_;
    std::unique_ptr<harness::StandinCore> standin_;
    std::unique_ptr<AppEnvironment> environment_;
    std::unique_ptr<ControlRoot> control_;
};

}  // namespace vostrel::bench
