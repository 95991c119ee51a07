#pragma once
// DetectionState: the exit-address detection behind the dashboard's network tile. It looks up
// the public address through which traffic leaves (direct while disconnected, the proxy's exit
// while connected), keeps the newest result in an observable value, lets a newer lookup cancel
// the one in flight, and allows a forced refresh at most once per 15 seconds.
//
// The application root makes the one instance over the environment's request helper and keeps it
// until exit. Threading: main thread only; listeners are called on it, synchronously inside the
// change.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/common/debounce_throttle.h"
#include "app/models/app_state.h"
#include "app/models/result.h"
#include "app/models/selectors.h"
#include "platform/async/cancel.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/lifeline.h"
#include "platform/async/timer.h"

namespace vostrel {

class DetectionState {
  public:
    using IpLookup =
        std::function<async::Future<Result<std::shared_ptr<const IpInfo>>>(async::CancelToken)>;
    using Listener = std::function<void(const NetworkDetectionState&)>;
    using ListenerId = std::uint64_t;

    static constexpr std::chrono::milliseconds kCheckDebounce{1200};
    static constexpr std::chrono::seconds kForceInterval{15};
    static constexpr std::chrono::milliseconds kEmptyResultDelay{300};

    struct Deps {
        // Request::checkIp: an error result when cancelled, a success without data when no
        // service answered.
        IpLookup checkIp;
        // Whether the controller's start-up has finished (initProvider).
        std::function<bool()> isInit;
        // Whether a connection runs (the run time is set).
        std::function<bool()> connected;
        // The shared debouncer (tag checkIp).
        Debouncer& debouncer;
        const async::Clock& clock;
    };

    explicit DetectionState(Deps deps);
    DetectionState(const DetectionState&) = delete;
    DetectionState& operator=(const DetectionState&) = delete;
    ~DetectionState();

    // One check 1200 ms after the last of a burst of requests.
    void startCheck();
    // A check now, unless the last accepted forced check was less than 15 s ago: then false and
    // nothing runs (the caller tells the user to wait).
    bool forceCheck();

    const NetworkDetectionState& state() const noexcept { return state_; }
    ListenerId addListener(Listener listener);
    void removeListener(ListenerId id) { listeners_.erase(id); }

  private:
    static async::Future<void> checkIp(DetectionState* self, async::LifeWatch life);
    void setState(NetworkDetectionState next);

    Deps deps_;
    std::optional<bool> lastWasConnected_;
    async::Timer retryTimer_;
    std::optional<async::CancelToken> cancelToken_;
    std::optional<async::MonotonicTime> lastForcedAt_;
    NetworkDetectionState state_{.isLoading = true, .isTesting = false, .ipInfo = nullptr};
    std::map<ListenerId, Listener> listeners_;
    ListenerId nextListener_ = 1;
    // Lookups still in flight when the object goes find it revoked and touch nothing.
    async::Lifeline lifeline_;
};

}  // namespace vostrel
