#include "app/common/render.h"

#include "app/common/debounce_throttle.h"
#include "app/common/print.h"

namespace vostrel {

void Render::setFrameSource(FrameSource* source) {
    if (source_ == source) {
        return;
    }
    resume();
    source_ = source;
}

void Render::pause() {
    throttler().call(
        FunctionTag::renderPause, [this] { pauseNow(); }, kPauseDelay);
}

void Render::pauseNow() {
    if (isPaused_ || source_ == nullptr) {
        return;
    }
    isPaused_ = true;
    source_->stopFrames();
    commonPrint().log("pause");
}

void Render::resume() {
    throttler().cancel(FunctionTag::renderPause);
    if (!isPaused_) {
        return;
    }
    isPaused_ = false;
    source_->restartFrames();
    commonPrint().log("resume");
}

void Render::active() {
    resume();
    pause();
}

Render& render() {
    static Render instance;
    return instance;
}

}  // namespace vostrel
