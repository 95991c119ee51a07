#pragma once
// The client's environment and the platform facts of its state over the real stand-in core, as
// the benchmarks that drive the controller build them (the root itself is app/control_root.h): a
// temporary home, no secret service, the process command runner and the libsoup client, the core
// spawned from `corePath` with its bridge socket in the home.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/clash/clash_core.h"
#include "app/clash/clash_service.h"
#include "app/common/app_path.h"
#include "app/common/preferences.h"
#include "app/control_root.h"
#include "app/environment.h"
#include "app/state/global_state.h"
#include "platform/services/http/soup_http_client.h"
#include "platform/services/process/command_runner.h"
#include "platform/services/store/secret_store.h"
#include "tests/support/harness/quiet_core_host.h"

namespace vostrel::bench {

class NoSecrets final : public services::SecretStore {
  public:
    async::Future<std::optional<std::string>> read(std::string) override {
        return async::Future<std::optional<std::string>>::ready(std::nullopt);
    }
    async::Future<void> write(std::string, std::string) override {
        return async::Future<void>::ready();
    }
    async::Future<void> remove(std::string) override { return async::Future<void>::ready(); }
};

// The environment's ports over the stand-in core; the service the core speaks through lands in
// `service` (the caller shuts it down). With `quietHost`, core deaths are printed and nothing
// else of the host is asked.
inline AppEnvironment::Ports standinPorts(const std::string& home, std::string corePath,
                                          std::unique_ptr<ClashService>& service,
                                          bool quietHost = true) {
    AppEnvironment::Ports ports;
    ports.paths = std::make_unique<AppPath>(async::Future<std::string>::ready(home),
                                            async::Future<std::string>::ready(home + "/Downloads"),
                                            home + "/bin/vostrel");
    ports.openPreferenceStore = [](const AppPath& paths) {
        return openPreferenceFile(paths.sharedPreferencesPath());
    };
    ports.secrets = std::make_shared<NoSecrets>();
    ports.commands = services::makeProcessCommandRunner();
    ports.makeHttpClient = [](http::HttpClientOptions options) {
        return http::makeSoupHttpClient(std::move(options));
    };
    ports.console = [](std::string_view) {};
    ports.makeCore = [&service, home, corePath = std::move(corePath),
                      quietHost](AppEnvironment& built) {
        const AppPath* paths = &built.paths();
        ClashServiceOptions options;
        options.corePath = corePath;
        options.homeDirPath = [paths] { return paths->homeDirPath(); };
        options.socketPath = home + "/bridge.sock";
        options.hub = &built.coreEvents();
        service = std::make_unique<ClashService>(std::move(options));
        ClashCore::Options coreOptions;
        coreOptions.homeDirPath = [paths] { return paths->homeDirPath(); };
        auto core = std::make_unique<ClashCore>(*service, std::move(coreOptions));
        if (quietHost) {
            core->setHost(std::make_shared<harness::QuietCoreHost>());
        }
        return core;
    };
    return ports;
}

// The platform facts of a benchmark's state (app/control_root.h): English, no palette, errors
// unmapped.
inline StatePlatform standinPlatform() {
    return StatePlatform{
        .coreVersion = "bench",
        .packageInfo =
            [] {
                return async::Future<PackageInfo>::ready(PackageInfo{"vostrel", "2", "1"});
            },
        .corePalette = {},
        .accentColor = {},
        .platformLocale =
            [] {
                return Locale{"en", std::nullopt, std::nullopt};
            },
        .loadLocalizations = [](const Locale&) {},
        .mapError = [](std::string_view) { return std::optional<std::string>(); },
        .genericErrorMessage = [] { return std::string("Something went wrong."); },
    };
}

}  // namespace vostrel::bench
