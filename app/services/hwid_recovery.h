#pragma once
// Recovery from a subscription's device limit. When a download of the current profile carries
// "x-hwid-limit: true", an episode starts: while it lasts the profile is downloaded again every
// poll interval while the application is in the foreground, and at once when it comes back to the
// foreground, for at most the episode cap. The episode ends when a download no longer carries
// the limit, when the profile is no longer the current one, or at the tick after the cap.
//
// One episode at a time; a retry that is still running makes later ticks and resumes skip theirs.
//
// Threading: main thread only; the timer runs on the current scheduler. Destroying the service
// cancels its timer; a retry still running then finds nothing to resume into.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"
#include "platform/async/lifeline.h"
#include "platform/async/timer.h"

namespace vostrel {

class HwidRecoveryService {
  public:
    struct Deps {
        // Downloads the profile again (through the normal profile update).
        std::function<async::Future<void>(std::string profileId)> retry;
        // Whether the application is in the foreground; null counts as always.
        std::function<bool()> isForeground;
        // Whether `profileId` is the current profile.
        std::function<bool(const std::string& profileId)> isActiveProfile;
        std::function<void(std::string_view)> log;
        async::Duration pollInterval = std::chrono::seconds(30);
        async::Duration episodeCap = std::chrono::seconds(600);
    };

    explicit HwidRecoveryService(Deps deps);
    HwidRecoveryService(const HwidRecoveryService&) = delete;
    HwidRecoveryService& operator=(const HwidRecoveryService&) = delete;
    ~HwidRecoveryService();

    // True when a new episode started for `profileId`.
    bool onHwidLimit(const std::string& profileId);
    // True when the running episode belonged to `profileId` and has ended.
    bool onRecovered(const std::string& profileId);
    // Retries a running episode at once.
    void onAppResumed();

    // The profile of the running episode.
    std::optional<std::string> episodeProfileId() const { return state_->profileId; }
    int tickCount() const { return state_->ticks; }
    bool retryInFlight() const { return state_->retryInFlight; }

  private:
    struct State {
        Deps deps;
        std::optional<std::string> profileId;
        async::Timer timer;
        int ticks = 0;
        int maxTicks = 0;
        bool retryInFlight = false;
        // Ends with the service: a retry finishing later reports nothing.
        async::LifeWatch life;
    };
    using StatePtr = std::shared_ptr<State>;

    static void tick(const StatePtr& state);
    static bool abandonIfInactive(const StatePtr& state);
    static void retry(const StatePtr& state);
    static async::Future<void> runRetry(StatePtr state, std::string profileId);
    static void endEpisode(State& state);

    async::Lifeline lifeline_;
    StatePtr state_;
};

}  // namespace vostrel
