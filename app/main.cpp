// The application library's entry, called once by the engine with the rendering view and the
// entry arguments (the runner's command line without the program name). For now it reports the
// arguments it received, builds the application environment over the desktop's adapters (the
// main window, the source of deep links, the stores, the command runner, the HTTP client; no core
// yet), applies the default theme to the interface and gives the render pause its hold on the
// view's frames. The client's start-up builds on this entry.

#include <gdkmm/screen.h>
#include <glib.h>
#include <gtkmm/main.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/common/app_path.h"
#include "app/common/application_link_source.h"
#include "app/common/gtk/engine_frame_source.h"
#include "app/common/gtk/window.h"
#include "app/common/preferences.h"
#include "app/common/render.h"
#include "app/common/single_instance_lock.h"
#include "app/environment.h"
#include "app/theme/gtk/desktop_accent_reader.h"
#include "app/theme/gtk/font_set.h"
#include "app/theme/gtk/style_sheet_installer.h"
#include "app/theme/theme_log.h"
#include "platform/engine/rendering_view.h"
#include "platform/engine/vostrel_engine.h"
#include "platform/services/http/soup_http_client.h"
#include "platform/services/process/command_runner.h"
#include "platform/services/store/secret_store.h"

namespace {

// Ends the process at once, as closing the window and a second instance do.
[[noreturn]] void exitProcess(int status) {
    std::fflush(nullptr);
    _exit(status);
}

// What the entry builds, owned in one place for the life of the process: the desktop's adapters
// first, then the environment over them (destroyed first).
struct Desktop {
    std::unique_ptr<vostrel::ApplicationLinkSource> links;
    std::unique_ptr<vostrel::Window> window;
    std::unique_ptr<vostrel::EngineFrameSource> frames;
    std::unique_ptr<vostrel::AppEnvironment> environment;
};

std::unique_ptr<Desktop>& desktop() {
    static std::unique_ptr<Desktop> root;
    return root;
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
    }

    vostrel::AppEnvironment::Ports ports;
    ports.paths = vostrel::makeDesktopAppPath();
    ports.openPreferenceStore = [](const vostrel::AppPath& paths) {
        return vostrel::openPreferenceFile(paths.sharedPreferencesPath());
    };
    ports.secrets = vostrel::services::makeLibsecretStore();
    ports.commands = vostrel::services::makeProcessCommandRunner();
    ports.makeHttpClient = [](vostrel::http::HttpClientOptions options) {
        return vostrel::http::makeSoupHttpClient(std::move(options));
    };
    ports.desktop.window = root->window.get();
    ports.desktop.links = root->links.get();
    root->environment = std::make_unique<vostrel::AppEnvironment>(std::move(ports));
    vostrel::theme::setThemeLogSink(
        [self](const std::string& line) { self->environment->print().log(line); });

    if (auto* renderingView = vostrel::engine::RenderingView::fromHandle(view)) {
        root->frames = std::make_unique<vostrel::EngineFrameSource>(
            GTK_WIDGET(view), renderingView->frameDispatcher());
        root->environment->render().setFrameSource(root->frames.get());
    }
    desktop() = std::move(root);
}

// The theme of the interface for the life of the process. Until the application state reads the
// stored settings, it is built from the default theme settings.
std::unique_ptr<vostrel::theme::StyleSheetInstaller>& styleSheetInstaller() {
    static std::unique_ptr<vostrel::theme::StyleSheetInstaller> installer;
    return installer;
}

void applyTheme(VostrelEngineView* view) {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string assets =
        exe.parent_path().string() + "/data/" VOSTREL_ENGINE_ASSET_DIR "/assets";
    Gtk::Main::init_gtkmm_internals();  // the runner is plain GTK
    vostrel::theme::registerApplicationFonts(assets + "/fonts/fonts.conf");
    styleSheetInstaller() = std::make_unique<vostrel::theme::StyleSheetInstaller>(
        Glib::wrap(gtk_widget_get_screen(GTK_WIDGET(view)), true), assets + "/icons");
    styleSheetInstaller()->update(
        vostrel::ThemeProps{},
        vostrel::theme::readDesktopAccentColor().value_or(vostrel::theme::kFallbackAccentColor));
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
        buildEnvironment(view, arguments);
        applyTheme(view);
    }
    return 0;
}
