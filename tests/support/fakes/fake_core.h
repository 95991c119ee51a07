#pragma once
// FakeCore: a CoreApi without a core, for tests of what sits above the core. It records every
// call (the CoreApi member's name and its argument as text) and answers from scripted replies:
// one queue per operation, first in first out. An operation with nothing scripted answers at once
// with its default: false, "", 0, an empty list or map, a default Traffic or Delay,
// StartListenerOk, no provider; preload, shutdown and destroy give true. The fire-and-forget
// operations (requestGc, resetTraffic, startLog) only record.
//
// ensureCoreReady keeps the interface's promise: it opens the gate, clears lastBootFailure on
// success and stores a CoreBootException it fails with.
//
// Threading: main thread only. The fake must outlive the futures it returned.

#include <any>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ports/core_api.h"

namespace vostrel::fakes {

class FakeCore final : public CoreApi {
  public:
    struct Call {
        std::string operation;
        // Records as their JSON text, texts as given, several arguments as a JSON array; empty
        // when the operation takes none.
        std::string argument;
        friend bool operator==(const Call&, const Call&) = default;
    };

    // The next reply of `operation`: a future (pending ones let a test hold the caller) ...
    template <class T>
    void reply(const std::string& operation, async::Future<T> future) {
        replies_[operation].push_back(Scripted{std::any(std::move(future)), nullptr});
    }
    // ... a value ...
    template <class T>
    void reply(const std::string& operation, T value) {
        reply(operation, async::Future<T>::ready(std::move(value)));
    }
    // ... or a failure, whatever the operation's result type.
    void fail(const std::string& operation, std::exception_ptr error) {
        replies_[operation].push_back(Scripted{{}, std::move(error)});
    }

    const std::vector<Call>& calls() const { return calls_; }
    // The operations called, in order.
    std::vector<std::string> operations() const;
    bool gateOpen() const { return gateOpen_; }
    // Calls the host's death handler, as the bridge does when a ready core dies.
    void reportUnexpectedDeath(const std::string& reason);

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

  private:
    struct Scripted {
        std::any future;
        std::exception_ptr error;
    };

    // Records the call and takes its scripted reply, or `otherwise` when none is left.
    template <class T>
    async::Future<T> answer(const std::string& operation, std::string argument,
                            async::Future<T> otherwise);
    static async::Future<void> waitReady(FakeCore* self, async::Future<void> outcome);

    std::vector<Call> calls_;
    std::map<std::string, std::deque<Scripted>> replies_;
    std::optional<CoreBootException> lastBootFailure_;
    std::shared_ptr<CoreHost> host_;
    bool gateOpen_ = false;
};

}  // namespace vostrel::fakes
