#pragma once
// The client's environment and the platform facts of its state over the real stand-in core, as
// the benchmarks that drive the controller build them (the root itself is app/control_root.h): a
// temporary home, no secret service, the process command runner and the libsoup client, the core
// spawned from `corePath` with its bridge socket in the home.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/app_path.h"
#include "app/common/preferences.h"
#include "app/control_root.h"
#include "app/environment.h"
#include "app/state/global_state.h"
#include "bench/no_secrets.h"
#include "platform/services/http/soup_http_client.h"
#include "platform/services/process/command_runner.h"
#include "tests/support/harness/quiet_core_host.h"
#include "tests/support/harness/standin_core.h"
#include "tests/support/harness/test_platform.h"

namespace vostrel::bench {

// The environment's ports over the stand-in core (tests/support/harness/standin_core.h); the
// core's bridge lands in `standin` (the caller shuts it down). With `quietHost`, core deaths are
// printed and nothing else of the host is asked.
inline AppEnvironment::Ports standinPorts(const std::string& home, std::string corePath,
                                          std::unique_ptr<harness::StandinCore>& standin,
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
    ports.makeCore = [&standin, home, corePath = std::move(corePath),
                      quietHost](AppEnvironment& built) {
        harness::StandinCore::Options options;
        options.corePath = corePath;
        options.dir = home;
        options.home = home;
        options.hub = &built.coreEvents();
        if (quietHost) {
            options.host = std::make_shared<harness::QuietCoreHost>();
        }
        standin = std::make_unique<harness::StandinCore>(std::move(options));
        return standin->takeCore();
    };
    return ports;
}

// The platform facts of a benchmark's state (app/control_root.h): the tests' (English, no
// palette, errors unmapped), under the core version "bench".
inline StatePlatform standinPlatform() {
    StatePlatform platform = harness::testPlatform();
    platform.coreVersion = "bench";
    return platform;
}

}  // namespace vostrel::bench
