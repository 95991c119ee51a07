// An application library for the runner's process tests, installed as lib/libvostrel_app.so in a
// test bundle. Its entry appends what it finds (arguments, window, title bar, icon, focus, plugin
// order) as one JSON line to the file named by VOSTREL_TEST_REPORT, and later events as further
// lines; each deep link that reaches it through the application's link source is a "link" event.
// VOSTREL_TEST_SCRIPT steers the rest of the run:
//   "quit"                   close the window once the entry has returned;
//   "hide-until-presented"   keep the window hidden, close it once it is mapped;
//   unset                    show the window and leave it up.
// Like the client's own library, it shows the window itself (the runner leaves it unmapped),
// except while it keeps it hidden.

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/common/application_link_source.h"
#include "platform/engine/rendering_view.h"
#include "platform/engine/vostrel_engine.h"

namespace {

std::string reportPath;
std::unique_ptr<vostrel::ApplicationLinkSource> linkSource;

void append(const nlohmann::json& event) {
    const std::string line = event.dump() + "\n";
    const int fd = open(reportPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        g_printerr("report app: cannot open %s\n", reportPath.c_str());
        return;
    }
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        g_printerr("report app: short write to %s\n", reportPath.c_str());
    }
    close(fd);
}

nlohmann::json textOrNull(const char* text) {
    return text != nullptr ? nlohmann::json(text) : nlohmann::json(nullptr);
}

// The side of every icon the window hands to the window manager.
nlohmann::json iconSizes(GtkWindow* window) {
    nlohmann::json sizes = nlohmann::json::array();
    GList* icons = gtk_window_get_icon_list(window);
    for (GList* icon = icons; icon != nullptr; icon = icon->next) {
        sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(icon->data)));
    }
    g_list_free(icons);
    return sizes;
}

gboolean closeWindow(gpointer window) {
    gtk_window_close(GTK_WINDOW(window));
    return G_SOURCE_REMOVE;
}

void onActivate(GApplication* application, gpointer) {
    append({{"event", "activate"},
            {"windows", g_list_length(gtk_application_get_windows(GTK_APPLICATION(application)))}});
}

void onMap(GtkWidget* window, gpointer) {
    append({{"event", "map"}});
    g_idle_add(closeWindow, window);
}

}  // namespace

extern "C" VOSTREL_APP_EXPORT int vostrel_app_entry(VostrelEngineView* handle, int argc,
                                                    const char* const* argv) {
    const char* path = g_getenv("VOSTREL_TEST_REPORT");
    if (path == nullptr) {
        g_printerr("report app: VOSTREL_TEST_REPORT is not set\n");
        return 1;
    }
    reportPath = path;

    GtkWidget* view = GTK_WIDGET(handle);
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(view));
    GApplication* application = g_application_get_default();

    nlohmann::json arguments = nlohmann::json::array();
    std::vector<std::string> argumentList;
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(argv[i]);
        argumentList.emplace_back(argv[i]);
    }
    nlohmann::json plugins = nlohmann::json::array();
    bool pluginNamesMatch = true;
    if (auto* renderingView = vostrel::engine::RenderingView::fromHandle(handle)) {
        for (const auto& entry : renderingView->pluginRegistry().entries()) {
            plugins.push_back(entry.className);
            pluginNamesMatch = pluginNamesMatch && entry.plugin->className() == entry.className;
        }
    }
    GtkWidget* titlebar = gtk_window_get_titlebar(window);
    const bool headerBar = titlebar != nullptr && GTK_IS_HEADER_BAR(titlebar);
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(window, &width, &height);

    append({
        {"event", "entry"},
        {"args", arguments},
        {"argvTerminated", argv[argc] == nullptr},
        {"plugins", plugins},
        {"pluginNamesMatch", pluginNamesMatch},
        {"applicationType", G_OBJECT_TYPE_NAME(application)},
        {"applicationId", textOrNull(g_application_get_application_id(application))},
        {"programName", textOrNull(g_get_prgname())},
        {"windows", g_list_length(gtk_application_get_windows(GTK_APPLICATION(application)))},
        {"title", textOrNull(gtk_window_get_title(window))},
        {"headerBar", headerBar},
        {"headerBarTitle",
         headerBar ? textOrNull(gtk_header_bar_get_title(GTK_HEADER_BAR(titlebar))) : nullptr},
        {"closeButton",
         headerBar && gtk_header_bar_get_show_close_button(GTK_HEADER_BAR(titlebar))},
        {"icon", gtk_window_get_icon(window) != nullptr},
        {"iconSizes", iconSizes(window)},
        {"defaultSize", {width, height}},
        {"windowVisible", gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE},
        {"viewIsChild", gtk_bin_get_child(GTK_BIN(window)) == view},
        {"viewVisible", gtk_widget_get_visible(view) != FALSE},
        {"viewHasFocus", gtk_window_get_focus(window) == view},
    });

    g_signal_connect_after(application, "activate", G_CALLBACK(onActivate), nullptr);
    linkSource = std::make_unique<vostrel::ApplicationLinkSource>(
        application, vostrel::appLinksAmong(argumentList));
    (void)linkSource->listen([](const std::string& link) {
        append({{"event", "link"}, {"link", link}});
    });
    const std::string script =
        g_getenv("VOSTREL_TEST_SCRIPT") ? g_getenv("VOSTREL_TEST_SCRIPT") : "";
    if (script == "quit") {
        g_idle_add(closeWindow, window);
    }
    if (script == "hide-until-presented") {
        append({{"event", "hidden"}});
        g_signal_connect(window, "map", G_CALLBACK(onMap), nullptr);
    } else {
        gtk_widget_show(GTK_WIDGET(window));
    }
    return 0;
}
