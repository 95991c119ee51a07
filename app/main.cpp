// The application library's entry, called once by the engine with the rendering view and the
// entry arguments (the runner's command line without the program name). It reports the arguments
// it received, finds the automation plan, builds the application environment over the desktop's
// adapters, binds the toolkit, installs the error handlers and runs the start-up sequence
// (app/startup/startup_sequence.h): the single-instance lock, the core bridge, the global state,
// the window, the HTTP overrides and the application root. A second instance ends with status 0;
// a start-up that fails after the lock ends with status 1 once the core is down and the lock
// released.

#include <execinfo.h>
#include <gdkmm/screen.h>
#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/main.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/application/application.h"
#include "app/application/dialog_layers.h"
#include "app/clash/clash_core.h"
#include "app/clash/clash_message.h"
#include "app/clash/clash_service.h"
#include "app/common/app_path.h"
#include "app/common/application_link_source.h"
#include "app/common/error_mapper.h"
#include "app/common/gtk/desktop_adapters.h"
#include "app/common/gtk/desktop_cues.h"
#include "app/common/gtk/engine_frame_source.h"
#include "app/common/gtk/session_end.h"
#include "app/common/gtk/window.h"
#include "app/common/preferences.h"
#include "app/common/print.h"
#include "app/common/render.h"
#include "app/common/single_instance_lock.h"
#include "app/common/system.h"
#include "app/control_root.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/l10n/group_texts.h"
#include "app/l10n/l10n.h"
#include "app/l10n/locale_resolution.h"
#include "app/manager/connectivity_port_adapter.h"
#include "app/manager/gtk/lifecycle_port.h"
#include "app/pages/home/navigation.h"
#include "app/ports/core_errors.h"
#include "app/providers/mirrored_notifier.h"
#include "app/providers/state.h"
#include "app/services/handoff_server.h"
#include "app/services/native_channels.h"
#include "app/startup/ci_e2e_plan.h"
#include "app/startup/startup_sequence.h"
#include "app/state/global_state.h"
#include "app/theme/gtk/desktop_accent_reader.h"
#include "app/theme/gtk/font_set.h"
#include "app/theme/gtk/font_warmup.h"
#include "app/theme/gtk/style_sheet_installer.h"
#include "app/theme/theme_log.h"
#include "platform/async/timer.h"
#include "platform/engine/app_library.h"
#include "platform/engine/rendering_view.h"
#include "platform/engine/vostrel_engine.h"
#include "platform/reactive/reactive.h"
#include "platform/services/http/soup_http_client.h"
#include "platform/services/process/command_runner.h"
#include "platform/services/store/secret_store.h"

#ifndef VOSTREL_APP_VERSION
#define VOSTREL_APP_VERSION "0.0.0"
#endif

namespace {

using vostrel::async::Future;

// Ends the process at once, as closing the window and a second instance do.
[[noreturn]] void exitProcess(int status) {
    std::fflush(nullptr);
    _exit(status);
}

// What the entry builds, owned in one place for the life of the process (the only object of the
// library that lives as long). Destroyed in reverse: the theme, the root, then the state and its
// container, the core's service, the environment and the desktop's adapters it refers to.
struct Desktop {
    std::unique_ptr<vostrel::ApplicationLinkSource> links;
    std::unique_ptr<vostrel::Window> window;
    std::unique_ptr<vostrel::EngineFrameSource> frames;
    std::unique_ptr<vostrel::GioUrlOpener> urls;
    std::unique_ptr<vostrel::DesktopClipboard> clipboard;
    std::unique_ptr<vostrel::PluginTrayPort> tray;
    std::unique_ptr<vostrel::GtkLifecyclePort> lifecycle;
    std::unique_ptr<vostrel::NetworkManagerConnectivityPort> connectivity;
    std::unique_ptr<vostrel::App> cues;
    std::unique_ptr<vostrel::AppEnvironment> environment;
    // The bridge under the environment's core; either may go first.
    std::unique_ptr<vostrel::ClashService> coreService;
    // The global state and the provider container over the environment.
    std::unique_ptr<vostrel::ControlRoot> control;
    std::unique_ptr<vostrel::Application> root;
    // The interface's theme; built from the default theme settings until the application state
    // reads the stored ones.
    std::unique_ptr<vostrel::theme::StyleSheetInstaller> styleSheet;
    // The first screen's fonts, loading beside the start until the application adopts them.
    std::unique_ptr<vostrel::theme::FontWarmup> fonts;
    // The session's end and SIGTERM, SIGINT and SIGHUP, heard from before the core is spawned
    // until the process ends (a signal's default action would leave the core behind).
    std::unique_ptr<vostrel::SessionEndHook> sessionEnd;
    bool endRequested = false;
    vostrel::async::Timer endWatchdog;
};

std::unique_ptr<Desktop>& desktop() {
    static std::unique_ptr<Desktop> root;
    return root;
}

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> variables;
    gchar** names = g_listenv();
    for (gchar** name = names; name != nullptr && *name != nullptr; ++name) {
        if (const char* value = g_getenv(*name)) {
            variables.emplace(*name, value);
        }
    }
    g_strfreev(names);
    return variables;
}

