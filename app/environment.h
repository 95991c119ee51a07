#pragma once
// AppEnvironment: the one owner of the client's services and of the ports through which they
// reach outside the process. Start-up builds it once; everything above it (global state,
// controller, managers, screens) receives it, or the parts of it it needs, explicitly. Nothing
// else in the client is process-wide.
//
// What it holds:
// - the ports, made by whoever builds it (the desktop entry: the real adapters; tests: the fakes
//   of tests/support/fakes): clock, preference and secret stores, command runner, HTTP client
//   factory, core, desktop ports, script evaluator (by default the helper program's), dialog host;
// - the services it builds over them, in this order: paths, file logger, print, utils, debouncer
//   and throttler, secure profile store, preferences, single-instance lock, autostart entry,
//   system, deep links, render pause, HTTP hook and requests, core event hub, core.
//
// Each service is made after everything it depends on and gets it through its constructor;
// destruction runs in the reverse order, so no service outlives what it uses. The environment
// outlives every user: the desktop entry keeps it until the process ends, a test keeps it for
// the test.
//
// Late parts: the dialog host exists only once the application frame is built
// (bindDialogHost); the application state that the HTTP hook reads is bound when the global
// state exists (bindHttpState); the file logger writes nothing until markUiBindingReady.
// Desktop ports without an adapter yet are null.
//
// Threading: main thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/common/app_path.h"
#include "app/common/debounce_throttle.h"
#include "app/common/http.h"
#include "app/common/print.h"
#include "app/ports/core_api.h"
#include "app/ports/desktop_ports.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/services/process/command_runner.h"

namespace vostrel {

class AutoLaunch;
class ClashMessage;
class DialogHost;
class FileLogger;
class LinkManager;
class NetworkInterfaceSource;
class Preferences;
class Render;
class Request;
class ScriptEvaluator;
class SecureProfileUrlStore;
class SingleInstanceLock;
class System;
class Utils;

namespace services {
class KeyValueStore;
class SecretStore;
}  // namespace services

class AppEnvironment {
  public:
    using StorePtr = std::shared_ptr<services::KeyValueStore>;

    // What the builder supplies. The referenced ports must outlive the environment.
    struct Ports {
        // Where the client keeps its files. Required.
        std::unique_ptr<AppPath> paths;
        // Opens the preference store (its file lives under `paths`). Required.
        std::function<async::Future<StorePtr>(const AppPath& paths)> openPreferenceStore;
        // Secure storage. Required.
        std::shared_ptr<services::SecretStore> secrets;
        // Runs programs (argument vectors, never a shell). Required.
        std::shared_ptr<services::CommandRunner> commands;
        // Makes every HTTP client of the process. Required.
        VostrelHttpOverrides::ClientFactory makeHttpClient;
        // Makes the core over the services built before it; null: no core in this environment
        // (core() fails).
        std::function<std::unique_ptr<CoreApi>(AppEnvironment& environment)> makeCore;
        // True: the core is made by makeDeferredCore() instead of the constructor (making it
        // starts the core process, which the desktop entry does only once it holds the
        // single-instance lock).
        bool deferCore = false;
        // Time and timers; null: the current clock.
        async::Clock* clock = nullptr;
        // Console output of the log; empty: standard output in batches.
        CommonPrint::ConsoleWriter console;
        // The machine's network interfaces; null: the system's.
        std::shared_ptr<const NetworkInterfaceSource> networkInterfaces;
        // The directory of the autostart entry; empty: ~/.config/autostart.
        std::string autostartDirectory;
        // The running program as the autostart entry starts it; empty: this process's program.
        std::string executablePath;
        DesktopPorts desktop;
        // Runs the override script; null: the vostrel-script helper beside the running program
        // (HelperScriptEvaluator), owned by the environment.
        ScriptEvaluator* scripts = nullptr;
    };

    // Builds every service in the order above. Throws std::invalid_argument naming a missing
    // required port.
    explicit AppEnvironment(Ports ports);
    ~AppEnvironment();
    AppEnvironment(const AppEnvironment&) = delete;
    AppEnvironment& operator=(const AppEnvironment&) = delete;

