#pragma once
// ClashService: the desktop bridge to the outside core. It binds one Unix-domain socket server per
// process at a random path (CoreSocketServer), starts VostrelCore once per boot attempt with that
// path and a fresh run token (services::ProcessLauncher), admits the connect-back whose hello (and
// peer credentials) prove it is that very process, and then speaks the line protocol: one JSON
// request per call with its own time-out (PendingCalls), replies matched by id, pushed events
// handed to the event hub. It classifies the deaths of the core, tears attempts down and shuts
// the core down. The readiness machine decides when to bind, spawn, initialize and tear down;
// this class performs those steps.
//
// The bridge never fails or answers a pending call itself: every call ends by its reply or by
// its own time-out.
//
// Threading: main thread only. The application environment owns the client's instance; tests make
// their own. Destroying the service at any phase is safe: its server stops, its connection closes,
// a running core is sent SIGTERM, its boot generations end with a CoreStateError of kind gone, and
// no step resumes in it afterwards.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/clash/core_bridge_hello.h"
#include "app/clash/core_readiness.h"
#include "app/enum/enum.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/async/lifeline.h"
#include "platform/services/process/process_launcher.h"

namespace vostrel {

class ClashMessage;
struct ActionResult;
struct FreshPayload;
struct PayloadDigest;

struct ClashServiceOptions {
    // The core executable (AppPath::corePath). Required.
    std::string corePath;
    // The application-support directory handed to the core as SAFE_PATHS. Required.
    std::function<async::Future<std::string>()> homeDirPath;
    // The client's log; nothing is logged when empty.
    std::function<void(std::string_view)> log;
    // The socket path; unixSocketPath() when empty.
    std::string socketPath;
    // The hub that receives pushed events. Required.
    ClashMessage* hub = nullptr;
    CoreTimings timings;
    // Longest line accepted from the core; a longer one ends the connection as a bad line.
    std::size_t maxLineLength = 256u << 20;
    // Starts the core; posix_spawn when null.
    std::shared_ptr<services::ProcessLauncher> launcher;
    // A line of at least `largeLineBytes` from the core is parsed on a worker thread, so the loop
    // is not held while it is. A line of that size either way (a setup, ten thousand proxies)
    // leaves its parse tree and buffers freed but held by the allocator: once no such line has
    // passed for `releaseDelay`, `releaseFreedMemory` (platform/common/memory.h when empty) hands
    // the freed pages back to the system, once for a burst of them. So does the end of a burst of
    // at least `releaseAfterCalls` calls waiting at once, once their entries have expired.
    std::size_t largeLineBytes = 256u << 10;
    std::size_t releaseAfterCalls = 1000;
    async::Duration releaseDelay = std::chrono::seconds(1);
    std::function<void()> releaseFreedMemory;
    // The clock the pending calls expire on; null: the current clock.
    const async::Clock* clock = nullptr;
};

class ClashService {
  public:
    explicit ClashService(ClashServiceOptions options = {});
    ClashService(const ClashService&) = delete;
    ClashService& operator=(const ClashService&) = delete;
    ~ClashService();

    // Starts the first generation; later calls do nothing.
    void start();
    async::Future<void> reStart();
    async::Future<void> ensureCoreReady(async::Duration timeout);
    async::Future<void> recoverPoisonedTunGeneration();
    // True once the server is bound; false (with a log line) on a bind error or after the
    // preload time-out.
    async::Future<bool> preload();
    async::Future<bool> shutdown();
    async::Future<bool> destroy();

    // Sends one action and converts its reply to T: bool, std::string, Json (a map), AnyValue
    // (any value) or Result<AnyValue> (getConfig). Without `onTimeout` a time-out gives the
    // type's default ("", false, an empty map, null).
    template <class T>
    async::Future<T> invoke(ActionMethod method, std::optional<std::string> data = std::nullopt,
                            async::Duration timeout = std::chrono::seconds(30),
                            std::function<T()> onTimeout = {});
    // As invoke<Json>, for a call whose answer mostly repeats (the proxy groups, every 20 s):
    // `known` is the digest of the data the caller already holds. A reply carrying byte for byte
    // that data is not parsed, and the answer holds no data. A time-out gives an empty map and
    // no digest.
    async::Future<FreshPayload> invokeKnowing(ActionMethod method,
                                              std::optional<PayloadDigest> known,
                                              async::Duration timeout);
    // Waits for the connection current at call time and writes the line.
    async::Future<void> sendMessage(std::string line);
    async::Future<void> handleResult(ActionResult result);
    // Asks the core to crash (the developer page).
    async::Future<bool> crash();

    using StrictInitializer = std::function<async::Future<bool>()>;
    void setStrictInitializer(StrictInitializer initializer);
    void setOnUnexpectedDeath(std::function<void(const std::string&)> handler);

    CoreReadinessMachine& machine();
    const CoreTimings& timings() const;
    const std::string& socketPath() const;
    async::Future<void> serverBound() const;
    // Calls waiting for their reply (entries live until time-out + grace).
    std::size_t pendingCallCount() const;
    // True while a large line has passed and its release of freed memory is still to come.
    bool memoryReleasePending() const;
    // True while a large line from the core is being parsed on a worker.
    bool parsingLargeLine() const;
    // The process id of the running core, if any.
    std::optional<pid_t> corePid() const;
    // Expires when the service is destroyed.
    async::LifeWatch liveness() const noexcept { return lifeline_.watch(); }

    struct Impl;

  private:
    static async::Future<void> bindGeneration(async::Future<void> serverReady,
                                              std::function<void(std::string_view)> log,
                                              int generation);
    static async::Future<void> initializeAttempt(StrictInitializer initializer, AttemptRef attempt);
    static async::Future<bool> preloadServer(async::Future<void> serverReady,
                                             std::function<void(std::string_view)> log,
                                             async::Duration limit);
    static async::Future<bool> shutdownAttempt(std::weak_ptr<Impl> impl, AttemptRef attempt);
    static async::Future<bool> destroyServer(std::weak_ptr<Impl> impl, async::Future<void> bound);

    std::shared_ptr<Impl> impl_;
    async::Lifeline lifeline_;
};

}  // namespace vostrel
