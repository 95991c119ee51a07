#include "platform/plugins/tray_plugin.h"

#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "platform/common/loaded_library.h"
#include "platform/engine/rendering_view.h"

namespace vostrel::plugins {

namespace {

constexpr const char* kIndicatorId = "vostrel";
constexpr const char* kTitle = "Vostrel";
// The bus name of the desktop's register of tray items; a tray host runs beside it.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// A session bus that could not be reached is asked for again after this long.
constexpr guint kBusRetrySeconds = 2;

// The indicator library (and the menu exporter it loads) is opened when a tray host first
// appears: a desktop without one never loads it.
#define VOSTREL_INDICATOR_FUNCTIONS(X) \
    X(app_indicator_new)               \
    X(app_indicator_set_title)         \
    X(app_indicator_set_icon_full) X(app_indicator_set_status) X(app_indicator_set_menu)

struct IndicatorLibrary {
#define VOSTREL_INDICATOR_FIELD(name) decltype(&::name) name = nullptr;
    VOSTREL_INDICATOR_FUNCTIONS(VOSTREL_INDICATOR_FIELD)
#undef VOSTREL_INDICATOR_FIELD
    std::string error;  // empty when every function was found
};

const IndicatorLibrary& indicatorLibrary() {
    static const IndicatorLibrary loaded = [] {
        IndicatorLibrary functions;
        // The name the library is installed under (its ABI version).
        LoadedLibrary library("libayatana-appindicator3.so.1");
#define VOSTREL_INDICATOR_LOOKUP(name) functions.name = library.function<decltype(&::name)>(#name);
        VOSTREL_INDICATOR_FUNCTIONS(VOSTREL_INDICATOR_LOOKUP)
#undef VOSTREL_INDICATOR_LOOKUP
        if (!library.ok()) {
            functions.error = library.error();
        }
        return functions;
    }();
    return loaded;
}

GtkWidget* newItemWidget(const TrayMenuItem& item) {
    switch (item.kind) {
        case TrayMenuItem::Kind::separator:
            return gtk_separator_menu_item_new();
        case TrayMenuItem::Kind::checkbox:
            return gtk_check_menu_item_new_with_label(item.label.c_str());
        case TrayMenuItem::Kind::normal:
            break;
    }
    return gtk_menu_item_new_with_label(item.label.c_str());
}

}  // namespace

TrayPlugin::TrayPlugin(std::filesystem::path imagesDir) : imagesDir_(std::move(imagesDir)) {}

TrayPlugin::~TrayPlugin() {
    // A pending ask for the bus ends with "cancelled" and leaves this object alone.
    if (busCancel_ != nullptr) {
        g_cancellable_cancel(busCancel_);
        g_object_unref(busCancel_);
    }
    if (busRetry_ != 0) {
        g_source_remove(busRetry_);
    }
    if (watcherWatch_ != 0) {
        g_bus_unwatch_name(watcherWatch_);
    }
    // The indicator goes first: it withdraws the item from the bus and lets go of the menu.
    if (indicator_ != nullptr) {
        g_signal_handlers_disconnect_by_data(indicator_, this);
        g_object_unref(indicator_);
    }
    if (menuWidget_ != nullptr) {
        gtk_widget_destroy(menuWidget_);
        g_object_unref(menuWidget_);
    }
    g_clear_object(&bus_);
}

void TrayPlugin::setListener(std::function<void(TrayAction)> listener) {
    listener_ = std::move(listener);
}

bool TrayPlugin::canShowIcon() const {
    return indicatorLibrary().error.empty();
}

void TrayPlugin::setLog(std::function<void(std::string_view)> log) {
    log_ = std::move(log);
}

void TrayPlugin::onConnectionChanged(AppIndicator*, gboolean connected, gpointer self) {
    static_cast<TrayPlugin*>(self)->hostChanged(connected != FALSE);
}

void TrayPlugin::hostChanged(bool present) {
    if (present) {
        hostMissingLogged_ = false;
        return;
    }
    if (!hostMissingLogged_) {
        hostMissingLogged_ = true;
        if (log_) {
            log_("[tray] no tray host on the session bus; the tray icon waits for one");
        }
    }
}

void TrayPlugin::update(const TrayMenu& menu) {
    if (indicator_ != nullptr) {
        show(menu);
        return;
    }
    if (watcherPresent_) {
        show(menu);
        return;
    }
    pending_ = menu;
    if (bus_ == nullptr && busCancel_ == nullptr && busRetry_ == 0) {
        requestBus();
    }
}

void TrayPlugin::requestBus() {
    busCancel_ = g_cancellable_new();
    g_bus_get(G_BUS_TYPE_SESSION, busCancel_, &TrayPlugin::onBusReady, this);
}

void TrayPlugin::onBusReady(GObject*, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (bus == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);  // the plugin is gone
        return;
    }
    auto* plugin = static_cast<TrayPlugin*>(self);
    g_clear_object(&plugin->busCancel_);
    if (bus == nullptr) {
        if (!plugin->busFailureLogged_ && plugin->log_) {
            plugin->log_(std::string("[tray] no session bus; the tray icon waits for one: ") +
                         (error != nullptr ? error->message : "unknown error"));
        }
        plugin->busFailureLogged_ = true;
        g_clear_error(&error);
        plugin->busRetry_ = g_timeout_add_seconds(kBusRetrySeconds, &TrayPlugin::onRetryBus, self);
        return;
    }
    // The connection is the process-wide one: held here, the indicator's own ask for the bus is
    // answered at once from it, before any message from the tray host can arrive.
    plugin->bus_ = bus;
    plugin->watcherWatch_ = g_bus_watch_name_on_connection(
        bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &TrayPlugin::onWatcherAppeared,
        &TrayPlugin::onWatcherVanished, self, nullptr);
}