    // Ports.
    async::Clock& clock() const noexcept { return *clock_; }
    services::CommandRunner& commands() const noexcept { return *commands_; }
    services::SecretStore& secrets() const noexcept { return *secrets_; }
    const DesktopPorts& desktop() const noexcept { return desktop_; }
    // Fail with std::logic_error while absent.
    CoreApi& core() const;
    DialogHost& dialogs() const;
    ScriptEvaluator& scripts() const;

    // Services.
    const AppPath& paths() const noexcept { return *paths_; }
    FileLogger& fileLogger() const noexcept { return *fileLogger_; }
    CommonPrint& print() const noexcept { return *print_; }
    // print().log as a function, for the services that take a log sink.
    std::function<void(std::string_view)> logSink() const;
    Utils& utils() const noexcept { return *utils_; }
    Debouncer& debouncer() const noexcept { return *debouncer_; }
    Throttler& throttler() const noexcept { return *throttler_; }
    SecureProfileUrlStore& secureProfiles() const noexcept { return *secureProfiles_; }
    Preferences& preferences() const noexcept { return *preferences_; }
    SingleInstanceLock& instanceLock() const noexcept { return *instanceLock_; }
    AutoLaunch& autoLaunch() const noexcept { return *autoLaunch_; }
    System& system() const noexcept { return *system_; }
    LinkManager& links() const noexcept { return *links_; }
    Render& render() const noexcept { return *render_; }
    const std::shared_ptr<const VostrelHttpOverrides>& http() const noexcept { return http_; }
    Request& request() const noexcept { return *request_; }
    ClashMessage& coreEvents() const noexcept { return *coreEvents_; }

    // Makes the deferred core (Ports::deferCore) on the first call; later calls, and calls when
    // the core was made at construction or no makeCore was given, do nothing.
    void makeDeferredCore();
    bool hasCore() const noexcept { return core_ != nullptr; }
    // The core or the dialog host, null while absent.
    CoreApi* coreOrNull() const noexcept { return core_.get(); }
    DialogHost* dialogsOrNull() const noexcept { return dialogs_; }

    // Late binding. The host must outlive the environment or be unbound (null) first.
    void bindDialogHost(DialogHost* host) noexcept { dialogs_ = host; }
    // Every HTTP client reads these from now on, at each use (no client is rebuilt).
    void bindHttpState(HttpStateReaders readers);
    // Lets the file logger write; lines logged before wait in its queue.
    void markUiBindingReady() noexcept { uiBindingReady_ = true; }

  private:
    // Ports (declared first: destroyed last).
    async::Clock* clock_;
    std::shared_ptr<services::SecretStore> secrets_;
    std::shared_ptr<services::CommandRunner> commands_;
    DesktopPorts desktop_;
    std::unique_ptr<ScriptEvaluator> ownedScripts_;
    ScriptEvaluator* scripts_;
    DialogHost* dialogs_ = nullptr;
    std::shared_ptr<HttpStateReaders> httpState_;
    bool uiBindingReady_ = false;
    std::function<std::unique_ptr<CoreApi>(AppEnvironment& environment)> makeCore_;

    // Services, in build order.
    std::unique_ptr<AppPath> paths_;
    std::unique_ptr<FileLogger> fileLogger_;
    std::unique_ptr<CommonPrint> print_;
    std::unique_ptr<Utils> utils_;
    std::unique_ptr<Debouncer> debouncer_;
    std::unique_ptr<Throttler> throttler_;
    std::unique_ptr<SecureProfileUrlStore> secureProfiles_;
    std::unique_ptr<Preferences> preferences_;
    std::unique_ptr<SingleInstanceLock> instanceLock_;
    std::unique_ptr<AutoLaunch> autoLaunch_;
    std::unique_ptr<System> system_;
    std::unique_ptr<LinkManager> links_;
    std::unique_ptr<Render> render_;
    std::shared_ptr<const VostrelHttpOverrides> http_;
    std::unique_ptr<Request> request_;
    std::unique_ptr<ClashMessage> coreEvents_;
    std::unique_ptr<CoreApi> core_;
};

}  // namespace vostrel
