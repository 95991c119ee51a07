/*
 * Drives one GTK window for the application and turns the window's signals into plain callbacks.
 * Calls go straight to GTK after a check that the window still exists, and those that place or
 * raise it also need an X11 display. In the other direction, static handlers get the service back
 * from their user data, compare the event with the remembered geometry or shown state, and call
 * the stored functions. Handlers are connected only when a listener is set, and the destructor
 * disconnects them while the window lives.
 */
#include "platform/plugins/window_service.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace vostrel::plugins {

std::vector<MonitorArea> monitorAreas(GdkDisplay* display) {
    std::vector<MonitorArea> areas;
    if (display == nullptr) {
        // Without a display the list is empty, so callers must not count on a first monitor.
        return areas;
    }
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
        areas.push_back({area.x, area.y, area.width, area.height});
    }
    return areas;
}

WindowService::WindowService(GtkWindow* window) : window_(window) {
    // GObject sets window_ to null when the window goes, which is what the null checks in the
    // other methods rely on. It keeps the address of this member, so the service must stay where
    // it was built, and `window` must not be null here.
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

WindowService::~WindowService() {
    // A window that is gone took its signal handlers and the weak pointer with it, so nothing is
    // left to undo.
    if (window_ == nullptr) {
        return;
    }
    // The handlers carry `this` as user data; left connected, they would call into a destroyed
    // service.
    if (deleteHandler_ != 0) {
        g_signal_handler_disconnect(window_, deleteHandler_);
    }
    for (gulong handler : eventHandlers_) {
        g_signal_handler_disconnect(window_, handler);
    }
    for (gulong handler : shownHandlers_) {
        g_signal_handler_disconnect(window_, handler);
    }
    // Otherwise GObject would later write null into the freed member.
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

void WindowService::setFixedSize(int width, int height) {
    if (window_ == nullptr) {
        return;
    }
    GdkGeometry hints{};
    // Equal minimum and maximum leave one permitted size: 800 and 600 allow exactly 800 × 600.
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(
        window_, nullptr, &hints,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_set_default_size(window_, width, height);
    gtk_window_resize(window_, width, height);
    gtk_window_set_resizable(window_, FALSE);
    // Kept for center(), which may run before the window has taken the new size.
    fixedWidth_ = width;
    fixedHeight_ = height;
}

void WindowService::hideTitleBar() {
    if (window_ != nullptr) {
        gtk_window_set_decorated(window_, FALSE);
    }
}

bool WindowService::placesWindows() const {
#ifdef GDK_WINDOWING_X11
    // Asked of the display at run time, because a build with X11 support can still be running
    // under Wayland. move(), center() and setKeepAbove() all depend on this answer.
    return window_ != nullptr && GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)));
#else
    return false;
#endif
}

bool WindowService::move(int left, int top) {
    if (!placesWindows()) {
        return false;
    }
    gtk_window_move(window_, left, top);
    return true;
}

bool WindowService::center() {
    if (!placesWindows()) {
        return false;
    }
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    if (surface == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        // Before mapping there may be no surface to find a monitor by, so GTK gets a policy to
        // apply when the window is shown.
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
        return true;
    }
    // A shown window ignores the position policy; it is moved instead.
    GdkRectangle area{};
    gdk_monitor_get_workarea(
        gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window_)), surface),
        &area);
    // A size just set reaches the window only with its next configure event.
    int width = fixedWidth_;
    int height = fixedHeight_;
    // Zero means setFixedSize() was never called, so the current size is used.
    if (width == 0) {
        gtk_window_get_size(window_, &width, &height);
    }
    // The work area's own origin is added, so panels and monitors further right count. For a work
    // area at (0, 27) of 1920 × 1053 and a window of 800 × 600, this gives x = 560 and y = 27 +
    // 226 = 253.
    gtk_window_move(window_, area.x + (area.width - width) / 2,
                    area.y + (area.height - height) / 2);
    return true;
}

void WindowService::restoreNormalState() {
    if (window_ == nullptr) {
        return;
    }
    gtk_window_unfullscreen(window_);
    gtk_window_unmaximize(window_);
    gtk_window_deiconify(window_);
}

bool WindowService::setKeepAbove(bool above) {
    if (!placesWindows()) {
        return false;
    }
    gtk_window_set_keep_above(window_, above ? TRUE : FALSE);
    return true;
}

gboolean WindowService::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* service = static_cast<WindowService*>(self);
    if (service->onCloseRequest_) {
        service->onCloseRequest_();
    }
    // TRUE ends the signal here, before GTK's default handling would destroy the window, even when
    // no callback is set.
    return TRUE;  // the window stays; the application decides
}

void WindowService::preventClose(std::function<void()> onCloseRequest) {
    onCloseRequest_ = std::move(onCloseRequest);
    // Connected once; a later call only replaces the callback, so one close request is not
    // reported twice.
    if (window_ != nullptr && deleteHandler_ == 0) {
        deleteHandler_ = g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    }
}

void WindowService::show() {
    if (window_ == nullptr) {
        return;
    }
    gtk_window_set_skip_taskbar_hint(window_, FALSE);
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_present(window_);
}

void WindowService::hide() {
    if (window_ == nullptr) {
        return;
    }
    gtk_window_set_skip_taskbar_hint(window_, TRUE);
    gtk_widget_hide(GTK_WIDGET(window_));
}

bool WindowService::isVisible() const {
    return window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(window_));
}

std::optional<MonitorArea> WindowService::position() const {
    // An unrealized window has no surface yet, so it has no position to report. In the result only
    // x and y are filled; width and height stay 0.
    if (window_ == nullptr || !gtk_widget_get_realized(GTK_WIDGET(window_))) {
        return std::nullopt;
    }
    MonitorArea area;
    gtk_window_get_position(window_, &area.x, &area.y);
    return area;
}

