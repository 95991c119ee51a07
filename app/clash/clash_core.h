#pragma once
// ClashCore: the one object through which the client uses the core. One asynchronous operation
// per core action (with its time-out and reply conversion), the boot gate that holds the core's
// initialization until the application asks for readiness, readiness waits and the last boot
// failure. Creating it starts the bridge's first boot generation.
//
// CoreHost is what the core bridge calls above itself: the application controller implements
// it; tests use a recording double.
//
// GeoAssetInstaller installs one shipped geodata seed through a temporary file and a rename.
//
// Threading: main thread only. The application environment owns the client's instance; tests
// make their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/clash/clash_service.h"
#include "app/clash/core_conversions.h"
#include "app/models/action_params.h"

namespace vostrel {

struct Group;
struct Delay;
struct ExternalProvider;
struct UpdateParams;
struct ChangeProxyParams;
struct UpdateGeoDataParams;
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

class ClashCore {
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

    void setHost(std::shared_ptr<CoreHost> host);

    async::Future<bool> preload();
    async::Future<void> ensureCoreReady(std::optional<async::Duration> timeout = std::nullopt);
    const std::optional<CoreBootException>& lastBootFailure() const { return lastBootFailure_; }
    async::Future<void> initGeo();

    void requestGc();
    async::Future<bool> closeConnections();
    async::Future<bool> resetConnections();
    async::Future<nlohmann::ordered_json> getConfig(std::string profileId);
    async::Future<std::optional<ExternalProvider>> getExternalProvider(std::string name);
    async::Future<List<ExternalProvider>> getExternalProviders();
    async::Future<List<Group>> getProxiesGroups();
    async::Future<std::string> updateGeoData(const UpdateGeoDataParams& params);
    async::Future<std::string> setupConfig(const SetupParams& params);
    async::Future<StartListenerOutcome> startListener();
    async::Future<void> stopListener();
    async::Future<bool> setState(const CoreState& state);
    async::Future<std::string> validateConfig(std::string config);
    void resetTraffic();
    async::Future<Traffic> getTraffic();
    async::Future<Traffic> getTotalTraffic();
    async::Future<std::string> changeProxy(const ChangeProxyParams& params);
    async::Future<Delay> getDelay(std::string testUrl, std::string proxyName);
    async::Future<std::string> updateConfig(const UpdateParams& params);
    async::Future<std::int64_t> getMemory();
    void startLog();
    async::Future<bool> shutdown();
    async::Future<bool> destroy();

    ClashService& clashInterface() { return service_; }

  private:
    static async::Future<bool> strictDesktopInitialize(ClashCore* self);
    static async::Future<void> waitReady(ClashCore* self, async::Duration timeout);
    static async::Future<void> seedGeodata(ClashCore* self);
    static async::Future<nlohmann::ordered_json> fetchConfig(ClashCore* self,
                                                             std::string profileId);
    static async::Future<List<ExternalProvider>> decodeProviders(async::Future<std::string> reply);
    static async::Future<std::string> sendSetup(ClashCore* self, SetupParams params);
    static async::Future<void> awaitIgnoring(async::Future<bool> reply);

    ClashService& service_;
    Options options_;
    async::Completer<void> bootGate_;
    std::optional<CoreBootException> lastBootFailure_;
    std::shared_ptr<CoreHost> host_;
};

}  // namespace vostrel
