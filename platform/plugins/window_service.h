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

  private:
    static gboolean onDelete(GtkWidget* widget, GdkEvent* event, gpointer self);

    GtkWindow* window_;
    std::function<void()> onCloseRequest_;
    gulong deleteHandler_ = 0;
    // The size given to setFixedSize, 0 before.
    int fixedWidth_ = 0;
    int fixedHeight_ = 0;
};

}  // namespace vostrel::plugins