std::optional<MonitorArea> WindowService::size() const {
    if (window_ == nullptr) {
        return std::nullopt;
    }
    MonitorArea area;
    gtk_window_get_size(window_, &area.width, &area.height);
    return area;
}

GdkWindowState WindowService::windowState() const {
    GdkWindow* surface = window_ != nullptr ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    // No surface reads as no flags set, so isMinimized() and isKeepAbove() answer false before the
    // window is realized.
    return surface != nullptr ? gdk_window_get_state(surface) : static_cast<GdkWindowState>(0);
}

bool WindowService::isMaximized() const {
    return window_ != nullptr && gtk_window_is_maximized(window_);
}

bool WindowService::isMinimized() const {
    return (windowState() & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool WindowService::isKeepAbove() const {
    return (windowState() & GDK_WINDOW_STATE_ABOVE) != 0;
}

void WindowService::maximize() {
    if (window_ != nullptr) {
        gtk_window_maximize(window_);
    }
}

void WindowService::unmaximize() {
    if (window_ != nullptr) {
        gtk_window_unmaximize(window_);
    }
}

void WindowService::minimize() {
    if (window_ != nullptr) {
        gtk_window_iconify(window_);
    }
}

void WindowService::beginMoveDrag(int button, int rootX, int rootY, guint32 time) {
    if (window_ != nullptr && gtk_widget_get_realized(GTK_WIDGET(window_))) {
        gtk_window_begin_move_drag(window_, button, rootX, rootY, time);
    }
}

void WindowService::setEventListener(Events events) {
    events_ = std::move(events);
    // The handlers read events_ at each event, so replacing the functions needs no reconnecting,
    // and a second connection would report everything twice.
    if (window_ == nullptr || !eventHandlers_.empty()) {
        return;
    }
    eventHandlers_.push_back(
        g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this));
    eventHandlers_.push_back(
        g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this));
    eventHandlers_.push_back(
        g_signal_connect(window_, "focus-in-event", G_CALLBACK(onFocusIn), this));
}

void WindowService::setShownListener(std::function<void(bool shown)> listener) {
    const bool first = !shownListener_;
    shownListener_ = std::move(listener);
    if (window_ == nullptr) {
        return;
    }
    if (first) {
        // Connected to run after GTK's own handling, so that isShown() reads the mapped flag
        // already updated.
        shownHandlers_.push_back(
            g_signal_connect_after(window_, "map", G_CALLBACK(onMapChanged), this));
        shownHandlers_.push_back(
            g_signal_connect_after(window_, "unmap", G_CALLBACK(onMapChanged), this));
        shownHandlers_.push_back(
            g_signal_connect_after(window_, "window-state-event", G_CALLBACK(onShownState), this));
    }
    // Forgetting the last report makes the next line call the new listener at once, even if the
    // state is the one its predecessor was told.
    lastShown_.reset();
    reportShown();
}

bool WindowService::isShown() const {
    return window_ != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window_)) &&
           (windowState() & GDK_WINDOW_STATE_ICONIFIED) == 0;
}

void WindowService::onMapChanged(GtkWidget*, gpointer self) {
    static_cast<WindowService*>(self)->reportShown();
}

gboolean WindowService::onShownState(GtkWidget*, GdkEventWindowState*, gpointer self) {
    static_cast<WindowService*>(self)->reportShown();
    return FALSE;
}

void WindowService::reportShown() {
    const bool shown = isShown();
    // Showing a window can raise both a map and a state event; the second finds the same value and
    // stops here. An empty lastShown_ equals neither true nor false, so the first report passes.
    if (lastShown_ == shown || !shownListener_) {
        return;
    }
    // Stored before the call, so a listener that shows or hides the window re-enters with the
    // right value to compare against.
    lastShown_ = shown;
    const auto listener = shownListener_;  // a listener may replace the listener
    listener(shown);
}

gboolean WindowService::onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    auto* service = static_cast<WindowService*>(self);
    const MonitorArea now{event->x, event->y, event->width, event->height};
    const std::optional<MonitorArea> before = service->lastGeometry_;
    // Updated before the callbacks, so a nested configure event is compared with this geometry and
    // not the older one.
    service->lastGeometry_ = now;
    if (!before) {
        return FALSE;  // the first placement is no move
    }
    // Copies: a listener may replace the listeners.
    const Events events = service->events_;
    // One event can report both: from (0, 0) 800 × 600 to (10, 0) 900 × 600 calls moved, then
    // resized.
    if ((before->x != now.x || before->y != now.y) && events.moved) {
        events.moved();
    }
    if ((before->width != now.width || before->height != now.height) && events.resized) {
        events.resized();
    }
    return FALSE;
}

gboolean WindowService::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* service = static_cast<WindowService*>(self);
    // Changes of focus, maximizing and the like arrive here too; without this check each would be
    // reported as a restore.
    if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) == 0) {
        return FALSE;
    }
    const Events events = service->events_;
    if ((event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0) {
        if (events.minimized) {
            events.minimized();
        }
    } else if (events.restored) {
        events.restored();
    }
    // FALSE lets the event travel on; TRUE would end it before onShownState, which is connected to
    // run later.
    return FALSE;
}

gboolean WindowService::onFocusIn(GtkWidget*, GdkEventFocus*, gpointer self) {
    auto* service = static_cast<WindowService*>(self);
    const Events events = service->events_;
    if (events.focused) {
        events.focused();
    }
    return FALSE;
}

}  // namespace vostrel::plugins
