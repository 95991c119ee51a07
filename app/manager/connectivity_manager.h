#pragma once
// ConnectivityManager: hands every change of the network's connectivity kinds to the root's
// callback while it runs. The list found at start is no change.
//
// connectivityChangeHandler is the root's callback: unless a VPN is among the kinds the core's
// connections are closed (and waited for), then the controller refreshes the local address and
// asks for an exit-address check. A core or controller that is not there is skipped; a failure
// is logged, and the next change is handled as usual.
//
// Lifetime: made and started by the application root; stop (or the destructor) cancels the
// subscription. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/ports/desktop_ports.h"

namespace vostrel {

class AppEnvironment;
class GlobalState;

class ConnectivityManager {
  public:
    using Callback = std::function<void(const std::vector<ConnectivityKind>& kinds)>;

    // `port` may be null (no connectivity service): then nothing is reported.
    ConnectivityManager(ConnectivityPort* port, Callback onChanged);
    ~ConnectivityManager();
    ConnectivityManager(const ConnectivityManager&) = delete;
    ConnectivityManager& operator=(const ConnectivityManager&) = delete;

    void start();
    void stop();

  private:
    ConnectivityPort* port_;
    Callback onChanged_;
    std::optional<std::uint64_t> handle_;
};

ConnectivityManager::Callback connectivityChangeHandler(AppEnvironment& environment,
                                                        GlobalState& state);

}  // namespace vostrel
