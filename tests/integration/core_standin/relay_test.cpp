// The relay of the stand-in core (HTTP proxy, CONNECT and SOCKS5 on the mixed port, SOCKS5 on the
// socks port) against a loopback HTTP server, and the geodata download.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/integration/core_standin/core_peer.h"
#include "tests/integration/core_standin/test_config.h"

namespace vostrel::standin::testing {
namespace {

namespace fs = std::filesystem;

// The accented letters take more than one byte each, so kBody.size() counts bytes, which is what
// the comparisons with the raw response need.
const std::string kBody = "hello through the relay — ünïcødé included";

// Each test starts with a core that has been greeted, configured and told to listen, in that
// order. The server is declared before the peer, so it is destroyed after the core that connects
// to it.
class CoreStandinRelay : public ::testing::Test {
  protected:
    void SetUp() override {
        server_.serve("/hello", {200, kBody, false, {}});
        peer_.connectAndGreet();
        // The ports are picked before the setup because the configuration carries them to the
        // core.
        mixed_ = freePort();
        socks_ = freePort();
        initAndSetup(peer_, runtimeConfig(mixed_, socks_));
        // A failure here is fatal, so the test body does not run against a core without listeners.
        // Comparing parsed values makes key order and spacing irrelevant.
        ASSERT_EQ(Json::parse(peer_.call("startListener").get<std::string>()),
                  Json::parse(R"({"ok":true})"));
    }

    std::string target() const { return "127.0.0.1:" + std::to_string(server_.port()); }
    Json totals() { return Json::parse(peer_.call("getTotalTraffic").get<std::string>()); }

