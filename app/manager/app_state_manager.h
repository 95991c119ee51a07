#pragma once
// AppStateManager: turns the desktop's lifecycle and brightness reports into application actions
// while the root lives, and follows four provider values:
// - lifecycle: logs the new state; saves (debounced) when paused or inactive; on resumed brings
//   rendering back, lets a waiting device-limit recovery retry and runs the automatic update
//   check; sets the foreground flag; pauses the update loop unless resumed; pauses the group
//   refresh when hidden, paused or detached and resumes it when resumed (inactive leaves it);
// - brightness: handed to the controller;
// - the assembled configuration: every change ends in one debounced save;
// - the exit-address counter: a check while the dashboard shows the network tile (also for the
//   value found at start);
// - the system-DNS pair: restore unless running with real TUN and the setting on;
// - the layout pair: kept alive, no effect.
// A hidden or detached window does not bring rendering back: the window's own hide asked for the
// render pause, and undoing it here would keep drawing a window nobody sees.
//
// Lifetime: made and started by the application root after the controller exists; stop (or the
// destructor) ends every listener. Main thread only.

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/ports/desktop_ports.h"
#include "platform/reactive/reactive.h"

namespace vostrel {

class AppController;
class AppEnvironment;
class GlobalState;

// The logged name of a lifecycle state ("resumed", "inactive", ...).
std::string_view lifecycleStateName(AppLifecycleState state);

class AppStateManager {
  public:
    struct Deps {
        AppEnvironment& environment;
        GlobalState& state;
        reactive::Container& ref;
        // The exit-address check (debounced by its owner); empty: none on this run.
        std::function<void()> startIpCheck = {};
    };

    explicit AppStateManager(Deps deps);
    ~AppStateManager();
    AppStateManager(const AppStateManager&) = delete;
    AppStateManager& operator=(const AppStateManager&) = delete;

    void start();
    void stop();

    void onLifecycle(AppLifecycleState state);
    void onBrightness(PlatformBrightness brightness);
    // A pointer moved over the window: rendering comes back.
    void onHover();

  private:
    AppController* controller() const;
    void setSystemDns(bool restore);

    Deps deps_;
    bool started_ = false;
    std::optional<std::uint64_t> lifecycleHandle_;
    std::vector<reactive::Subscription> subscriptions_;
};

}  // namespace vostrel
