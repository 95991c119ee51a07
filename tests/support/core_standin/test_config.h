#pragma once
// Configurations for the integration tests: the basic fixture in the runtime form the client
// sends with setupConfig (rules under "rule"), with the listener ports and addresses a test needs.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core-standin/yaml_reader.h"
#include "tests/support/core_standin/core_peer.h"
#include "tests/support/core_standin/fixtures.h"

namespace vostrel::standin::testing {

inline Json runtimeConfig(std::uint16_t mixedPort, std::uint16_t socksPort) {
    Json config = parseYaml(readFixture("basic.yaml"));
    config["mixed-port"] = mixedPort;
    config["socks-port"] = socksPort;
    config["rule"] = config["rules"];
    config.erase("rules");
    return config;
}

inline Json setupParams(const Json& config) {
    Json params = Json::object();
    params["config"] = config;
    params["selected-map"] = Json::object();
    params["test-url"] = "http://127.0.0.1:1/";
    return params;
}

// initClash with the peer's home directory, then setupConfig with `config`.
inline void initAndSetup(CorePeer& peer, const Json& config) {
    Json init = {{"home-dir", peer.home().string()}, {"version", 0}};
    ASSERT_EQ(peer.call("initClash", init.dump()), true);
    ASSERT_EQ(peer.call("setupConfig", setupParams(config).dump()), "");
}

}  // namespace vostrel::standin::testing
