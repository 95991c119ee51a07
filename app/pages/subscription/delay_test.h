#pragma once
// delayTest: the one operation by which the screens measure delays. Each distinct proxy name is
// resolved to its leaf through the controller's card state, 0 is stored for it while the core
// tests, then the core's reply is stored; the sort counter advances once every test succeeded.
// Each test writes its "[DELAY_DIAG]" lines to the log.
//
// By default every test starts, in slices of kDelayStartsPerTurn per turn of the main loop so
// that a test of thousands never holds a frame. A caller that tests a whole profile passes a
// limit, and then at most that many tests run at a time; what is stored is the same either way.
// The stores (the 0s of the starts, the replies) are coalesced into one update of the delay
// provider on the next turn, in the order they were made, or later when storing into a large map
// costs much (async::PacedBatch); the last are stored before the returned future completes.
//
// The core is reached through the screen ports (their testDelay and log).
//
// Lifetime: the controller and the ports must outlive the returned future (they belong to the
// application root). Main thread only.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/models/core_reports.h"
#include "platform/async/future.h"
#include "platform/reactive/reactive.h"

namespace vostrel {
class AppController;
class ScreenPorts;
}  // namespace vostrel

namespace vostrel::pages {

struct DelayTestDeps {
    AppController& controller;
    ScreenPorts& ports;
    // How many tests may run at once; 0: no limit.
    std::size_t maxConcurrent = 0;
};

// The limit pull-to-refresh uses when it tests every member of every group.
inline constexpr std::size_t kPullDelayTestLimit = 16;
// How many tests start in one turn of the main loop: a start (its card state, its log line, its
// call to the core) costs a tenth of a millisecond or more, so a slice stays within a frame's
// share of the loop.
inline constexpr std::size_t kDelayStartsPerTurn = 8;

// Completes when every test has finished; fails (without advancing the sort counter) when any
// test failed, after all of them finished.
async::Future<void> delayTest(DelayTestDeps deps, std::vector<Proxy> proxies,
                              std::optional<std::string> testUrl = std::nullopt);

}  // namespace vostrel::pages
