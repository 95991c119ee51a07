#pragma once
// Frame scheduling of the rendering view as the application's scheduler sees it. The
// application installs a begin-frame and a draw-frame callback; each requested frame runs them
// once, in that order, on the view's frame clock (so only while the view is realized). Taking
// the callbacks out (detach) stops frames: requests made meanwhile are dropped, and putting the
// callbacks back is followed by a new request from the application.
// Owned by the view it serves; main thread only.

#include <gtk/gtk.h>

#include <chrono>
#include <functional>

namespace vostrel::engine {

class FrameDispatcher {
  public:
    struct Callbacks {
        // Receives the frame clock's time of the frame (monotonic).
        std::function<void(std::chrono::microseconds frameTime)> beginFrame;
        std::function<void()> drawFrame;
    };

    // `widget` is the view; it is watched weakly, so the dispatcher may outlive it.
    explicit FrameDispatcher(GtkWidget* widget);
    ~FrameDispatcher();
    FrameDispatcher(const FrameDispatcher&) = delete;
    FrameDispatcher& operator=(const FrameDispatcher&) = delete;

    // Installs (or puts back) the callbacks.
    void setCallbacks(Callbacks callbacks);
    // Takes the callbacks out and cancels a pending frame; no frames run until they are set again.
    Callbacks detachCallbacks();
    bool hasCallbacks() const;

    // Asks for one frame on the next tick of the frame clock. Requests before that frame merge
    // into it; a request from inside a callback asks for the following frame. Does nothing while
    // the callbacks are detached.
    void requestFrame();
    bool isFramePending() const { return tickId_ != 0; }

  private:
    static gboolean onTick(GtkWidget* widget, GdkFrameClock* clock, gpointer self);
    void cancelPendingFrame();

    GtkWidget* widget_;
    Callbacks callbacks_;
    guint tickId_ = 0;
};

}  // namespace vostrel::engine
