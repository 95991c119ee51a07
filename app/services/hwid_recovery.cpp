/*
 * Runs one device-limit episode at a time as a small state machine in a shared State, where a set
 * profileId means that an episode runs. onHwidLimit arms a periodic timer, and a tick or a resume
 * first drops the episode if its profile is no longer active, then starts a retry. A retry's
 * success does not end the episode by itself: onRecovered has to be called for that. The timer
 * holds State weakly while a running retry holds it strongly, so a retry can finish after the
 * service is gone.
 */
#include "app/services/hwid_recovery.h"
#include "platform/async/errors.h"

#include <utility>

namespace vostrel {

using async::Future;

HwidRecoveryService::HwidRecoveryService(Deps deps) : state_(std::make_shared<State>()) {
    state_->deps = std::move(deps);
    state_->life = lifeline_.watch();
    if (!state_->deps.log) {
        state_->deps.log = [](std::string_view) {};
    }
    // With the defaults, 600 s over 30 s gives 20 ticks. An interval of zero or less gives 0,
    // which avoids the division and ends an episode at its first tick.
    const auto interval = state_->deps.pollInterval.count();
    state_->maxTicks =
        interval > 0 ? static_cast<int>(state_->deps.episodeCap.count() / interval) : 0;
}

HwidRecoveryService::~HwidRecoveryService() {
    lifeline_.revoke();
    endEpisode(*state_);
}

bool HwidRecoveryService::onHwidLimit(const std::string& profileId) {
    State& state = *state_;
    if (!state.deps.isActiveProfile(profileId)) {
        state.deps.log("[hwid] device limit on inactive " + profileId + ", ignored");
        return false;
    }
    // A repeated limit for the same profile must not restart the episode: that would set ticks
    // back to 0 and push the cap away.
    if (state.profileId == profileId) {
        return false;
    }
    endEpisode(state);
    state.profileId = profileId;
    std::weak_ptr<State> weak = state_;
    state.timer = async::Timer::periodic(state.deps.pollInterval, [weak] {
        if (StatePtr alive = weak.lock()) {
            tick(alive);
        }
    });
    state.deps.log("[hwid] device-limit episode started for " + profileId);
    return true;
}

bool HwidRecoveryService::onRecovered(const std::string& profileId) {
    State& state = *state_;
    if (state.profileId != profileId) {
        return false;
    }
    state.deps.log("[hwid] device-limit episode resolved for " + profileId);
    endEpisode(state);
    return true;
}

void HwidRecoveryService::onAppResumed() {
    if (!state_->profileId || abandonIfInactive(state_)) {
        return;
    }
    retry(state_);
}

void HwidRecoveryService::tick(const StatePtr& state) {
    if (!state->profileId || abandonIfInactive(state)) {
        return;
    }
    state->ticks += 1;
    // With maxTicks 20, ticks 1 to 20 may retry and tick 21 ends the episode.
    if (state->ticks > state->maxTicks) {
        state->deps.log("[hwid] recovery poll capped, stopping");
        endEpisode(*state);
        return;
    }
    // In the background the tick counts but asks nothing.
    if (!state->deps.isForeground || state->deps.isForeground()) {
        retry(state);
    }
}

bool HwidRecoveryService::abandonIfInactive(const StatePtr& state) {
    const std::string id = *state->profileId;
    if (state->deps.isActiveProfile(id)) {
        return false;
    }
    state->deps.log("[hwid] " + id + " no longer active, episode dropped");
    endEpisode(*state);
    return true;
}

void HwidRecoveryService::retry(const StatePtr& state) {
    if (!state->profileId || state->retryInFlight) {
        return;
    }
    // Set before the spawn: were runRetry to finish inside it, setting the flag afterwards would
    // leave it stuck and block later retries.
    state->retryInFlight = true;
    async::spawn(runRetry(state, *state->profileId));
}

Future<void> HwidRecoveryService::runRetry(StatePtr state, std::string profileId) {
    std::exception_ptr failure;
    try {
        Future<void> retried = state->deps.retry(profileId);
        co_await retried;
    } catch (...) {
        failure = std::current_exception();
    }
    state->retryInFlight = false;
    if (failure && state->life.alive()) {
        state->deps.log("[hwid] recovery retry failed: " + async::errorMessage(failure));
    }
}

// Leaves retryInFlight alone, so a new episode also waits for a retry begun in the previous one.
void HwidRecoveryService::endEpisode(State& state) {
    state.timer.cancel();
    state.profileId.reset();
    state.ticks = 0;
}

}  // namespace vostrel
