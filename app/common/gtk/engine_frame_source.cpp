/*
 * Halts and resumes frame production by pausing the animation tickers and parking the dispatcher's
 * callbacks in `saved_`. The dispatcher is touched only while `owner_` is non-null.
 */
#include "app/common/gtk/engine_frame_source.h"

#include <utility>

#include "platform/animation/frame_ticker.h"

namespace vostrel {

EngineFrameSource::EngineFrameSource(GtkWidget* owner, engine::FrameDispatcher& dispatcher)
    : owner_(owner), dispatcher_(dispatcher) {
    // GObject sets `owner_` to null when the widget goes.
    g_object_add_weak_pointer(G_OBJECT(owner_), reinterpret_cast<gpointer*>(&owner_));
}

EngineFrameSource::~EngineFrameSource() {
    if (owner_ != nullptr) {
        // Otherwise GObject would later write into this destroyed object.
        g_object_remove_weak_pointer(G_OBJECT(owner_), reinterpret_cast<gpointer*>(&owner_));
    }
}

void EngineFrameSource::stopFrames() {
    animation::pauseFrameTickers();
    if (owner_ != nullptr) {
        saved_ = dispatcher_.detachCallbacks();
    }
}

void EngineFrameSource::restartFrames() {
    animation::resumeFrameTickers();
    if (owner_ != nullptr) {
        dispatcher_.setCallbacks(std::exchange(saved_, {}));
        dispatcher_.requestFrame();
    }
}

}  // namespace vostrel
