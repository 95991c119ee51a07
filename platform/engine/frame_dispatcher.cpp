#include "platform/engine/frame_dispatcher.h"

#include <utility>

namespace vostrel::engine {

FrameDispatcher::FrameDispatcher(GtkWidget* widget) : widget_(widget) {
    g_object_add_weak_pointer(G_OBJECT(widget_), reinterpret_cast<gpointer*>(&widget_));
}

FrameDispatcher::~FrameDispatcher() {
    cancelPendingFrame();
    if (widget_ != nullptr) {
        g_object_remove_weak_pointer(G_OBJECT(widget_), reinterpret_cast<gpointer*>(&widget_));
    }
}

void FrameDispatcher::setCallbacks(Callbacks callbacks) {
    callbacks_ = std::move(callbacks);
}

FrameDispatcher::Callbacks FrameDispatcher::detachCallbacks() {
    cancelPendingFrame();
    return std::exchange(callbacks_, Callbacks{});
}

bool FrameDispatcher::hasCallbacks() const {
    return static_cast<bool>(callbacks_.beginFrame) || static_cast<bool>(callbacks_.drawFrame);
}

void FrameDispatcher::requestFrame() {
    if (tickId_ != 0 || !hasCallbacks() || widget_ == nullptr) {
        return;
    }
    tickId_ = gtk_widget_add_tick_callback(widget_, &FrameDispatcher::onTick, this, nullptr);
}

void FrameDispatcher::cancelPendingFrame() {
    // A finalized widget has dropped its tick callbacks itself (and the weak pointer is null).
    if (tickId_ != 0 && widget_ != nullptr) {
        gtk_widget_remove_tick_callback(widget_, tickId_);
    }
    tickId_ = 0;
}

gboolean FrameDispatcher::onTick(GtkWidget* /*widget*/, GdkFrameClock* clock, gpointer self) {
    auto* dispatcher = static_cast<FrameDispatcher*>(self);
    // Cleared first, so a callback that asks for another frame gets a new tick.
    dispatcher->tickId_ = 0;
    const std::chrono::microseconds frameTime{gdk_frame_clock_get_frame_time(clock)};
    // Copies: a callback may detach or replace the callbacks while it runs.
    const auto beginFrame = dispatcher->callbacks_.beginFrame;
    if (beginFrame) {
        beginFrame(frameTime);
    }
    const auto drawFrame = dispatcher->callbacks_.drawFrame;
    if (drawFrame) {
        drawFrame();
    }
    return G_SOURCE_REMOVE;
}

}  // namespace vostrel::engine
