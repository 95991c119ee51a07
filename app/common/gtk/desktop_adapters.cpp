/*
 * Connects the application's link, clipboard and tray ports to GIO, GTK and the tray plugin. The
 * asynchronous calls share one pattern: a heap-allocated Completer travels as the callback's user
 * data, its future goes to the caller, and the callback completes the Completer and frees it. The
 * tray port instead looks its plugin up on demand, keeps only a weak reference to it, and
 * remembers whether that plugin already has the current listener.
 */
#include "app/common/gtk/desktop_adapters.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/engine/plugin_registry.h"
#include "platform/plugins/tray_plugin.h"

namespace vostrel {

using async::Completer;
using async::Future;

bool isLaunchableWebUrl(const std::string& url) {
    GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) {
        return false;
    }
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    const bool web =
        scheme != nullptr &&
        (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
        host != nullptr && host[0] != '\0';
    // `scheme` and `host` point into `parsed`, so the verdict is computed before this releases
    // them.
    g_uri_unref(parsed);
    return web;
}

namespace {

// Receives ownership of the Completer from openUrl. One of the two branches completes it, then it
// is deleted.
void onLaunched(GObject*, GAsyncResult* result, gpointer data) {
    auto* done = static_cast<Completer<void>*>(data);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &error)) {
        done->complete();
    } else {
        // The message is copied into a string because g_clear_error frees the original.
        std::string reason = error != nullptr ? error->message : "the desktop refused the URL";
        g_clear_error(&error);
        done->completeError(std::make_exception_ptr(std::runtime_error(reason)));
    }
    delete done;
}

void onText(GtkClipboard*, const gchar* text, gpointer data) {
    auto* done = static_cast<Completer<std::optional<std::string>>*>(data);
    // A null text, meaning that no text could be had from the clipboard, becomes nullopt, while an
    // empty string stays a value of its own.
    done->complete(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
    delete done;
}

GtkClipboard* clipboard() {
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

}  // namespace

Future<void> GioUrlOpener::openUrl(std::string url) {
    if (!isLaunchableWebUrl(url)) {
        return Future<void>::failed(
            std::make_exception_ptr(std::invalid_argument("only http and https links open")));
    }
    auto* done = new Completer<void>();
    // The future is taken before the launch starts, because from then on `done` belongs to
    // onLaunched, which deletes it.
    Future<void> launched = done->future();
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, onLaunched, done);
    return launched;
}

Future<std::optional<std::string>> DesktopClipboard::readText() {
    auto* done = new Completer<std::optional<std::string>>();
    Future<std::optional<std::string>> text = done->future();
    gtk_clipboard_request_text(clipboard(), onText, done);
    return text;
}

void DesktopClipboard::writeText(std::string text) {
    // The length counts bytes, not characters: a lone "é" in UTF-8 is passed as 2.
    gtk_clipboard_set_text(clipboard(), text.c_str(), static_cast<gint>(text.size()));
    // The clipboard's content normally goes with the process that owns it; this asks the desktop's
    // clipboard manager to keep a copy after the exit.
    gtk_clipboard_store(clipboard());
}

PluginTrayPort::PluginTrayPort(engine::PluginRegistry& registry,
                               std::function<void(std::string_view)> log)
    : registry_(registry), log_(std::move(log)) {}

// Returns the cached plugin while it is alive, otherwise searches the registry again. The result
// is null while nothing is registered under the class name, so callers test it on each use.
std::shared_ptr<plugins::TrayPlugin> PluginTrayPort::plugin() {
    if (auto found = plugin_.lock()) {
        return found;
    }
    for (const auto& entry : registry_.entries()) {
        if (entry.className == plugins::TrayPlugin::kClassName) {
            // An entry with the right name but another type gives null here, which callers treat
            // like a missing plugin; the next call searches again.
            auto tray = std::dynamic_pointer_cast<plugins::TrayPlugin>(entry.plugin);
            plugin_ = tray;
            // A plugin found by a fresh search has not been given the listener by this port,
            // whatever an earlier one had.
            listenerHandedOver_ = false;
            if (tray && log_) {
                tray->setLog(log_);
            }
            return tray;
        }
    }
    return nullptr;
}

void PluginTrayPort::update(const plugins::TrayMenu& menu) {
    auto tray = plugin();
    if (!tray) {
        return;  // nothing to show it on; the next update after the registration shows it
    }
    // The listener goes in ahead of the menu, so the actions of a menu shown for the first time
    // already have a receiver.
    if (!listenerHandedOver_) {
        tray->setListener(listener_);
        listenerHandedOver_ = true;
    }
    tray->update(menu);
}

void PluginTrayPort::setListener(std::function<void(plugins::TrayAction)> listener) {
    // Kept even when the plugin has it too: a plugin found later gets its copy from here, through
    // update().
    listener_ = std::move(listener);
    if (auto tray = plugin()) {
        tray->setListener(listener_);
        // Set after plugin() has run, since a fresh search inside it resets the flag.
        listenerHandedOver_ = true;
    } else {
        listenerHandedOver_ = false;
    }
}

namespace {

// In milliseconds; a reply that takes longer ends the call with an error, which onTrayHostReply
// turns into false.
constexpr int kTrayHostQueryMs = 2000;

void onTrayHostReply(GObject* bus, GAsyncResult* result, gpointer data) {
    // Takes over the Completer allocated in hasHost, so it is freed when the function returns.
    std::unique_ptr<async::Completer<bool>> answer(static_cast<async::Completer<bool>*>(data));
    bool registered = false;
    if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr)) {
        GVariant* value = nullptr;
        // "(v)" unwraps the one-element tuple and yields the variant inside as a new reference,
        // which is released separately from `reply`.
        g_variant_get(reply, "(v)", &value);
        if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
            registered = g_variant_get_boolean(value) != FALSE;
        }
        if (value != nullptr) {
            g_variant_unref(value);
        }
        g_variant_unref(reply);
    }
    answer->complete(registered);
}

}  // namespace

// Answers at once when the plugin cannot show an icon or there is no session bus. Otherwise the
// reply arrives on the main loop, and the no-auto-start flag keeps the question itself from
// launching a watcher.
async::Future<bool> PluginTrayPort::hasHost() {
    // Without the indicator library no host shows an icon of ours.
    if (auto tray = plugin(); tray && !tray->canShowIcon()) {
        return async::Future<bool>::ready(false);
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return async::Future<bool>::ready(false);
    }
    auto* answer = new async::Completer<bool>();
    async::Future<bool> future = answer->future();
    // No watcher on the bus answers with an error, which counts as no host.
    g_dbus_connection_call(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kTrayHostQueryMs, nullptr,
        &onTrayHostReply, answer);
    // Drops only this function's reference; the pending call holds its own on the connection.
    g_object_unref(bus);
    return future;
}

}  // namespace vostrel
