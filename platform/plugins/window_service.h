#pragma once
// The window service over the view's top-level GTK window: fixed size, no system title bar,
// position, centring, show and hide with the taskbar entry, keep-above, and a close request that
// reaches the application instead of closing the window. What the window system cannot do
// (placing windows and keep-above under Wayland) answers false so the caller can log it once;
// nothing here fails.
//
// Main thread only. The service watches the window weakly and may outlive it.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <vector>

namespace vostrel::plugins {

struct MonitorArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The visible areas (work areas) of the monitors of the window's display, in logical pixels.
std::vector<MonitorArea> monitorAreas(GdkDisplay* display);

class WindowService {
  public:
    explicit WindowService(GtkWindow* window);
    ~WindowService();
    WindowService(const WindowService&) = delete;
    WindowService& operator=(const WindowService&) = delete;

    // Size, minimum and maximum size all width × height; the user cannot resize it.
    void setFixedSize(int width, int height);
    // No system title bar: the application draws its own header.
    void hideTitleBar();
    // False when the window system does not let clients place windows.
    bool move(int left, int top);
    // Centres the window on the work area of its monitor (a window not shown yet is centred when
    // it is shown). False where the window system does not let clients place windows.
    bool center();
    // Leaves full screen, unmaximises and brings back a minimised window.
    void restoreNormalState();
    bool setKeepAbove(bool above);
    // A close request (window manager, Alt+F4) calls `onCloseRequest` and leaves the window open.
    void preventClose(std::function<void()> onCloseRequest);
    // Shows the window, gives it the focus and puts it back into the taskbar.
    void show();
    // Hides the window and takes it out of the taskbar.
    void hide();
    bool isVisible() const;
    bool placesWindows() const;

    // What the window reports back; none while the window is gone (or, for the position, not
    // realized yet).
    std::optional<MonitorArea> position() const;
    std::optional<MonitorArea> size() const;
    // The window's state as the window system last reported it (false while it reported none).
    bool isMaximized() const;
    bool isMinimized() const;
    bool isKeepAbove() const;
    void maximize();
    void unmaximize();
    void minimize();
    // Hands a pointer drag that began at (rootX, rootY) to the window system, which moves the
    // window.
    void beginMoveDrag(int button, int rootX, int rootY, guint32 time);

    // The window's own events: each function may be empty. Moved and resized come from the
    // configure events (only when the position or size really changed), minimised and restored
    // from the iconified state, focused from the focus coming in.
    struct Events {
        std::function<void()> moved{};
        std::function<void()> resized{};
        std::function<void()> minimized{};
        std::function<void()> restored{};
        std::function<void()> focused{};
    };
    void setEventListener(Events events);
    // Calls `listener` with whether the window is on screen (mapped and not minimised): once now
    // and again at every change of it (hide, show, minimise, restore).
    void setShownListener(std::function<void(bool shown)> listener);
    // Mapped and not minimised.
    bool isShown() const;

  private:
    static gboolean onDelete(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean onConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
    static gboolean onWindowState(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
    static gboolean onFocusIn(GtkWidget* widget, GdkEventFocus* event, gpointer self);
    static void onMapChanged(GtkWidget* widget, gpointer self);
    static gboolean onShownState(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
    void reportShown();
    GdkWindowState windowState() const;

    Events events_;
    std::vector<gulong> eventHandlers_;
    std::vector<gulong> shownHandlers_;
    std::function<void(bool)> shownListener_;
    std::optional<bool> lastShown_;
    std::optional<MonitorArea> lastGeometry_;

    GtkWindow* window_;
    std::function<void()> onCloseRequest_;
    gulong deleteHandler_ = 0;
    // The size given to setFixedSize, 0 before.
    int fixedWidth_ = 0;
    int fixedHeight_ = 0;
};

}  // namespace vostrel::plugins
