#pragma once
// The actions of the stand-in core: one reply for every request, computed from the core's state
// (home directory, running configuration, selections, delays, traffic baselines) and, where an
// action needs I/O, from the Effects it was given. Requests with data of the wrong shape get a -1
// reply with a clear text; nothing a client sends makes the handler fail or crash (only the crash
// action ends the process, on purpose).
//
// Large texts (validateConfig's configuration, setupConfig's runtime configuration, the profile
// file of getConfig) are parsed on a bounded pool of background workers, so the loop keeps
// relaying meanwhile; replies may therefore come in another order than the requests, as the
// protocol allows.
//
// Every action of the protocol is one row of a table of name and handler; a name missing from it
// is answered as an unknown action.
//
// Main thread only; the Effects and CoreLog given must outlive the handler.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core-standin/core_log.h"
#include "core-standin/effects.h"
#include "core-standin/protocol.h"
#include "core-standin/runtime.h"
#include "core-standin/safe_paths.h"
#include "core-standin/worker_pool.h"
#include "platform/async/future.h"

namespace vostrel::standin {

struct ActionHandlerOptions {
    // The value of SAFE_PATHS.
    std::string safePaths;
    // When set, startListener reports this TUN failure.
    std::optional<std::string> tunError;
    // Background parses that may run at once.
    std::size_t workerThreads = 2;
};

// The action names of the protocol, in their fixed order.
std::vector<std::string_view> actionNames();

class ActionHandler {
  public:
    ActionHandler(Effects& effects, CoreLog& log, ActionHandlerOptions options);
    ActionHandler(const ActionHandler&) = delete;
    ActionHandler& operator=(const ActionHandler&) = delete;

    // The reply to one request. The future never fails.
    async::Future<Reply> handle(Request request);

    const Runtime& runtime() const noexcept { return runtime_; }

  private:
    struct Action;
    static const Action kActions[];
    friend std::vector<std::string_view> actionNames();
    // Adapts a handler of either form to the one form of the table.
    template <auto handler>
    static async::Future<Reply> invoke(ActionHandler& self, Request request);

    async::Future<Reply> dispatch(Request request);

    Reply initClash(const Request& request);
    Reply getIsInit(const Request& request);
    Reply forceGc(const Request& request);
    Reply updateConfig(const Request& request);
    Reply getProxies(const Request& request);
    Reply changeProxy(const Request& request);
    Reply getTraffic(const Request& request);
    Reply getTotalTraffic(const Request& request);
    Reply resetTraffic(const Request& request);
    Reply closeConnections(const Request& request);
    Reply getExternalProviders(const Request& request);
    Reply getExternalProvider(const Request& request);
    Reply startLog(const Request& request);
    Reply startListener(const Request& request);
    Reply stopListener(const Request& request);
    Reply getMemory(const Request& request);
    Reply crash(const Request& request);
    Reply setState(const Request& request);
    Reply message(const Request& request);
    Reply unsupported(const Request& request);
    async::Future<Reply> validateConfig(Request request);
    async::Future<Reply> getConfig(Request request);
    async::Future<Reply> setupConfig(Request request);
    async::Future<Reply> testDelay(Request request);
    async::Future<Reply> updateGeoData(Request request);

    // Rebinds the listeners when they run and the configured ports changed; empty on success,
    // else the reason.
    std::string refreshListeners(std::uint16_t oldMixed, std::uint16_t oldSocks);
    void applyLogLevel();

    Effects& effects_;
    CoreLog& log_;
    ActionHandlerOptions options_;
    SafePaths paths_;
    WorkerPool workers_;
    std::optional<std::string> home_;
    Runtime runtime_;
    Json coreState_;
    TrafficTotals trafficBase_;
    TrafficTotals lastSample_;
};

}  // namespace vostrel::standin
