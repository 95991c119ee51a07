#pragma once
// The pause of frame production while the window is hidden. pause() asks for a pause 5 seconds
// later through the shared throttler (tag renderPause; a request while one is pending keeps the
// first schedule); resume() cancels a pending pause and brings frames back; active() is a resume
// followed by a new pause request. A window on screen is never paused: setWindowShown() tells the
// render whether the window is mapped and not minimised; while it is, a pause request is dropped
// and a pending one does nothing when it comes due, and becoming shown resumes at once. The
// frames themselves belong to the engine, reached through a FrameSource that the application's
// entry installs once its view exists.
//
// Main thread only. The application environment owns the client's instance.

#include <chrono>
#include <functional>
#include <string_view>

#include "app/common/debounce_throttle.h"

namespace vostrel {

// What the pause needs of the engine's frame scheduling.
class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // Takes the begin-frame and draw-frame callbacks out and keeps them; no frames run after.
    virtual void stopFrames() = 0;
    // Puts the kept callbacks back and asks for a new frame.
    virtual void restartFrames() = 0;
};

class Render {
  public:
    static constexpr std::chrono::seconds kPauseDelay{5};

    // `throttler` schedules the pauses (the client's shared one); `log` receives the log lines.
    Render(Throttler& throttler, std::function<void(std::string_view)> log);
    Render(const Render&) = delete;
    Render& operator=(const Render&) = delete;

    // The source must outlive its installation; null uninstalls it (a paused source is resumed
    // first).
    void setFrameSource(FrameSource* source);

    void pause();
    void resume();
    void active();
    // The window's visibility (mapped and not minimised); shown resumes, not shown asks for the
    // pause. Until the first call the window counts as not shown.
    void setWindowShown(bool shown);
    bool isPaused() const noexcept { return isPaused_; }

  private:
    void pauseNow();

    Throttler& throttler_;
    std::function<void(std::string_view)> log_;
    FrameSource* source_ = nullptr;
    bool isPaused_ = false;
    bool windowShown_ = false;
};

}  // namespace vostrel
