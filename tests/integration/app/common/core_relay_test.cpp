// Downloads while connected through the real VostrelCore: its mixed port relays the general
// client's connections, and a core whose relay stops answering leaves the direct fallback.

#include <gtest/gtest.h>

#include "tests/support/core_standin/core_peer.h"
#include "tests/support/core_standin/test_config.h"
#include "tests/support/harness/loopback.h"
#include "tests/support/http/request_fixture.h"

namespace vostrel::testing {
namespace {

using namespace std::chrono_literals;
namespace standin = vostrel::standin::testing;

// Runs downloads while the client's state points at a core's mixed port that is started for each
// test on a free loopback port. A relayed download is recognised by the core's own request event
// and traffic total, together with the test server's request count. The other two tests take the
// relay away, by stopping the listener or by pointing the state at a silent socket, and expect the
// direct download to deliver the body.
class ThroughCore : public RequestTest {
  protected:
    void SetUp() override {
        peer_.connectAndGreet();
        mixed_ = harness::freeLoopbackPort();
        standin::initAndSetup(peer_, standin::runtimeConfig(mixed_, 0));
        ASSERT_EQ(standin::Json::parse(peer_.call("startListener").get<std::string>()),
                  standin::Json::parse(R"({"ok":true})"));
        state_.connect(mixed_);
    }

    standin::CorePeer peer_;
    std::uint16_t mixed_ = 0;
};

TEST_F(ThroughCore, ADownloadWhileConnectedGoesThroughTheMixedPort) {
    const std::string profile(200'000, 'p');
    server_.serve("/sub", Reply{200, profile});
    server_.serve("/start", Reply{302, "", {{"Location", "/sub"}}});
    // "localhost" is not exempt from the proxy (only 127.0.0.1 is).
    FileResponse file = finish(request_->getFileResponseForUrl(server_.url("/start", "localhost")));
    EXPECT_EQ(file.body.size(), profile.size());
    EXPECT_EQ(server_.requestCount("/sub"), 1u) << "no direct fallback was needed";

    standin::Json event = peer_.waitEvent("request");
    ASSERT_FALSE(event.is_null()) << "the core relayed the download";
    EXPECT_EQ(event["data"]["metadata"]["destinationPort"], std::to_string(server_.port()));
    auto traffic = standin::Json::parse(peer_.call("getTotalTraffic").get<std::string>());
    // A lower bound only, because the total may also hold the redirect reply and the headers.
    EXPECT_GE(traffic["down"].get<std::uint64_t>(), profile.size());
}

TEST_F(ThroughCore, AStoppedListenerMakesTheDirectDownloadWinAtOnce) {
    server_.serve("/sub", Reply{200, "direct"});
    ASSERT_EQ(peer_.call("stopListener"), true);
    FileResponse file = finish(request_->getFileResponseForUrl(server_.url("/sub", "localhost")));
    EXPECT_EQ(file.body.view(), "direct");
}

TEST_F(ThroughCore, AMixedPortChangeAppliesToTheNextConnection) {
    server_.serve("/sub", Reply{200, "ok"});
    RawServer blackHole("", true);
    state_.mixedPort = blackHole.port();
    auto download = request_->getFileResponseForUrl(server_.url("/sub", "localhost"));
    // The clock must not move before the silent port has its connection: this shows that the new
    // port was read, and the 3 seconds that follow then release the direct download.
    async::runUntil([&] { return blackHole.connections() == 1; });
    loop_.advance(3s);
    EXPECT_EQ(finish(download).body.view(), "ok");
    EXPECT_TRUE(peer_.waitEvent("request", 300ms).is_null()) << "the old port saw nothing";
}

}  // namespace
}  // namespace vostrel::testing
