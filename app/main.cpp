// The application library's entry, called once by the engine with the rendering view and the
// entry arguments (the runner's command line without the program name). For now it reports the
// arguments it received, applies the default theme to the interface and installs the desktop
// objects the start-up will use: the main window, the render pause's hold on the view's frames
// and the source of deep links. The client's start-up builds on this entry.

#include <gdkmm/screen.h>
#include <glib.h>
#include <gtkmm/main.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/common/application_link_source.h"
#include "app/common/gtk/engine_frame_source.h"
#include "app/common/gtk/window.h"
#include "app/common/link_manager.h"
#include "app/common/render.h"
#include "app/common/single_instance_lock.h"
#include "app/theme/gtk/desktop_accent_reader.h"
#include "app/theme/gtk/font_set.h"
#include "app/theme/gtk/style_sheet_installer.h"
#include "platform/engine/rendering_view.h"
#include "platform/engine/vostrel_engine.h"

namespace {

// Ends the process at once, as closing the window and a second instance do.
[[noreturn]] void exitProcess(int status) {
    std::fflush(nullptr);
    _exit(status);
}

void installDesktopObjects(VostrelEngineView* view, const std::vector<std::string>& arguments) {
    static std::unique_ptr<vostrel::ApplicationLinkSource> links;
    links = std::make_unique<vostrel::ApplicationLinkSource>(g_application_get_default(),
                                                             vostrel::appLinksAmong(arguments));
    vostrel::linkManager().setSource(links.get());

    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(toplevel)) {
        vostrel::installWindow(std::make_unique<vostrel::Window>(
            GTK_WINDOW(toplevel),
            vostrel::Window::Hooks{[] { return vostrel::singleInstanceLock().acquire(); },
                                   exitProcess}));
    }
    if (auto* renderingView = vostrel::engine::RenderingView::fromHandle(view)) {
        static std::unique_ptr<vostrel::EngineFrameSource> frames;
        frames = std::make_unique<vostrel::EngineFrameSource>(GTK_WIDGET(view),
                                                              renderingView->frameDispatcher());
        vostrel::render().setFrameSource(frames.get());
    }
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
        applyTheme(view);
        installDesktopObjects(view, arguments);
    }
    return 0;
}
