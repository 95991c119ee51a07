/*
 * Stops and restarts the engine's frames through a delayed request that can be cancelled, with
 * isPaused_ pairing each stopFrames() with one restartFrames() on the same source.
 */
#include "app/common/render.h"

#include <utility>

namespace vostrel {

Render::Render(Throttler& throttler, std::function<void(std::string_view)> log)
    : throttler_(throttler), log_(std::move(log)) {
    if (!log_) {
        log_ = [](std::string_view) {};
    }
}

void Render::setFrameSource(FrameSource* source) {
    if (source_ == source) {
        return;
    }
    // Must run before the swap: resume() uses source_ without a null check, which holds because
    // isPaused_ is true only while a source is installed.
    resume();
    source_ = source;
}

void Render::pause() {
    if (windowShown_) {
        return;
    }
    throttler_.call(
        FunctionTag::renderPause, [this] { pauseNow(); }, kPauseDelay);
}

void Render::pauseNow() {
    if (isPaused_ || source_ == nullptr || windowShown_) {
        return;
    }
    isPaused_ = true;
    source_->stopFrames();
    log_("pause");
}

void Render::resume() {
    // Cancelled even when not paused, or a pause asked for earlier would still come due.
    throttler_.cancel(FunctionTag::renderPause);
    if (!isPaused_) {
        return;
    }
    isPaused_ = false;
    source_->restartFrames();
    log_("resume");
}

void Render::active() {
    resume();
    pause();
}

void Render::setWindowShown(bool shown) {
    windowShown_ = shown;
    if (shown) {
        resume();
    } else {
        pause();
    }
}

}  // namespace vostrel