    // Opens a SOCKS5 tunnel to the loopback server through `port`; -1 when refused.
    int socksTunnel(std::uint16_t port, bool byName) {
        int fd = connectLoopback(port);
        EXPECT_GE(fd, 0);
        // The greeting offers one method, no authentication. The lengths are given explicitly
        // because the strings contain zero bytes, at which a plain literal would end.
        writeAll(fd, std::string("\x05\x01\x00", 3));
        EXPECT_EQ(readExactly(fd, 2), std::string("\x05\x00", 2));
        std::string request("\x05\x01\x00", 3);
        if (byName) {
            request += '\x03';
            request += static_cast<char>(9);
            request += "127.0.0.1";
        } else {
            // Address type 1 is followed by the four raw bytes of 127.0.0.1.
            request += std::string("\x01\x7f\x00\x00\x01", 5);
        }
        // The port goes high byte first: 8080 is 0x1F90 and is sent as 1F 90.
        request += static_cast<char>(server_.port() >> 8);
        request += static_cast<char>(server_.port() & 0xFF);
        writeAll(fd, request);
        // A success reply with an IPv4 address is ten bytes long. Reading exactly that many leaves
        // the tunnel's own data in the socket for the caller.
        EXPECT_EQ(readExactly(fd, 10), std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        return fd;
    }

    LoopbackHttpServer server_;
    CorePeer peer_;
    std::uint16_t mixed_ = 0;
    std::uint16_t socks_ = 0;
};

TEST_F(CoreStandinRelay, HttpProxyRequestsAreForwardedInOriginFormAndCounted) {
    int fd = connectLoopback(mixed_);
    ASSERT_GE(fd, 0);
    // A proxy client puts the whole URL in the request line. The relay has to take the destination
    // out of it.
    writeAll(fd, "GET http://" + target() + "/hello HTTP/1.1\r\nHost: " + target() +
                     "\r\nProxy-Connection: keep-alive\r\nUser-Agent: test\r\n\r\n");
    std::string response = readToEnd(fd);
    ::close(fd);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
    EXPECT_EQ(response.substr(response.size() - kBody.size()), kBody);

    ASSERT_FALSE(server_.requests().empty());
    const std::string seen = server_.requests().back();
    EXPECT_EQ(seen.rfind("GET /hello HTTP/1.1\r\n", 0), 0u) << seen;
    // Proxy-Connection is meant for the proxy, so the relay must not pass it on.
    EXPECT_EQ(seen.find("Proxy-Connection"), std::string::npos) << seen;

    Json event = peer_.waitEvent("request");
    ASSERT_FALSE(event.is_null());
    const Json& connection = event["data"];
    EXPECT_TRUE(connection["id"].is_string());
    EXPECT_TRUE(connection["start"].is_string());
    EXPECT_EQ(connection["chains"], Json::array({"DIRECT"}));
    // Ports are strings in the metadata while uid is an integer, so the checks fix the types as
    // well as the values.
    EXPECT_EQ(connection["metadata"]["destinationPort"], std::to_string(server_.port()));
    EXPECT_EQ(connection["metadata"]["destinationIP"], "127.0.0.1");
    EXPECT_EQ(connection["metadata"]["sourceIP"], "127.0.0.1");
    EXPECT_TRUE(connection["metadata"]["sourcePort"].is_string());
    EXPECT_TRUE(connection["metadata"]["uid"].is_number_integer());

    Json traffic = totals();
    EXPECT_GE(traffic["down"].get<std::uint64_t>(), response.size());
    EXPECT_GT(traffic["up"].get<std::uint64_t>(), 0u);
    // getTraffic gives what came since the previous sample, getTotalTraffic the running sum.
    // Nothing has been sampled before this call, so the two agree, and the sample after it is
    // zero.
    Json sample = Json::parse(peer_.call("getTraffic").get<std::string>());
    EXPECT_EQ(sample, traffic) << "the first sample counts everything so far";
    EXPECT_EQ(Json::parse(peer_.call("getTraffic").get<std::string>()),
              Json::parse(R"({"up":0,"down":0})"));
}

TEST_F(CoreStandinRelay, ConnectAndSocks5TunnelsReachTheDestination) {
    struct Row {
        const char* name;
        // Opening is a callback so that the tunnel starts only after the totals have been noted
        // for its row.
        std::function<int()> open;
    };
    const Row rows[] = {
        {"CONNECT on the mixed port",
         [&] {
             int fd = connectLoopback(mixed_);
             writeAll(fd, "CONNECT " + target() + " HTTP/1.1\r\nHost: " + target() + "\r\n\r\n");
             // The reply head is 39 bytes, 35 of text and two line ends. Reading more would
             // swallow the start of the answer that comes through the tunnel.
             EXPECT_EQ(readExactly(fd, 39), "HTTP/1.1 200 Connection established\r\n\r\n");
             return fd;
         }},
        {"SOCKS5 by address on the mixed port", [&] { return socksTunnel(mixed_, false); }},
        {"SOCKS5 by name on the mixed port", [&] { return socksTunnel(mixed_, true); }},
        {"SOCKS5 on the socks port", [&] { return socksTunnel(socks_, false); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json before = totals();
        int fd = row.open();
        ASSERT_GE(fd, 0);
        writeAll(fd, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string response = readToEnd(fd);
        ::close(fd);
        // Taking the smaller size keeps the start from wrapping below zero. A response shorter
        // than the body is then compared whole and fails plainly, where substr would throw.
        EXPECT_EQ(response.substr(response.size() - std::min(response.size(), kBody.size())),
                  kBody);
        // The core may count more than the client read, such as handshake bytes, so the growth has
        // only to reach the response size.
        EXPECT_GE(totals()["down"].get<std::uint64_t>() - before["down"].get<std::uint64_t>(),
                  response.size());
    }
}

TEST_F(CoreStandinRelay, RefusedDestinationsAndForeignProtocolsAreAnswered) {
    // Nobody is expected to listen on this port, so the relay's own connection fails and it must
    // report that as a 502.
    std::string closed = "127.0.0.1:" + std::to_string(freePort());
    int fd = connectLoopback(mixed_);
    writeAll(fd, "CONNECT " + closed + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(readToEnd(fd).rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u);
    ::close(fd);

    fd = connectLoopback(mixed_);
    // A request line with a bare path gives a proxy no destination, hence the 400.
    writeAll(fd, "GET /relative HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(readToEnd(fd).rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    ::close(fd);

    // The socks port speaks SOCKS5 only.
    fd = connectLoopback(socks_);
    writeAll(fd, "GET http://" + target() + "/hello HTTP/1.1\r\n\r\n");
    EXPECT_EQ(readToEnd(fd), "");
    ::close(fd);

    // A SOCKS5 client that offers only password authentication is turned away.
    fd = connectLoopback(mixed_);
    // Method 2 is user name and password. The answer FF means that none of the offered methods is
    // acceptable.
    writeAll(fd, std::string("\x05\x01\x02", 3));
    EXPECT_EQ(readToEnd(fd), std::string("\x05\xff", 2));
    ::close(fd);
}

TEST_F(CoreStandinRelay, CloseConnectionsEndsOpenTunnelsAndStopListenerClosesThePorts) {
    int fd = socksTunnel(mixed_, false);
    ASSERT_GE(fd, 0);
    // Waiting for the event makes sure the core has registered the tunnel before it is asked to
    // close its connections.
    ASSERT_FALSE(peer_.waitEvent("request").is_null()) << "the tunnel is open";
    EXPECT_EQ(peer_.call("closeConnections"), true);
    EXPECT_EQ(readToEnd(fd), "");
    char byte = 0;
    // recv gives 0 at the end of the stream but -1 on a connection that is open and idle, which
    // the empty read above would not tell apart. MSG_DONTWAIT keeps the call from blocking.
    EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), 0) << "the tunnel reached its end";
    ::close(fd);

    EXPECT_EQ(peer_.call("stopListener"), true);
    EXPECT_EQ(connectLoopback(mixed_), -1);
    EXPECT_EQ(connectLoopback(socks_), -1);
    // The listener starts again on the same ports without a new setup, so stopping must keep the
    // configuration.
    ASSERT_EQ(Json::parse(peer_.call("startListener").get<std::string>()),
              Json::parse(R"({"ok":true})"));
    int again = connectLoopback(mixed_);
    EXPECT_GE(again, 0);
    ::close(again);
}

TEST_F(CoreStandinRelay, AMixedPortInUseIsAnErrorReply) {
    CorePeer other;
    other.connectAndGreet();
    // The fixture's core already holds mixed_. The socks port is 0 here, so the mixed port is the
    // only one the two cores could fight over.
    initAndSetup(other, runtimeConfig(mixed_, 0));
    Json reply = other.request("startListener");
    EXPECT_EQ(reply["code"], -1);
    EXPECT_NE(reply["data"].get<std::string>().find(std::to_string(mixed_)), std::string::npos)
        << reply.dump();
}

struct GeoRow {
    const char* name;
    LoopbackHttpServer::Response response;
    // Empty: success, the file holds the body.
    const char* error;
};

TEST(CoreStandinGeodata, UpdateGeoDataFetchesTheConfiguredFileIntoTheHomeDirectory) {
    const std::string content(70'000, 'g');
    const GeoRow rows[] = {
        {"sized body", {200, content, false, {}}, ""},
        {"chunked body", {200, content, true, {}}, ""},
        {"redirect", {302, "", false, {{"Location", "/sized"}}}, ""},
        {"missing file", {404, "nope", false, {}}, "HTTP 404"},
        {"empty file", {200, "", false, {}}, "sent an empty file"},
    };
    LoopbackHttpServer server;
    // The redirect row points to this path with a relative Location, so the download must resolve
    // it against the first URL.
    server.serve("/sized", {200, content, false, {}});
    CorePeer peer;
    peer.connectAndGreet();
    Json init = {{"home-dir", peer.home().string()}, {"version", 0}};
    ASSERT_EQ(peer.call("initClash", init.dump()), true);
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row has a path of its own, /geo0 to /geo4, so a row cannot be answered with the
        // response of another.
        std::string path = "/geo" + std::to_string(n++);
        server.serve(path, row.response);
        Json config = Json::object();
        config["geox-url"] = {{"geosite", server.url(path)}};
        ASSERT_EQ(peer.call("setupConfig", setupParams(config).dump()), "");
        // The file of an earlier row has to go first. Otherwise the existence check of a failing
        // row would find it. Removing a file that is not there is no error.
        fs::remove(peer.home() / "GeoSite.dat");
        Json params = {{"geo-type", "GeoSite"}, {"geo-name", "GeoSite.dat"}};
        Json answer = peer.call("updateGeoData", params.dump());
        if (std::string(row.error).empty()) {
            EXPECT_EQ(answer, "");
            std::ifstream in(peer.home() / "GeoSite.dat", std::ios::binary);
            std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(got, content);
        } else {
            EXPECT_NE(answer.get<std::string>().find(row.error), std::string::npos) << answer;
            EXPECT_FALSE(fs::exists(peer.home() / "GeoSite.dat"));
        }
        // The search for temporary files runs after failed downloads as well as good ones.
        for (const auto& entry : fs::directory_iterator(peer.home())) {
            EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos)
                << "a temporary file was left behind";
        }
    }
}

}  // namespace
}  // namespace vostrel::standin::testing
