#pragma once
// The window manager's rules, without the toolkit: what each event of the desktop window does
// (a move or resize goes into the window settings, which the lifecycle manager's debounced save
// picks up; a minimise asks for the debounced save and the render pause; restore and focus
// resume rendering; a close request hides or exits as the minimise-on-exit setting says), the
// auto-launch follower, and the window header's two flags (maximised, pinned), which always show
// what the window reports back, never what was asked.
//
// The window itself is reached through WindowControls; the GTK adapter in app/manager/gtk
// implements it over the window service. Main thread only.

#include <functional>
#include <optional>
#include <string_view>

#include "app/common/debounce_throttle.h"
#include "app/services/native_channels.h"
#include "platform/async/future.h"
#include "platform/reactive/reactive.h"

namespace vostrel {

class AutoLaunch;
class Render;

// The desktop window as the manager and the header use it. A query answers none when the
// window system gives no answer (or the window is gone).
class WindowControls {
  public:
    struct Point {
        double x = 0;
        double y = 0;
    };
    struct Size {
        double width = 0;
        double height = 0;
    };
    virtual ~WindowControls() = default;
    virtual std::optional<Point> position() = 0;
    virtual std::optional<Size> size() = 0;
    virtual std::optional<bool> isMaximized() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void minimize() = 0;
    virtual bool isAlwaysOnTop() = 0;
    virtual void setAlwaysOnTop(bool above) = 0;
};

enum class WindowEvent { moved, resized, restored, minimized, focused, closeRequested };

class WindowManager final : public WindowExtListener {
  public:
    // What the manager asks of the application; each may be empty (nothing happens).
    struct Actions {
        std::function<void()> savePreferencesDebounce;
        std::function<async::Future<void>()> handleBackOrExit;
        std::function<async::Future<void>()> handleExit;
    };
    struct Deps {
        reactive::Container& ref;
        WindowControls& window;
        Actions actions;
        Debouncer& debouncer;
        // Absent on a platform without them.
        Render* render = nullptr;
        AutoLaunch* autoLaunch = nullptr;
        std::function<void(std::string_view)> log{};
    };

    // Starts listening to the auto-launch setting (not firing for its current value).
    explicit WindowManager(Deps deps);
    ~WindowManager() override;
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    void onWindowEvent(WindowEvent event);
    // The host's terminate request (the session's end): exits.
    void onShouldTerminate() override;

  private:
    void log(std::string_view line) const;

    Deps deps_;
    reactive::Subscription autoLaunchSubscription_;
};

// The header's flags over the window. Both start false; initialise() reads them once; the two
// toggles read the window, change it and store what it reports afterwards.
class WindowHeaderFlags {
  public:
    explicit WindowHeaderFlags(WindowControls& window) : window_(window) {}

    bool maximized() const { return maximized_; }
    bool pinned() const { return pinned_; }

    void initialise();
    // Toggles always-on-top and stores the window's answer.
    void togglePin();
    // Maximises or restores; with no answer to the first query the window is left as it is.
    void toggleMaximized();
    // Called after each change of a flag.
    void setListener(std::function<void()> listener) { listener_ = std::move(listener); }

  private:
    void store(bool maximized, bool pinned);

    WindowControls& window_;
    bool maximized_ = false;
    bool pinned_ = false;
    std::function<void()> listener_;
};

// The header's status label and dot: running exactly while a run time exists.
inline bool headerShowsRunning(const std::optional<std::int64_t>& runTime) {
    return runTime.has_value();
}

}  // namespace vostrel
