/*
 * Turns GTK signals into lifecycle and brightness changes. The signal handlers pass on no details:
 * each has the window or the settings read again in full, and listeners are told only when the
 * result differs from the stored value, so several signals for one change give one notification.
 * The signals hold a raw pointer to the port, so they are disconnected either in the destructor or
 * when the window is destroyed.
 */
#include "app/manager/gtk/lifecycle_port.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "app/manager/app_state_lifecycle.h"

namespace vostrel {

GtkLifecyclePort::GtkLifecyclePort(GtkWindow* window) : window_(window) {
    if (window_ != nullptr) {
        GtkWidget* widget = GTK_WIDGET(window_);
        g_signal_connect(widget, "map-event", G_CALLBACK(onWindowEvent), this);
        g_signal_connect(widget, "unmap-event", G_CALLBACK(onWindowEvent), this);
        g_signal_connect(widget, "window-state-event", G_CALLBACK(onWindowEvent), this);
        g_signal_connect(widget, "notify::is-active", G_CALLBACK(onNotify), this);
        g_signal_connect(widget, "notify::visible", G_CALLBACK(onNotify), this);
        g_signal_connect(widget, "destroy", G_CALLBACK(onDestroy), this);
        settings_ = gtk_widget_get_settings(widget);
    } else {
        settings_ = gtk_settings_get_default();
    }
    if (settings_ != nullptr) {
        // Our own reference keeps the settings valid for the disconnect in the destructor, even if
        // the window is gone by then.
        g_object_ref(settings_);
        g_signal_connect(settings_, "notify::gtk-application-prefer-dark-theme",
                         G_CALLBACK(onSettingsNotify), this);
        g_signal_connect(settings_, "notify::gtk-theme-name", G_CALLBACK(onSettingsNotify), this);
    }
    state_ = readState();
    brightness_ = readBrightness();
}

GtkLifecyclePort::~GtkLifecyclePort() {
    // Null here if the window was destroyed first; onDestroy has then disconnected the handlers.
    if (window_ != nullptr) {
        g_signal_handlers_disconnect_by_data(window_, this);
    }
    if (settings_ != nullptr) {
        g_signal_handlers_disconnect_by_data(settings_, this);
        g_object_unref(settings_);
    }
}

std::uint64_t GtkLifecyclePort::addListener(Listener listener) {
    const std::uint64_t handle = next_++;
    listeners_.emplace(handle, std::move(listener));
    return handle;
}

void GtkLifecyclePort::removeListener(std::uint64_t handle) {
    listeners_.erase(handle);
}

AppLifecycleState GtkLifecyclePort::readState() const {
    WindowFacts facts;
    facts.exists = window_ != nullptr;
    if (facts.exists) {
        GtkWidget* widget = GTK_WIDGET(window_);
        facts.visible = gtk_widget_get_visible(widget) != FALSE;
        facts.mapped = gtk_widget_get_mapped(widget) != FALSE;
        GdkWindow* surface = gtk_widget_get_window(widget);
        // An unrealized window has no GdkWindow yet. Zero flags then read as neither iconified nor
        // withdrawn, leaving the decision to the other facts.
        const GdkWindowState state =
            surface != nullptr ? gdk_window_get_state(surface) : static_cast<GdkWindowState>(0);
        facts.iconified = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        facts.withdrawn = (state & GDK_WINDOW_STATE_WITHDRAWN) != 0;
        facts.focused = gtk_window_is_active(window_) != FALSE;
    }
    return lifecycleStateOf(facts);
}

PlatformBrightness GtkLifecyclePort::readBrightness() const {
    if (settings_ == nullptr) {
        return PlatformBrightness::light;
    }
    gboolean preferDark = FALSE;
    gchar* theme = nullptr;
    // The theme name comes back as a newly allocated string, or null when unset, so it is freed
    // once copied.
    g_object_get(settings_, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name",
                 &theme, nullptr);
    std::string name = theme != nullptr ? theme : "";
    g_free(theme);
    // Lower case lets a name such as "Adwaita-Dark" match "dark" below. The unsigned char
    // parameter matters because tolower is undefined for negative values.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool dark = preferDark != FALSE || name.find("dark") != std::string::npos;
    return dark ? PlatformBrightness::dark : PlatformBrightness::light;
}

void GtkLifecyclePort::update() {
    const AppLifecycleState next = readState();
    if (next == state_) {
        return;
    }
    // Stored before the listeners run, so one that asks for state sees the new value.
    state_ = next;
    // A listener may remove itself or another while it runs.
    const auto listeners = listeners_;
    for (const auto& [handle, listener] : listeners) {
        // Skips a listener removed earlier in this round, and one that registered for brightness
        // alone.
        if (listeners_.count(handle) != 0 && listener.lifecycle) {
            listener.lifecycle(next);
        }
    }
}

void GtkLifecyclePort::updateBrightness() {
    const PlatformBrightness next = readBrightness();
    if (next == brightness_) {
        return;
    }
    brightness_ = next;
    const auto listeners = listeners_;
    for (const auto& [handle, listener] : listeners) {
        if (listeners_.count(handle) != 0 && listener.brightness) {
            listener.brightness(next);
        }
    }
}

gboolean GtkLifecyclePort::onWindowEvent(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkLifecyclePort*>(self)->update();
    // FALSE lets GTK go on with its own handling of the event.
    return FALSE;
}

void GtkLifecyclePort::onNotify(GObject*, GParamSpec*, gpointer self) {
    static_cast<GtkLifecyclePort*>(self)->update();
}

void GtkLifecyclePort::onSettingsNotify(GObject*, GParamSpec*, gpointer self) {
    static_cast<GtkLifecyclePort*>(self)->updateBrightness();
}

void GtkLifecyclePort::onDestroy(GtkWidget* widget, gpointer self) {
    auto* port = static_cast<GtkLifecyclePort*>(self);
    g_signal_handlers_disconnect_by_data(widget, port);
    // The widget is going away, so the pointer is cleared before update; readState then finds no
    // window, and the destructor will not touch it.
    port->window_ = nullptr;
    port->update();
}

}  // namespace vostrel
