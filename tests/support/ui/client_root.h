#pragma once
// The client's application root in a test window, over the real application controller, the
// stand-in core (VostrelCore of the bundle) and the libsoup HTTP client; the rest of the
// environment is the fakes' (clipboard, links, cues, stores). The controller's start has run
// once `ready()` holds. Header only; used by the home page's UI test and its benchmark.
//
// Main thread only; the window outlives the root.

#include <gtkmm/window.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application/application.h"
#include "app/application/dialog_layers.h"
#include "app/common/app_path.h"
#include "app/control_root.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/l10n/group_texts.h"
#include "app/l10n/l10n.h"
#include "app/pages/home/navigation.h"
#include "app/ports/core_errors.h"
#include "app/providers/app.h"
#include "app/providers/state.h"
#include "app/state/global_state.h"
#include "platform/async/worker.h"
#include "platform/reactive/reactive.h"
#include "platform/services/http/soup_http_client.h"
#include "tests/support/fakes/fake_environment.h"
#include "tests/support/harness/loopback.h"
#include "tests/support/harness/standin_core.h"
#include "tests/support/harness/test_platform.h"

namespace vostrel::uitest {

// A subscription the stand-in core accepts: one proxy, a group and rules ending in DIRECT, on
// `mixedPort` (the client takes the profile's network settings).
inline std::string standinSubscription(std::uint16_t mixedPort) {
    return "mixed-port: " + std::to_string(mixedPort) +
           "\n"
           "mode: rule\n"
           "proxies:\n"
           "  - name: Planted\n"
           "    type: ss\n"
           "    server: 127.0.0.1\n"
           "    port: 8388\n"
           "    cipher: aes-128-gcm\n"
           "    password: \"ui-test\"\n"
           "proxy-groups:\n"
           "  - name: Proxy\n"
           "    type: select\n"
           "    proxies: [Planted, DIRECT]\n"
           "rules:\n"
           "  - MATCH,DIRECT\n";
}

class ClientRoot {
  public:
    explicit ClientRoot(Gtk::Window& window) {
        const std::string corePath = harness::standinCorePath();
        environment_ = std::make_unique<fakes::FakeEnvironment>(
            [this, corePath](AppEnvironment& built) {
                // The core reads the profiles where the client writes them.
                harness::StandinCore::Options options;
                options.corePath = corePath;
                options.home = built.paths().homeDirPath().value();
                options.hub = &built.coreEvents();
                standin_ = std::make_unique<harness::StandinCore>(std::move(options));
                return standin_->takeCore();
            },
            [](http::HttpClientOptions options) {
                return http::makeSoupHttpClient(std::move(options));
            });
        AppEnvironment& env = **environment_;
        StatePlatform platform = harness::testPlatform();
        platform.genericErrorMessage = [] {
            return AppLocalizations::current().genericErrorMessage();
        };
        control_ = std::make_unique<ControlRoot>(env, std::move(platform));
        started_ = control_->state().initApp(0);
        window_ = &window;
    }

    // The second half, once initApp has completed (the caller runs the loop until then). With
    // `tunEnabled` the TUN setting keeps its default (on), and the start asks for the
    // administrator's password.
    void mount(bool tunEnabled = false) {
        if (started_.hasError()) {
            std::rethrow_exception(started_.error());
        }
        AppEnvironment& env = **environment_;
        GlobalState& global = control_->state();
        // The disclaimer was accepted on an earlier start, and the TUN mode (which asks for the
        // administrator's password) is off unless asked for.
        Config config = global.config();
        config.appSetting.disclaimerAccepted = true;
        config.patchClashConfig.tun.enable = tunEnabled;
        global.setConfig(std::move(config));
        env.bindHttpState(HttpStateReaders{
            .userAgent = [&global] { return global.ua(); },
            .startTime = [&global] { return global.startTime(); },
            .mixedPort = [&global] { return global.config().patchClashConfig.mixedPort; },
            .coreRunning = [&global] { return global.appState().runTime.has_value(); },
        });
        container_ =
            &control_->bindContainer({providers::navigationCatalogueProvider.overrideWithValue(
                pages::Navigation::instance().getItems())});
        root_ = std::make_unique<Application>(
            Application::Deps{env, global, *container_, std::nullopt}, *window_);
    }

    ~ClientRoot() {
        dropRoot();
        // A profile's file the root had begun to write is still written on a worker (and its
        // continuation may start the next); the home goes only once they have all ended, or
        // the write would make the home's folder again after its removal.
        for (int i = 0; i < 100000; ++i) {
            const bool working = async::workersInFlight() > 0;
            if (!working && g_main_context_pending(nullptr) == FALSE) {
                break;
            }
            g_main_context_iteration(nullptr, working);
        }
        environment_.reset();
    }

    // The root's teardown, the environment kept (its files stay for the caller to read): the
    // exit runs to its end first (the window's close ends it), so the root's own exit on its way
    // out finds it done; without it the root goes with its work in flight. Then the root, the
    // state and the container go, and what they left queued runs out. Once only.
    void dropRoot() {
        AppController* controller =
            control_ && exitOnTeardown_ ? control_->state().appController() : nullptr;
        if (controller != nullptr) {
            async::Future<void> exiting = controller->handleExit();
            for (int i = 0; i < 100000 && !exiting.isCompleted(); ++i) {
                g_main_context_iteration(nullptr, TRUE);
            }
        }
        root_.reset();
        control_.reset();
        container_ = nullptr;
        // The log's queued writes reach the environment's files; let them finish first.
        for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
        }
    }

    // The teardown drops the root with whatever it is doing, without running the exit first.
    void skipExitOnTeardown() { exitOnTeardown_ = false; }

    const async::Future<void>& started() const { return started_; }
    bool ready() { return container_ && container_->read(providers::initProvider); }
    bool running() { return container_->read(providers::runTimeProvider).has_value(); }
    bool hasProfile() { return !container_->read(providers::profilesProvider).empty(); }

    fakes::FakeEnvironment& environment() { return *environment_; }
    GlobalState& state() { return control_->state(); }
    reactive::Container& ref() { return *container_; }
    Application& root() { return *root_; }
    bool mounted() const { return root_ != nullptr; }

    std::string consoleText() const {
        std::string all;
        for (const std::string& line : environment_->console) {
            all += line + "\n";
        }
        return all;
    }
    std::size_t consoleCount(const std::string& part) const {
        return static_cast<std::size_t>(std::count_if(
            environment_->console.begin(), environment_->console.end(),
            [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }

  private:
    std::unique_ptr<harness::StandinCore> standin_;
    std::unique_ptr<fakes::FakeEnvironment> environment_;
    std::unique_ptr<ControlRoot> control_;
    async::Future<void> started_;
    reactive::Container* container_ = nullptr;
    Gtk::Window* window_ = nullptr;
    std::unique_ptr<Application> root_;
    bool exitOnTeardown_ = true;
};

}  // namespace vostrel::uitest
