#pragma once
// A Request over a hook whose application state the test sets: user agent, start time, mixed
// port and whether the core runs.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/common/http.h"
#include "app/common/request.h"
#include "platform/async/clock.h"
#include "platform/async/test_loop.h"
#include "tests/support/http/test_servers.h"
#include "tests/support/http/test_support.h"

namespace vostrel::testing {

struct FakeAppState {
    std::optional<std::string> globalUa;
    std::string versionName = "2.0.0";
    std::optional<async::WallTime> startTime;
    std::int64_t mixedPort = 7890;
    bool coreRunning = false;

    HttpStateReaders readers() {
        return {
            .userAgent = [this] { return applicationUserAgent(globalUa, versionName); },
            .startTime = [this] { return startTime; },
            .mixedPort = [this] { return mixedPort; },
            .coreRunning = [this] { return coreRunning; },
        };
    }
    // Connected through a core whose mixed port is `port`, since a minute ago.
    void connect(std::uint16_t port) {
        coreRunning = true;
        mixedPort = port;
        startTime = async::currentClock().now() - std::chrono::minutes(1);
    }
};

class RequestTest : public ::testing::Test {
  protected:
    RequestTest()
        : hook_(std::make_shared<VostrelHttpOverrides>(
              state_.readers(), VostrelHttpOverrides::ClientFactory{},
              [](std::string_view line) {
                  std::fwrite(line.data(), 1, line.size(), stdout);
                  std::fputc('\n', stdout);
              })),
          request_(std::make_unique<Request>(hook_, loop_.clock())) {}

    async::TestLoop loop_;
    FakeAppState state_;
    std::shared_ptr<VostrelHttpOverrides> hook_;
    TestServer server_;
    std::unique_ptr<Request> request_;
};

}  // namespace vostrel::testing
