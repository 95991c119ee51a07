#pragma once
// The stand-in core (the bundle's VostrelCore, see core-standin) behind the client's real bridge,
// as a test or a benchmark starts it: the bridge (ClashService) on a socket in a private folder
// (or the caller's), the hub of the core's pushed events, and the facade (ClashCore), which starts
// the core and which an owner such as the environment may take. What its users need differently is
// an option; the rest is the product's default. Also the runtime configuration that puts the core's
// listeners on free loopback ports. Header only; main thread.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/clash/clash_core.h"
#include "app/clash/clash_message.h"
#include "app/clash/clash_service.h"
#include "app/models/action_params.h"
#include "app/models/json.h"
#include "platform/async/test_loop.h"
#include "platform/services/process/process_launcher.h"
#include "tests/support/harness/loopback.h"
#include "tests/support/harness/temp_dir.h"

namespace vostrel::harness {

// The bundle's stand-in core: VostrelCore in $VOSTREL_BUNDLE_DIR (ctest sets it for every test),
// else in `fallbackBundle`. Throws std::runtime_error when neither names a bundle.
inline std::string standinCorePath(const char* fallbackBundle = nullptr) {
    const char* bundle = std::getenv("VOSTREL_BUNDLE_DIR");
    if (bundle == nullptr) {
        bundle = fallbackBundle;
    }
    if (bundle == nullptr) {
        throw std::runtime_error("VOSTREL_BUNDLE_DIR is not set");
    }
    return std::string(bundle) + "/VostrelCore";
}

// Starts programs as the product does, with VOSTREL_CORE_SCENARIO (the stand-in core's injected
// faults) set to `scenario` in the child's environment whatever this process's holds.
class ScenarioLauncher final : public services::ProcessLauncher {
  public:
    explicit ScenarioLauncher(std::string scenario)
        : scenario_(std::move(scenario)), spawn_(services::makeSpawnProcessLauncher()) {}

    std::shared_ptr<services::LaunchedProcess> launch(services::LaunchRequest request) override {
        std::erase_if(request.environment, [](const std::string& entry) {
            return entry.rfind("VOSTREL_CORE_SCENARIO=", 0) == 0;
        });
        request.environment.push_back("VOSTREL_CORE_SCENARIO=" + scenario_);
        return spawn_->launch(std::move(request));
    }

  private:
    std::string scenario_;
    std::shared_ptr<services::ProcessLauncher> spawn_;
};

// What the users of StandinCore need differently.
struct StandinCoreOptions {
    // The core's program; empty: standinCorePath().
    std::string corePath;
    // The folder of the bridge's socket (bridge.sock) and of the default home; empty: a
    // private temporary folder, removed with the fixture.
    std::filesystem::path dir;
    // The core's home (the client's application-support folder, where the core reads the
    // profiles); empty: <dir>/home. Made when missing.
    std::string home;
    // The hub of the core's pushed events; null: the fixture's own.
    ClashMessage* hub = nullptr;
    // Where the bridge, the facade and the fixture's own hub log; unset: nowhere.
    std::function<void(std::string_view)> log;
    // The core's fault scenario (VOSTREL_CORE_SCENARIO); unset: none but what this process's
    // environment holds.
    std::optional<std::string> scenario;
    // The facade's host; null: none is set (the owner of the facade sets its own).
    std::shared_ptr<CoreHost> host;
    // Last changes to the bridge's and the facade's options before they are built (timings,
    // limits, a home handed over later, the asset loader).
    std::function<void(ClashServiceOptions&, ClashCore::Options&)> tune;
};

class StandinCore {
  public:
    using Options = StandinCoreOptions;

    // Builds the bridge and the facade; the core starts as the facade does (its readiness is
    // the caller's to wait for).
    explicit StandinCore(Options options = {}) {
        if (options.dir.empty()) {
            ownDir_.emplace();
            dir_ = ownDir_->path();
        } else {
            dir_ = std::move(options.dir);
        }
        ClashServiceOptions service;
        ClashCore::Options facade;
        home_ = options.home.empty() ? (dir_ / "home").string() : std::move(options.home);
        std::filesystem::create_directories(home_);
        service.homeDirPath = [home = home_] { return async::Future<std::string>::ready(home); };
        facade.homeDirPath = service.homeDirPath;
        if (options.hub == nullptr) {
            ownHub_ = std::make_unique<ClashMessage>(options.log);
        }
        service.corePath =
            options.corePath.empty() ? standinCorePath() : std::move(options.corePath);
        service.log = options.log;
        facade.log = std::move(options.log);
        service.socketPath = (dir_ / "bridge.sock").string();
        service.hub = options.hub != nullptr ? options.hub : ownHub_.get();
        if (options.scenario) {
            service.launcher = std::make_shared<ScenarioLauncher>(std::move(*options.scenario));
        }
        if (options.tune) {
            options.tune(service, facade);
        }
        service_ = std::make_unique<ClashService>(std::move(service));
        ownCore_ = std::make_unique<ClashCore>(*service_, std::move(facade));
        core_ = ownCore_.get();
        if (options.host) {
            core_->setHost(std::move(options.host));
        }
    }
    // Drops the facade (unless taken) and the bridge as they are, without a shutdown: the
    // bridge's destructor asks a running core to stop.
    ~StandinCore() = default;
    StandinCore(const StandinCore&) = delete;
    StandinCore& operator=(const StandinCore&) = delete;

    // The facade, for an owner (the environment's core) that the fixture must outlive; core()
    // names it for as long as that owner keeps it.
    std::unique_ptr<ClashCore> takeCore() { return std::move(ownCore_); }

    // The bridge's shutdown and its destruction, each run on the loop to its end; a shutdown that
    // fails (a core that ignores SIGTERM and is killed) is not the caller's concern.
    void stop() {
        auto down = service_->shutdown();
        async::runUntilCompleted(down, std::chrono::seconds(60));
        (void)down.hasError();
        async::runUntilCompleted(service_->destroy(), std::chrono::seconds(60));
    }

    ClashCore& core() { return *core_; }
    ClashService& service() { return *service_; }
    // The fixture's own hub (no hub was given).
    ClashMessage& hub() { return *ownHub_; }
    const std::string& home() const { return home_; }

  private:
    std::optional<TempDir> ownDir_;
    std::filesystem::path dir_;
    std::string home_;
    std::unique_ptr<ClashMessage> ownHub_;
    std::unique_ptr<ClashService> service_;
    std::unique_ptr<ClashCore> ownCore_;
    ClashCore* core_ = nullptr;
};

// Two loopback ports free at the time of asking, for the core's mixed and SOCKS listeners.
struct ListenerPorts {
    std::uint16_t mixed = freeLoopbackPort();
    std::uint16_t socks = freeLoopbackPort();
};

// The core's runtime configuration `config` (a JSON object, its keys in order) with its listeners
// on `ports`, no selection and `testUrl`, as setupConfig takes it.
inline SetupParams listenerSetup(const ListenerPorts& ports, Json config = Json::object(),
                                 std::string testUrl = "http://127.0.0.1/") {
    config["mixed-port"] = ports.mixed;
    config["socks-port"] = ports.socks;
    return SetupParams::fromJson(Json{{"config", std::move(config)},
                                      {"selected-map", Json::object()},
                                      {"test-url", std::move(testUrl)}});
}

}  // namespace vostrel::harness
