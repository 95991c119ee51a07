#include "app/services/network_detection.h"

#include <utility>
#include <vector>

namespace vostrel {

using async::Future;

DetectionState::DetectionState(Deps deps) : deps_(std::move(deps)) {}

DetectionState::~DetectionState() {
    lifeline_.revoke();
    if (cancelToken_) {
        cancelToken_->cancel();
    }
    deps_.debouncer.cancel(FunctionTag::checkIp);
}

void DetectionState::startCheck() {
    async::LifeWatch life = lifeline_.watch();
    deps_.debouncer.call(
        FunctionTag::checkIp, [this, life] { async::spawn(checkIp(this, life)); }, kCheckDebounce);
}

bool DetectionState::forceCheck() {
    const async::MonotonicTime now = deps_.clock.monotonicNow();
    // Measured on the monotonic clock, so a change of the system time neither blocks the button
    // nor lets it through early.
    if (lastForcedAt_ && now - *lastForcedAt_ < kForceInterval) {
        return false;
    }
    lastForcedAt_ = now;
    async::spawn(checkIp(this, lifeline_.watch()));
    return true;
}

DetectionState::ListenerId DetectionState::addListener(Listener listener) {
    const ListenerId id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void DetectionState::setState(NetworkDetectionState next) {
    state_ = std::move(next);
    // A copy: a listener may add or remove listeners.
    std::vector<Listener> listeners;
    listeners.reserve(listeners_.size());
    for (const auto& [id, listener] : listeners_) {
        listeners.push_back(listener);
    }
    for (const auto& listener : listeners) {
        listener(state_);
    }
}

Future<void> DetectionState::checkIp(DetectionState* self, async::LifeWatch life) {
    if (!life.alive() || !self->deps_.isInit()) {
        co_return;
    }
    const bool connected = self->deps_.connected();
    // While disconnected the last direct result stays valid.
    if (self->lastWasConnected_ == std::optional<bool>(false) && !connected &&
        self->state_.ipInfo != nullptr) {
        co_return;
    }
    self->retryTimer_.cancel();
    self->setState({.isLoading = true, .isTesting = self->state_.isTesting, .ipInfo = nullptr});
    self->lastWasConnected_ = connected;
    if (self->cancelToken_) {
        self->cancelToken_->cancel();
    }
    async::CancelToken token;
    self->cancelToken_ = token;
    self->setState(
        {.isLoading = self->state_.isLoading, .isTesting = true, .ipInfo = self->state_.ipInfo});

    Future<Result<std::shared_ptr<const IpInfo>>> lookup = self->deps_.checkIp(token);
    Result<std::shared_ptr<const IpInfo>> result = co_await lookup;
    if (!life.alive()) {
        co_return;
    }
    // A lookup that ignored its cancellation counts as replaced too: only the newest may write.
    if (result.type == ResultType::error || token.isCancelled()) {
        // Replaced by a newer check, which owns the state from here.
        self->setState({.isLoading = true, .isTesting = self->state_.isTesting, .ipInfo = nullptr});
        co_return;
    }
    self->setState(
        {.isLoading = self->state_.isLoading, .isTesting = false, .ipInfo = self->state_.ipInfo});
    if (!result.data || *result.data == nullptr) {
        self->retryTimer_ = async::Timer::oneShot(kEmptyResultDelay, [self, life] {
            if (life.alive()) {
                self->setState(
                    {.isLoading = false, .isTesting = self->state_.isTesting, .ipInfo = nullptr});
            }
        });
        co_return;
    }
    self->setState(
        {.isLoading = false, .isTesting = self->state_.isTesting, .ipInfo = *result.data});
}

}  // namespace vostrel
