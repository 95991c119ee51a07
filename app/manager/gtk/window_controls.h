#pragma once
// The window manager's and header's view of the desktop window over the window service: its
// position, size, maximised and keep-above state as the window system reports them back, the
// window operations, the window's own events and the move drag. Main thread only; the GTK window
// is watched weakly (a gone window answers none and ignores the operations).

#include <gtk/gtk.h>

#include <functional>

#include "app/manager/window_manager.h"
#include "platform/plugins/window_service.h"

namespace vostrel {

class GtkWindowControls final : public WindowControls {
  public:
    explicit GtkWindowControls(GtkWindow* window) : service_(window) {}

    std::optional<Point> position() override;
    std::optional<Size> size() override;
    std::optional<bool> isMaximized() override;
    void maximize() override { service_.maximize(); }
    void unmaximize() override { service_.unmaximize(); }
    void minimize() override { service_.minimize(); }
    bool isAlwaysOnTop() override { return service_.isKeepAbove(); }
    void setAlwaysOnTop(bool above) override { service_.setKeepAbove(above); }

    // Hands a pointer drag to the window system.
    void beginMoveDrag(int button, int rootX, int rootY, guint32 time) {
        service_.beginMoveDrag(button, rootX, rootY, time);
    }
    // Sends each window event to `listener`.
    void listen(std::function<void(WindowEvent)> listener);

  private:
    plugins::WindowService service_;
};

}  // namespace vostrel
