#pragma once
// CoreApi: the core operations that the application controller and the services call, one
// asynchronous operation per core action with its time-out and reply conversion, plus readiness
// and the restarts. ClashCore implements it over the socket bridge; tests use FakeCore
// (tests/support/fakes/fake_core.h).
//
// CoreHost is what the core side calls above itself: the application controller implements it.
//
// Promises every implementation keeps:
// - ensureCoreReady opens the boot gate; on success lastBootFailure() is empty afterwards, on a
//   CoreBootException it holds that exception; any other failure leaves it as it was.
// - requestGc, resetTraffic and startLog start their call and never report its outcome.
// - A call the core does not answer in time gives the operation's time-out result (a default or
//   a fixed text, see ClashCore) or its time-out error; it never waits for ever.
// - shutdown and destroy give true.
//
// Threading: main thread only. Destroying an implementation ends its waiting operations, either
// with a CoreStateError of kind gone or by their own time-outs; none resumes in the destroyed
// object.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/models/collections.h"
#include "app/ports/core_errors.h"
#include "app/ports/start_listener_outcome.h"
#include "platform/async/future.h"

namespace vostrel {

struct Group;
struct Delay;
struct ExternalProvider;
struct UpdateParams;
struct ChangeProxyParams;
struct UpdateGeoDataParams;
struct SetupParams;
struct CoreState;
class Traffic;

class CoreHost {
  public:
    virtual ~CoreHost() = default;
    // The runtime state's version, sent in the init parameters (0 on the desktop).
    virtual std::int64_t appVersion() = 0;
    // Whether the current profile's configuration asks for geodata; never fails.
    virtual async::Future<bool> currentProfileNeedsGeodata() = 0;
    // A ready core died; the reason text of the death report.
    virtual void onUnexpectedDeath(const std::string& reason) = 0;
};

class CoreApi {
  public:
    virtual ~CoreApi() = default;

    // The controller above the core: asked during the core's initialization and told when a
    // ready core dies.
    virtual void setHost(std::shared_ptr<CoreHost> host) = 0;

    // True once the bridge can take a core; false when it cannot (the UI starts anyway).
    virtual async::Future<bool> preload() = 0;
    // Opens the boot gate and waits for a ready core (90 seconds when no time-out is given).
    virtual async::Future<void> ensureCoreReady(
        std::optional<async::Duration> timeout = std::nullopt) = 0;
    virtual const std::optional<CoreBootException>& lastBootFailure() const = 0;
    // Starts a new generation unless one is still booting.
    virtual async::Future<void> reStart() = 0;
    // Replaces a core that stopped answering with a single new attempt.
    virtual async::Future<void> recoverPoisonedTunGeneration() = 0;
    // Installs the geodata seeds into the application-support directory.
    virtual async::Future<void> initGeo() = 0;

    virtual void requestGc() = 0;
    virtual async::Future<bool> closeConnections() = 0;
    virtual async::Future<bool> resetConnections() = 0;
    virtual async::Future<nlohmann::ordered_json> getConfig(std::string profileId) = 0;
    virtual async::Future<std::optional<ExternalProvider>> getExternalProvider(
        std::string name) = 0;
    virtual async::Future<List<ExternalProvider>> getExternalProviders() = 0;
    virtual async::Future<List<Group>> getProxiesGroups() = 0;
    virtual async::Future<std::string> updateGeoData(const UpdateGeoDataParams& params) = 0;
    virtual async::Future<std::string> setupConfig(const SetupParams& params) = 0;
    virtual async::Future<StartListenerOutcome> startListener() = 0;
    virtual async::Future<void> stopListener() = 0;
    virtual async::Future<bool> setState(const CoreState& state) = 0;
    virtual async::Future<std::string> validateConfig(std::string config) = 0;
    virtual void resetTraffic() = 0;
    virtual async::Future<Traffic> getTraffic() = 0;
    virtual async::Future<Traffic> getTotalTraffic() = 0;
    virtual async::Future<std::string> changeProxy(const ChangeProxyParams& params) = 0;
    virtual async::Future<Delay> getDelay(std::string testUrl, std::string proxyName) = 0;
    virtual async::Future<std::string> updateConfig(const UpdateParams& params) = 0;
    virtual async::Future<std::int64_t> getMemory() = 0;
    virtual void startLog() = 0;
    // Asks the core to crash (the developer page).
    virtual async::Future<bool> crash() = 0;
    virtual async::Future<bool> shutdown() = 0;
    virtual async::Future<bool> destroy() = 0;
};

}  // namespace vostrel
