#pragma once
// Native side of the tray icon with its context menu, on an application indicator (exported over
// the session bus to the desktop's status-notifier host). One object per rendering view, created
// by its registration function and kept by the view's plugin registry until the view is gone.
//
// The indicator and its menu are created once the session bus is there (asked for by the first
// `update`, asked again after a failure) and the desktop's StatusNotifierWatcher is on it, and
// changed in place afterwards, so the desktop keeps one tray entry whose menu items keep their
// identity. The indicator library would otherwise race its own bus connection against the tray
// host's arrival and, losing it, never register; and a desktop without a tray (plain GNOME) keeps
// no indicator, menu or exported objects that nothing would show (over half a megabyte). A
// click on an item reaches the listener with the item's action; the menu itself changes only
// through `update` (a click on the check box does not tick it by itself). Main thread only.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/engine/plugin_registry.h"
#include "platform/plugins/tray_menu.h"
#include "platform/plugins/vostrel_plugins.h"

typedef struct _AppIndicator AppIndicator;

namespace vostrel::plugins {

class TrayPlugin final : public engine::Plugin {
  public:
    static constexpr std::string_view kClassName = VOSTREL_TRAY_PLUGIN;

    // `imagesDir` holds the icons named by trayIconFileName().
    explicit TrayPlugin(std::filesystem::path imagesDir);
    ~TrayPlugin() override;
    TrayPlugin(const TrayPlugin&) = delete;
    TrayPlugin& operator=(const TrayPlugin&) = delete;

    std::string_view className() const override { return kClassName; }

    // Receives the action of every clicked item; an empty function stops the delivery.
    void setListener(std::function<void(TrayAction)> listener);
    // Shows `menu` and its icon.
    void update(const TrayMenu& menu);
    // Whether an icon can be shown at all: false when the indicator library cannot be opened
    // (which this asks, opening it).
    bool canShowIcon() const;
    // Receives one line when the desktop's tray host is missing or leaves the bus (again after it
    // came back and left once more); the item waits for the next host meanwhile.
    void setLog(std::function<void(std::string_view)> log);

  private:
    // Asks for the session bus; the answer creates the indicator with the newest menu.
    void requestBus();
    static void onBusReady(GObject* source, GAsyncResult* result, gpointer self);
    static gboolean onRetryBus(gpointer self);
    void show(const TrayMenu& menu);
    void buildMenu(const TrayMenu& menu);
    void applyItem(GtkWidget* widget, const TrayMenuItem& item);
    void onActivate(GtkWidget* widget);
    static void onActivateThunk(GtkMenuItem* widget, gpointer self);
    static void onConnectionChanged(AppIndicator* indicator, gboolean connected, gpointer self);
    static void onWatcherAppeared(GDBusConnection* bus, const gchar* name, const gchar* owner,
                                  gpointer self);
    static void onWatcherVanished(GDBusConnection* bus, const gchar* name, gpointer self);
    // Logs a missing host once each time it goes missing.
    void hostChanged(bool present);

    std::filesystem::path imagesDir_;
    std::function<void(TrayAction)> listener_;
    std::function<void(std::string_view)> log_;
    bool hostMissingLogged_ = false;
    GDBusConnection* bus_ = nullptr;     // the session bus, once it answered
    GCancellable* busCancel_ = nullptr;  // while the session bus is being asked for
    guint busRetry_ = 0;                 // the timer of the next ask after a failure
    bool busFailureLogged_ = false;
    bool libraryFailureLogged_ = false;
    guint watcherWatch_ = 0;           // the watch on the StatusNotifierWatcher's name
    bool watcherPresent_ = false;      // whether it is on the bus
    std::optional<TrayMenu> pending_;  // the newest menu, until the indicator exists
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menuWidget_ = nullptr;
    std::vector<GtkWidget*> itemWidgets_;
    TrayMenu shown_;
};

}  // namespace vostrel::plugins