// The automation plan path; looked for only when the automation variable is present at all.
std::optional<std::string> automationPlanPath(const std::vector<std::string>& arguments) {
    if (g_getenv("VOSTREL_CI_E2E") == nullptr) {
        return std::nullopt;
    }
    return vostrel::resolveCiE2ePlanPath(arguments, processEnvironment());
}

std::unique_ptr<vostrel::CoreApi> makeDesktopCore(Desktop* self,
                                                  vostrel::AppEnvironment& environment) {
    const vostrel::AppPath& paths = environment.paths();
    vostrel::ClashServiceOptions options;
    options.corePath = paths.corePath();
    options.homeDirPath = [&paths] { return paths.homeDirPath(); };
    options.log = environment.logSink();
    options.hub = &environment.coreEvents();
    self->coreService = std::make_unique<vostrel::ClashService>(std::move(options));
    vostrel::ClashCore::Options coreOptions;
    coreOptions.homeDirPath = [&paths] { return paths.homeDirPath(); };
    coreOptions.log = environment.logSink();
    return std::make_unique<vostrel::ClashCore>(*self->coreService, std::move(coreOptions));
}

void buildEnvironment(VostrelEngineView* view, const std::vector<std::string>& arguments) {
    auto root = std::make_unique<Desktop>();
    Desktop* self = root.get();
    root->links = std::make_unique<vostrel::ApplicationLinkSource>(
        g_application_get_default(), vostrel::appLinksAmong(arguments));
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(toplevel)) {
        // The hooks reach the environment once it exists; the window calls them only later.
        root->window = std::make_unique<vostrel::Window>(
            GTK_WINDOW(toplevel),
            vostrel::Window::Hooks{
                [self] { return self->environment->instanceLock().acquire(); }, exitProcess,
                [self] { self->environment->render().resume(); },
                [self] { self->environment->render().pause(); },
                [self](std::string_view line) { self->environment->print().log(line); }});
        root->lifecycle = std::make_unique<vostrel::GtkLifecyclePort>(GTK_WINDOW(toplevel));
    }
    // NetworkManager on the system bus (DBUS_SYSTEM_BUS_ADDRESS names another), followed once the
    // connectivity manager listens, when the environment and its log exist.
    GDBusConnection* systemBus = vostrel::systemBusOrNull();
    root->connectivity = std::make_unique<vostrel::NetworkManagerConnectivityPort>(
        systemBus, [self](std::string_view line) {
            if (self->environment) {
                self->environment->print().log(line);
            }
        });
    if (systemBus != nullptr) {
        g_object_unref(systemBus);
    }
    root->urls = std::make_unique<vostrel::GioUrlOpener>();
    root->clipboard = std::make_unique<vostrel::DesktopClipboard>();
    // No native side and no haptics on the desktop: sound cues fall back to the click sound.
    root->cues = std::make_unique<vostrel::App>(
        nullptr,
        vostrel::AppCueFallbacks{.haptic = {}, .clickSound = vostrel::playDesktopClickSound});
    auto* renderingView = vostrel::engine::RenderingView::fromHandle(view);
    if (renderingView != nullptr) {
        root->tray = std::make_unique<vostrel::PluginTrayPort>(
            renderingView->pluginRegistry(), [self](std::string_view line) {
                if (self->environment) {
                    self->environment->print().log(line);
                }
            });
    }

    vostrel::AppEnvironment::Ports ports;
    ports.paths = vostrel::makeDesktopAppPath();
    ports.openPreferenceStore = [self](const vostrel::AppPath& paths) {
        // The environment may still be under construction when the file is read.
        return vostrel::openPreferenceFile(paths.sharedPreferencesPath(),
                                           [self](const std::string& line) {
                                               if (self->environment) {
                                                   self->environment->print().log(line);
                                               } else {
                                                   g_printerr("[vostrel] %s\n", line.c_str());
                                               }
                                           });
    };
    ports.secrets = vostrel::services::makeLibsecretStore();
    ports.commands = vostrel::services::makeProcessCommandRunner();
    ports.makeHttpClient = [](vostrel::http::HttpClientOptions options) {
        return vostrel::http::makeSoupHttpClient(std::move(options));
    };
    // The core process starts only once this process holds the single-instance lock.
    ports.makeCore = [self](vostrel::AppEnvironment& environment) {
        return makeDesktopCore(self, environment);
    };
    ports.deferCore = true;
    ports.desktop.window = root->window.get();
    ports.desktop.links = root->links.get();
    ports.desktop.urls = root->urls.get();
    ports.desktop.clipboard = root->clipboard.get();
    ports.desktop.tray = root->tray.get();
    ports.desktop.lifecycle = root->lifecycle.get();
    ports.desktop.connectivity = root->connectivity.get();
    ports.desktop.cues = root->cues.get();
    ports.desktop.handoffServers = vostrel::handoffServerFactory();
    root->environment = std::make_unique<vostrel::AppEnvironment>(std::move(ports));
    vostrel::theme::setThemeLogSink(
        [self](const std::string& line) { self->environment->print().log(line); });

    if (renderingView != nullptr) {
        root->frames = std::make_unique<vostrel::EngineFrameSource>(
            GTK_WIDGET(view), renderingView->frameDispatcher());
        root->environment->render().setFrameSource(root->frames.get());
    }
    if (root->window) {
        // A window on screen is never paused, whatever asked for the pause last.
        root->window->followVisibility([self](bool shown) {
            if (self->environment) {
                self->environment->render().setWindowShown(shown);
            }
        });
    }
    desktop() = std::move(root);
}