void TrayPlugin::onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* plugin = static_cast<TrayPlugin*>(self);
    plugin->watcherPresent_ = true;
    if (plugin->pending_) {
        const TrayMenu menu = std::move(*plugin->pending_);
        plugin->pending_.reset();
        plugin->show(menu);
    }
}

void TrayPlugin::onWatcherVanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* plugin = static_cast<TrayPlugin*>(self);
    plugin->watcherPresent_ = false;
    // Once made, the indicator follows the host itself (onConnectionChanged).
    if (plugin->indicator_ == nullptr) {
        plugin->hostChanged(false);
    }
}

gboolean TrayPlugin::onRetryBus(gpointer self) {
    auto* plugin = static_cast<TrayPlugin*>(self);
    plugin->busRetry_ = 0;
    plugin->requestBus();
    return G_SOURCE_REMOVE;
}

void TrayPlugin::show(const TrayMenu& menu) {
    const IndicatorLibrary& library = indicatorLibrary();
    if (!library.error.empty()) {
        if (!libraryFailureLogged_ && log_) {
            log_("[tray] the tray icon cannot be shown: " + library.error);
        }
        libraryFailureLogged_ = true;
        return;
    }
    const bool created = indicator_ == nullptr;
    const auto icon = imagesDir_ / trayIconFileName(menu.icon);
    if (created) {
        indicator_ = library.app_indicator_new(kIndicatorId, icon.c_str(),
                                               APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        library.app_indicator_set_title(indicator_, kTitle);
        g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                         G_CALLBACK(onConnectionChanged), this);
    }
    if (created || !sameMenuShape(shown_, menu)) {
        buildMenu(menu);
    } else {
        for (std::size_t i = 0; i < menu.items.size(); ++i) {
            applyItem(itemWidgets_[i], menu.items[i]);
        }
    }
    if (created || menu.icon != shown_.icon) {
        library.app_indicator_set_icon_full(indicator_, icon.c_str(), kTitle);
    }
    if (created) {
        library.app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }
    shown_ = menu;
}

void TrayPlugin::buildMenu(const TrayMenu& menu) {
    GtkWidget* previous = menuWidget_;
    menuWidget_ = gtk_menu_new();
    g_object_ref_sink(menuWidget_);
    itemWidgets_.clear();
    for (const auto& item : menu.items) {
        GtkWidget* widget = newItemWidget(item);
        applyItem(widget, item);
        if (item.action) {
            g_signal_connect(widget, "activate", G_CALLBACK(onActivateThunk), this);
        }
        gtk_widget_show(widget);
        gtk_menu_shell_append(GTK_MENU_SHELL(menuWidget_), widget);
        itemWidgets_.push_back(widget);
    }
    indicatorLibrary().app_indicator_set_menu(indicator_, GTK_MENU(menuWidget_));
    if (previous != nullptr) {
        gtk_widget_destroy(previous);
        g_object_unref(previous);
    }
}

void TrayPlugin::applyItem(GtkWidget* widget, const TrayMenuItem& item) {
    gtk_widget_set_sensitive(widget, item.kind != TrayMenuItem::Kind::separator);
    if (item.kind == TrayMenuItem::Kind::separator) {
        return;
    }
    gtk_menu_item_set_label(GTK_MENU_ITEM(widget), item.label.c_str());
    if (item.kind == TrayMenuItem::Kind::checkbox) {
        // GTK sets the mark by activating the item; that is no click of the user's.
        g_signal_handlers_block_by_func(widget, reinterpret_cast<gpointer>(onActivateThunk), this);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        g_signal_handlers_unblock_by_func(widget, reinterpret_cast<gpointer>(onActivateThunk),
                                          this);
    }
}

void TrayPlugin::onActivateThunk(GtkMenuItem* widget, gpointer self) {
    static_cast<TrayPlugin*>(self)->onActivate(GTK_WIDGET(widget));
}

void TrayPlugin::onActivate(GtkWidget* widget) {
    const auto found = std::find(itemWidgets_.begin(), itemWidgets_.end(), widget);
    if (found == itemWidgets_.end()) {
        return;
    }
    const TrayMenuItem item = shown_.items[static_cast<std::size_t>(found - itemWidgets_.begin())];
    // A check menu item ticks itself on activation; the mark follows the application's state,
    // which the listener's next update brings.
    applyItem(widget, item);
    if (listener_ && item.action) {
        listener_(*item.action);
    }
}

}  // namespace vostrel::plugins

extern "C" void tray_plugin_register_with_registrar(VostrelPluginRegistrar* handle) {
    auto* registrar = vostrel::engine::PluginRegistrar::fromHandle(handle);
    if (registrar == nullptr) {
        return;
    }
    // The icons ship with the view's project; a registrar without a view (gone, or never given
    // one) falls back to the bundle around the running executable.
    auto* view = registrar->view();
    const auto assets = view != nullptr
                            ? view->project().assetsPath()
                            : vostrel::engine::Project::forRunningExecutable()->assetsPath();
    registrar->registerPlugin(
        std::make_shared<vostrel::plugins::TrayPlugin>(assets / "assets" / "images"));
}
