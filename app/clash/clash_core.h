#pragma once
// ClashCore: the one object through which the client uses the core, the CoreApi over the socket
// bridge. One asynchronous operation per core action (with its time-out and reply conversion),
// the boot gate that holds the core's initialization until the application asks for readiness,
// readiness waits and the last boot failure. Creating it starts the bridge's first boot
// generation.
//
// GeoAssetInstaller installs one shipped geodata seed through a temporary file and a rename.
//
// Threading: main thread only. The application environment owns the client's instance; tests
// make their own. Destroying the facade or its service, in either order and at any phase, is safe:
// the boot gate and the facade's waiting work end with a CoreStateError of kind gone, and nothing
// resumes in a destroyed object. Operations called after the service is gone are the caller's
// fault.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/clash/clash_service.h"
#include "app/clash/core_conversions.h"
#include "app/models/action_params.h"
#include "app/ports/core_api.h"
#include "platform/async/lifeline.h"

namespace vostrel {

class GeoAssetInstaller {
  public:
    using AssetLoader = std::function<async::Future<std::string>(const std::string& name)>;
    using TempWriter =
        std::function<async::Future<void>(const std::string& path, const std::string& bytes)>;

    // `writer` defaults to writing the bytes and flushing them.
    explicit GeoAssetInstaller(AssetLoader loader, TempWriter writer = {});
    // False when the target already has the expected length; true once installed.
    async::Future<bool> ensureInstalled(std::string assetName, std::string targetPath,
                                        std::int64_t expectedLength);

  private:
    static async::Future<bool> install(AssetLoader loader, TempWriter writer, std::string assetName,
                                       std::string targetPath, std::int64_t expectedLength);
    AssetLoader loader_;
    TempWriter writer_;
};

class ClashCore final : public CoreApi {
  public:
    struct Options {
        // The application-support directory. Required.
        std::function<async::Future<std::string>()> homeDirPath;
        // Reads "assets/data/<name>" of the application's assets; the bundle's beside the running
        // program when empty.
        GeoAssetInstaller::AssetLoader assetLoader;
        std::function<void(std::string_view)> log;
    };

    ClashCore(ClashService& service, Options options = {});
    ClashCore(const ClashCore&) = delete;
    ClashCore& operator=(const ClashCore&) = delete;
    ~ClashCore() override;

    void setHost(std::shared_ptr<CoreHost> host) override;

    async::Future<bool> preload() override;
    async::Future<void> ensureCoreReady(
        std::optional<async::Duration> timeout = std::nullopt) override;
    const std::optional<CoreBootException>& lastBootFailure() const override {
        return lastBootFailure_;
    }
    async::Future<void> reStart() override;
    async::Future<void> recoverPoisonedTunGeneration() override;
    async::Future<void> initGeo() override;

    void requestGc() override;
    async::Future<bool> closeConnections() override;
    async::Future<bool> resetConnections() override;
    async::Future<nlohmann::ordered_json> getConfig(std::string profileId) override;
    async::Future<std::optional<ExternalProvider>> getExternalProvider(std::string name) override;
    async::Future<List<ExternalProvider>> getExternalProviders() override;
    async::Future<List<Group>> getProxiesGroups() override;
    async::Future<std::string> updateGeoData(const UpdateGeoDataParams& params) override;
    async::Future<std::string> setupConfig(const SetupParams& params) override;
    async::Future<StartListenerOutcome> startListener() override;
    async::Future<void> stopListener() override;
    async::Future<bool> setState(const CoreState& state) override;
    async::Future<std::string> validateConfig(std::string config) override;
    void resetTraffic() override;
    async::Future<Traffic> getTraffic() override;
    async::Future<Traffic> getTotalTraffic() override;
    async::Future<std::string> changeProxy(const ChangeProxyParams& params) override;
    async::Future<Delay> getDelay(std::string testUrl, std::string proxyName) override;
    async::Future<std::string> updateConfig(const UpdateParams& params) override;
    async::Future<std::int64_t> getMemory() override;
    void startLog() override;
    async::Future<bool> crash() override;
    async::Future<bool> shutdown() override;
    async::Future<bool> destroy() override;

    ClashService& clashInterface() { return service_; }

  private:
    using Life = async::LifeWatch;
    // The coroutines below check `life` after every wait and end with the gone error once the
    // facade (or its service) is destroyed.
    static void requireAlive(const ClashCore* self, const Life& life);
    static async::Future<bool> strictDesktopInitialize(ClashCore* self, Life life);
    static async::Future<void> waitReady(ClashCore* self, Life life, async::Duration timeout);
    static async::Future<void> seedGeodata(ClashCore* self, Life life);
    static async::Future<nlohmann::ordered_json> fetchConfig(ClashCore* self, Life life,
                                                             std::string profileId);
    static async::Future<List<ExternalProvider>> decodeProviders(async::Future<std::string> reply);
    static async::Future<std::string> sendSetup(ClashCore* self, Life life, SetupParams params);
    static async::Future<void> awaitIgnoring(async::Future<bool> reply);
    struct GroupsRead;
    static async::Future<List<Group>> readGroups(ClashCore* self, Life life,
                                                 std::shared_ptr<const GroupsRead> known,
                                                 async::Future<FreshPayload> reply);

    ClashService& service_;
    Options options_;
    async::Completer<void> bootGate_;
    std::optional<CoreBootException> lastBootFailure_;
    std::shared_ptr<CoreHost> host_;
    // The proxy groups read last and the digest of the reply data they were read from: asked for
    // every 20 s, they mostly come back byte for byte the same, and are then not read again.
    std::shared_ptr<const GroupsRead> lastGroups_;
    // Expires with the facade.
    async::Lifeline lifeline_;
    Life serviceLife_;
};

}  // namespace vostrel