void applyTheme(Desktop* self, VostrelEngineView* view) {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string assets =
        exe.parent_path().string() + "/data/" VOSTREL_ENGINE_ASSET_DIR "/assets";
    vostrel::engine::awaitFontConfiguration();
    vostrel::theme::registerApplicationFonts(assets + "/fonts/fonts.conf");
    self->styleSheet = std::make_unique<vostrel::theme::StyleSheetInstaller>(
        Glib::wrap(gtk_widget_get_screen(GTK_WIDGET(view)), true), assets + "/icons");
    self->styleSheet->update(
        vostrel::ThemeProps{},
        vostrel::theme::readDesktopAccentColor().value_or(vostrel::theme::kFallbackAccentColor));
    // The text styles of the home page, the first screen.
    const vostrel::theme::Theme& theme = self->styleSheet->theme();
    const vostrel::theme::TextTheme& text = theme.textTheme;
    self->fonts = std::make_unique<vostrel::theme::FontWarmup>(
        gtk_widget_get_screen(GTK_WIDGET(view)),
        std::vector<vostrel::theme::TextStyle>{text.headlineSmall, text.titleLarge, text.titleSmall,
                                               text.bodyLarge, text.bodyMedium, text.bodySmall,
                                               text.labelMedium},
        theme.textScale);
}

// The calling stack, one frame a line.
std::string stackTrace() {
    void* frames[48];
    const int count = backtrace(frames, 48);
    char** names = backtrace_symbols(frames, count);
    std::string text;
    for (int i = 1; names != nullptr && i < count; ++i) {
        text += names[i];
        text += '\n';
    }
    std::free(names);
    return text;
}

void logToolkitError(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
    try {
        std::string line = "[ui-error] ";
        if (domain != nullptr) {
            line += domain;
            line += ": ";
        }
        line += message != nullptr ? message : "";
        desktop()->environment->print().log(line + "\n" + stackTrace());
    } catch (...) {
        // A failure while logging the error is swallowed.
    }
}

void installGlobalErrorHandlers() {
    vostrel::async::setUncaughtErrorHandler([](std::exception_ptr error) {
        try {
            desktop()->environment->print().log("[uncaught] " + vostrel::errorText(error) + "\n" +
                                                stackTrace());
        } catch (...) {
            // A failure while logging the error is swallowed.
        }
    });
    const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING);
    for (const char* domain : {"Gtk", "Gdk", "GLib-GObject", "Pango", "GdkPixbuf"}) {
        g_log_set_handler(domain, levels, logToolkitError, nullptr);
    }
}

