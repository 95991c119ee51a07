#pragma once
// The client's main window over the window service: set-up at start (the single-instance lock
// taken again, the fixed 450 × 720 size, no system title bar, the saved top-left corner restored
// when it lies on a display or the window centred when no position was saved, closing handed to
// the application), show and hide with the render pause, close, and keep-above. What the window
// system does not let a client do (placing windows and keep-above under Wayland) is skipped with
// one log line, never an error.
//
// Main thread only. The GTK window is watched weakly. The application's entry makes the one
// instance over the view's top-level window and hands it to the application environment as its
// window port.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string_view>

#include "app/models/window_props.h"
#include "app/ports/desktop_ports.h"
#include "platform/async/future.h"
#include "platform/plugins/window_service.h"

namespace vostrel {

class Window final : public WindowPort {
  public:
    static constexpr int kWidth = 450;
    static constexpr int kHeight = 720;

    struct Hooks {
        // Whether this process holds the single-instance lock.
        std::function<async::Future<bool>()> acquireLock;
        // Ends the process with the status; never returns in the product.
        std::function<void(int status)> exitProcess;
        // The render pause (Render::resume and Render::pause): show resumes the frames, hide
        // asks for the pause.
        std::function<void()> resumeFrames{};
        std::function<void()> pauseFrames{};
        // Receives the log lines.
        std::function<void(std::string_view)> log{};
    };

    Window(GtkWindow* window, Hooks hooks);
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Ends the process with status 0 when another instance holds the lock, before any window work.
    async::Future<void> init(WindowProps props) override;
    async::Future<void> show() override;
    async::Future<void> hide() override;
    void minimize() override;
    // Ends the process at once with status 0.
    void close() override;
    // False (logged) where the window system has no keep-above.
    bool setKeepAbove(bool above) override;
    // A close request (system close button, Alt+F4) runs `listener` instead of closing.
    void setCloseRequestListener(std::function<void()> listener) override;
    // Calls `listener` with whether the window is on screen (mapped and not minimised) at once
    // and at every change of it; the render pause follows it (Render::setWindowShown).
    void followVisibility(std::function<void(bool shown)> listener);

  private:
    static async::Future<void> setUp(Window* self, WindowProps props);
    void skipped(std::string_view what);

    plugins::WindowService service_;
    Hooks hooks_;
    std::function<void()> closeRequestListener_;
};

}  // namespace vostrel
