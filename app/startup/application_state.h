#pragma once
// ApplicationState: what the application root does besides drawing, kept apart from GTK so it
// runs on the virtual clock in tests. It lives as long as the root view:
// - initState: arms the proxy-group refresh (20 s after the previous request, only when a frame
//   can be drawn, paused while the application is hidden, paused or detached) and the profile
//   auto-update (every 1200 s, never paused), publishes the pause and resume of the group
//   refresh on the global state, creates the application controller and registers the start
//   that runs after the first frame;
// - the post-frame start: the controller's init, then its deep-link listening (not awaited),
//   then the automation plan when one was given;
// - dispose: stops listening for deep links, withdraws the pause and resume, cancels both
//   timers, starts the exit and destroys the core bridge.
//
// The calls out (to the controller, the core, the link manager and the automation runner) are
// functions the root supplies, so tests can record them.
//
// Threading: main thread only. Timers run on the current clock's scheduler.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/lifeline.h"
#include "platform/async/timer.h"

namespace vostrel {

class GlobalState;

class ApplicationState {
  public:
    static constexpr async::Duration kGroupRefreshDelay = std::chrono::seconds(20);
    static constexpr async::Duration kProfileUpdateDelay = std::chrono::seconds(1200);

    struct Calls {
        // Creates the application controller and stores it in the global state.
        std::function<void()> createController;
        std::function<void()> updateGroupsDebounce;
        std::function<async::Future<void>()> autoUpdateProfiles;
        std::function<async::Future<void>()> init;
        std::function<void()> initLink;
        // Runs the automation plan at the path.
        std::function<async::Future<void>(std::string planPath)> runPlan;
        // Started, never awaited: the exit ends the process.
        std::function<void()> handleExit;
        // Stops listening for deep links.
        std::function<void()> destroyLinks;
        // Closes the core bridge's server socket and deletes its file.
        std::function<void()> destroyCore;
    };
    // Runs `callback` once after the next frame, asking for that frame.
    using AfterNextFrame = std::function<void(std::function<void()> callback)>;

    ApplicationState(GlobalState& state, std::optional<std::string> planPath, Calls calls,
                     AfterNextFrame afterNextFrame, std::function<void(std::string_view)> log);
    ~ApplicationState();
    ApplicationState(const ApplicationState&) = delete;
    ApplicationState& operator=(const ApplicationState&) = delete;

    void initState();
    void dispose();

    // Published as GlobalState::pauseGroupTask and resumeGroupTask.
    void _pauseGroupTask();
    void _resumeGroupTask();

    bool groupTaskPaused() const noexcept { return paused_; }
    // Completes once the post-frame start has run to its end (its failure included).
    async::Future<void> postFrameDone() const { return postFrameDone_.future(); }

  private:
    void _autoUpdateGroupTask();
    void _autoUpdateProfilesTask();
    void onGroupTimer();
    static async::Future<void> updateProfilesOnce(ApplicationState* self, async::LifeWatch life);
    // The controller's init, the links and the plan; a step whose wait ends after the root went
    // is the last (the calls reach the root).
    static async::Future<void> postFrameStart(Calls calls, std::optional<std::string> planPath,
                                              async::Completer<void> done, async::LifeWatch life);

    GlobalState& state_;
    std::optional<std::string> planPath_;
    Calls calls_;
    AfterNextFrame afterNextFrame_;
    std::function<void(std::string_view)> log_;
    std::optional<async::Timer> groupTimer_;
    std::optional<async::Timer> profileTimer_;
    bool paused_ = false;
    bool disposed_ = false;
    async::Completer<void> postFrameDone_;
    // Expires with the state, so a frame callback or an update that ends later touches nothing.
    async::Lifeline lifeline_;
};

}  // namespace vostrel
