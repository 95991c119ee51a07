#pragma once
// One listener start with a single recovery: when the first start times out, the core is
// restarted once and the start tried once more. At most two starts and one restart.
//
// Threading: main thread only.

#include <functional>

#include "platform/async/future.h"

namespace vostrel {

enum class TunStartRecovery { connected, timedOut };

// connected when a start completed; timedOut when both starts timed out
// (StartListenerTimeoutException). A failed restart, and any other failure of a start, passes on;
// only a time-out of the first start leads to the restart.
async::Future<TunStartRecovery> runTunStartRecovery(std::function<async::Future<void>()> restart,
                                                    std::function<async::Future<void>()> start);

}  // namespace vostrel