// Tests make one start-up step fail through this variable, to see the process end with the lock
// released; it names the step ("initApp", "initWindow" or "showApplication"). The second variable
// names a step during which the process sends itself SIGTERM, as a session's end would.
void faultWhenAsked(const char* step) {
    const char* signalled = g_getenv("VOSTREL_TEST_STARTUP_SIGNAL");
    if (signalled != nullptr && std::string(signalled) == step) {
        std::raise(SIGTERM);
    }
    const char* fault = g_getenv("VOSTREL_TEST_STARTUP_FAULT");
    if (fault != nullptr && std::string(fault) == step) {
        throw std::runtime_error(std::string("fault injected into ") + step);
    }
}

// The platform's facts for the global state; everything else it reaches comes from the
// environment (app/control_root.h).
vostrel::StatePlatform desktopPlatform() {
    return vostrel::StatePlatform{
        .coreVersion = "",
        .packageInfo =
            [] {
                return Future<vostrel::PackageInfo>::ready(
                    vostrel::PackageInfo{"Vostrel", VOSTREL_APP_VERSION, "1"});
            },
        .corePalette = {},
        .accentColor =
            [] {
                return Future<std::optional<vostrel::color::Argb>>::ready(
                    vostrel::theme::readDesktopAccentColor());
            },
        .platformLocale =
            [] {
                return vostrel::platformLocales(vostrel::LocaleEnvironment::fromProcess()).front();
            },
        .loadLocalizations =
            [](const vostrel::Locale& locale) { vostrel::AppLocalizations::load(locale); },
        .mapError = [](std::string_view raw) { return vostrel::ErrorMapper::mapError(raw); },
        .genericErrorMessage =
            [] { return vostrel::AppLocalizations::current().genericErrorMessage(); },
    };
}

Future<void> initApp(Desktop* self, std::int64_t version) {
    faultWhenAsked("initApp");
    self->control = std::make_unique<vostrel::ControlRoot>(*self->environment, desktopPlatform());
    return self->control->state().initApp(version);
}

// The runner leaves the window unmapped: it appears once it has its size and place, and not at
// all during a silent start (the tray's Show brings it).
Future<void> initWindow(Desktop* self) {
    faultWhenAsked("initWindow");
    vostrel::WindowPort* window = self->environment->desktop().window;
    if (window == nullptr) {
        co_return;
    }
    const vostrel::Config& config = self->control->state().config();
    const bool silent = config.appSetting.silentLaunch;
    Future<void> placed = window->init(config.windowProps);
    co_await placed;
    if (!silent) {
        Future<void> shown = window->show();
        co_await shown;
    }
}

void installHttpOverrides(Desktop* self) {
    vostrel::GlobalState& state = self->control->state();
    self->environment->bindHttpState(vostrel::HttpStateReaders{
        .userAgent = [&state] { return state.ua(); },
        .startTime = [&state] { return state.startTime(); },
        .mixedPort = [&state] { return state.config().patchClashConfig.mixedPort; },
        .coreRunning = [&state] { return state.appState().runTime.has_value(); },
    });
}

void showApplication(Desktop* self, VostrelEngineView* view, std::optional<std::string> planPath) {
    faultWhenAsked("showApplication");
    auto* renderingView = vostrel::engine::RenderingView::fromHandle(view);
    if (renderingView == nullptr) {
        throw std::logic_error("the engine's view is not a rendering view");
    }
    // Before the first text of the application is laid out.
    self->fonts->adopt();
    vostrel::reactive::Container& container = self->control->bindContainer(
        {vostrel::providers::navigationCatalogueProvider.overrideWithValue(
            vostrel::pages::Navigation::instance().getItems())});
    self->root = std::make_unique<vostrel::Application>(
        vostrel::Application::Deps{*self->environment, self->control->state(), container,
                                   std::move(planPath)},
        *renderingView);
}

Future<bool> shutDownCore(Desktop* self) {
    vostrel::AppEnvironment& environment = *self->environment;
    if (!environment.hasCore()) {
        co_return true;
    }
    Future<bool> stopping = environment.core().shutdown();
    co_await stopping;
    Future<bool> destroying = environment.core().destroy();
    co_await destroying;
    co_return true;
}

