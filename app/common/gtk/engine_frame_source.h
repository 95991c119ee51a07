#pragma once
// The render pause's hold on frames: the engine's frame dispatcher of the rendering view and the
// application's own frame tickers (animations). stopFrames() takes the dispatcher's begin-frame
// and draw-frame callbacks out and keeps them, and pauses the tickers; restartFrames() resumes
// the tickers, puts the callbacks back and asks for a frame.
//
// Main thread only. The dispatcher lives as long as its `owner` widget (the view), which is
// watched weakly: once it is gone, both operations do nothing.

#include <gtk/gtk.h>

#include "app/common/render.h"
#include "platform/engine/frame_dispatcher.h"

namespace vostrel {

class EngineFrameSource final : public FrameSource {
  public:
    EngineFrameSource(GtkWidget* owner, engine::FrameDispatcher& dispatcher);
    ~EngineFrameSource() override;
    EngineFrameSource(const EngineFrameSource&) = delete;
    EngineFrameSource& operator=(const EngineFrameSource&) = delete;

    void stopFrames() override;
    void restartFrames() override;

  private:
    GtkWidget* owner_;
    engine::FrameDispatcher& dispatcher_;
    engine::FrameDispatcher::Callbacks saved_;
};

}  // namespace vostrel