// The end the session or a signal asks for: the root's exit path. Asked before the root exists,
// it runs once the start has shown it; a failed start ends the process anyway.
void requestEnd(Desktop* self) {
    if (self->root) {
        self->root->requestTerminate();
        return;
    }
    self->environment->print().log("[boot] told to end before the application was shown");
    self->endRequested = true;
    // A step that never completes must not keep alive a process that was told to end.
    self->endWatchdog = vostrel::async::Timer::oneShot(vostrel::AppController::kExitWatchdog,
                                                       [] { exitProcess(0); });
}

void hearSessionEnd(Desktop* self) {
    GApplication* application = g_application_get_default();
    if (application == nullptr) {
        return;
    }
    // Longer than the exit's own watchdog, which ends the process first.
    self->sessionEnd = std::make_unique<vostrel::SessionEndHook>(
        application, [self] { requestEnd(self); },
        vostrel::AppController::kExitWatchdog + std::chrono::seconds(1));
}

Future<std::int64_t> widened(Future<int> version) {
    const int value = co_await version;
    co_return std::int64_t{value};
}

vostrel::StartupSteps startupSteps(Desktop* self, VostrelEngineView* view,
                                   std::optional<std::string> planPath) {
    vostrel::AppEnvironment& environment = *self->environment;
    vostrel::StartupSteps steps;
    steps.acquireLock = [&environment] { return environment.instanceLock().acquire(); };
    steps.systemVersion = [&environment] { return widened(environment.system().version()); };
    steps.preloadCore = [&environment] {
        environment.makeDeferredCore();
        return environment.core().preload();
    };
    steps.initApp = [self](std::int64_t version) { return initApp(self, version); };
    steps.acceptDisclaimerInMemory = [self] {
        vostrel::Config config = self->control->state().config();
        if (!config.appSetting.disclaimerAccepted) {
            config.appSetting.disclaimerAccepted = true;
            self->control->state().setConfig(std::move(config));
        }
    };
    steps.initWindow = [self] { return initWindow(self); };
    steps.installHttpOverrides = [self] { installHttpOverrides(self); };
    steps.showApplication = [self, view, planPath] { showApplication(self, view, planPath); };
    steps.shutdownCore = [self] { return shutDownCore(self); };
    steps.releaseLock = [&environment] { environment.instanceLock().release(); };
    steps.log = environment.logSink();
    return steps;
}

Future<void> start(VostrelEngineView* view, std::vector<std::string> arguments) {
    std::optional<std::string> planPath = automationPlanPath(arguments);
    buildEnvironment(view, arguments);
    Desktop* self = desktop().get();
    // The toolkit's C++ binding (the runner is plain GTK); the file logger may write from now on.
    Gtk::Main::init_gtkmm_internals();
    self->environment->markUiBindingReady();
    installGlobalErrorHandlers();
    applyTheme(self, view);
    hearSessionEnd(self);

    Future<vostrel::StartupOutcome> starting =
        vostrel::runStartup(startupSteps(self, view, planPath), planPath);
    const vostrel::StartupOutcome outcome = co_await starting;
    switch (outcome) {
        case vostrel::StartupOutcome::shown:
            self->environment->print().log("[boot] application shown");
            if (self->endRequested) {
                self->endWatchdog.cancel();
                self->root->requestTerminate();
            }
            break;
        case vostrel::StartupOutcome::anotherInstance:
            exitProcess(0);
        case vostrel::StartupOutcome::failed:
            // After the loop has written out the last lines.
            Glib::signal_idle().connect_once(
                [outcome] { exitProcess(vostrel::startupExitStatus(outcome)); });
            break;
    }
}

}  // namespace

extern "C" VOSTREL_APP_EXPORT int vostrel_app_entry(VostrelEngineView* view, int argc,
                                                    const char* const* argv) {
    std::string line = "[vostrel] [boot] entry arguments (" + std::to_string(argc) + "):";
    std::vector<std::string> arguments(argv, argv + argc);
    for (int i = 0; i < argc; ++i) {
        gchar* escaped = g_strescape(argv[i], nullptr);
        line += " \"";
        line += escaped;
        line += '"';
        g_free(escaped);
    }
    g_print("%s\n", line.c_str());
    if (view) {
        vostrel::async::spawn(start(view, std::move(arguments)));
    }
    return 0;
}
