// The relay of the stand-in core (HTTP proxy, CONNECT and SOCKS5 on the mixed port, SOCKS5 on the
// socks port) against a loopback HTTP server, and the geodata download.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/support/core_standin/core_peer.h"
#include "tests/support/core_standin/test_config.h"
#include "tests/support/harness/loopback.h"
#include "tests/support/sanitizer.h"

namespace vostrel::standin::testing {
namespace {

namespace fs = std::filesystem;

// Sends real traffic through the core's listeners to servers inside the test and compares what
// arrives at both ends. The CoreStandinRelay fixture starts a server and a core, configures two
// free ports and starts the listener, so its tests begin with a working relay; they then check
// forwarding, refusals, limits and the traffic counters. The geodata tests set up their own core,
// initialise it, configure a download address and request the file, looking at the home directory
// for the result and for temporary ".part-" files. StallingServer keeps a download unfinished
// while the core is told to end.
const std::string kBody = "hello through the relay — ünïcødé included";

class CoreStandinRelay : public ::testing::Test {
  protected:
    // The order matters: the core must have been greeted and configured with both ports before
    // startListener can open them. A fatal failure here makes GoogleTest skip the test body.
    void SetUp() override {
        server_.serve("/hello", {200, kBody, false, {}});
        peer_.connectAndGreet();
        mixed_ = harness::freeLoopbackPort();
        socks_ = harness::freeLoopbackPort();
        initAndSetup(peer_, runtimeConfig(mixed_, socks_));
        // The reply's data is itself JSON text; comparing it parsed leaves spacing out of the
        // comparison.
        ASSERT_EQ(Json::parse(peer_.call("startListener").get<std::string>()),
                  Json::parse(R"({"ok":true})"));
    }

    std::string target() const { return "127.0.0.1:" + std::to_string(server_.port()); }
    Json totals() { return Json::parse(peer_.call("getTotalTraffic").get<std::string>()); }

    // Opens a SOCKS5 tunnel to the loopback server through `port`; -1 when refused.
    int socksTunnel(std::uint16_t port, bool byName) {
        // The result is -1 only when the connection to the port itself fails. A wrong answer
        // during the handshake is recorded as a test failure and the descriptor is still returned;
        // the caller closes it.
        int fd = connectLoopback(port);
        EXPECT_GE(fd, 0);
        // SOCKS version 5, one method offered, method 0 (no authentication). The explicit length
        // is needed because the zero byte would otherwise end the string.
        writeAll(fd, std::string("\x05\x01\x00", 3));
        EXPECT_EQ(readExactly(fd, 2), std::string("\x05\x00", 2));
        // Version 5, command 1 (connect) and a reserved zero; the address type and the address
        // follow.
        std::string request("\x05\x01\x00", 3);
        if (byName) {
            request += '\x03';
            request += static_cast<char>(9);
            request += "127.0.0.1";
        } else {
            // Address type 1 is IPv4, followed by the four bytes 127, 0, 0, 1.
            request += std::string("\x01\x7f\x00\x00\x01", 5);
        }
        // The port goes high byte first: 8080, which is 0x1F90, is sent as 0x1F and then 0x90.
        request += static_cast<char>(server_.port() >> 8);
        request += static_cast<char>(server_.port() & 0xFF);
        writeAll(fd, request);
        // A success reply with an IPv4 address is 4 + 4 + 2 = 10 bytes. Reading exactly that many
        // leaves the first bytes from the destination for the caller.
        EXPECT_EQ(readExactly(fd, 10), std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        return fd;
    }

    // Declared before peer_, so the server is destroyed after it and stays reachable as long as
    // the peer exists.
    LoopbackHttpServer server_;
    CorePeer peer_;
    std::uint16_t mixed_ = 0;
    std::uint16_t socks_ = 0;
};

TEST_F(CoreStandinRelay, HttpProxyRequestsAreForwardedInOriginFormAndCounted) {
    int fd = connectLoopback(mixed_);
    ASSERT_GE(fd, 0);
    // A proxy request names the full address in its first line; the core must take the destination
    // from it and pass on just the path.
    writeAll(fd, "GET http://" + target() + "/hello HTTP/1.1\r\nHost: " + target() +
                     "\r\nProxy-Connection: keep-alive\r\nUser-Agent: test\r\n\r\n");
    std::string response = readToEnd(fd);
    ::close(fd);
    // rfind with position 0 can match only at the start, so this is a "starts with" check.
    EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
    EXPECT_EQ(response.substr(response.size() - kBody.size()), kBody);

    // Calling back() on an empty list is undefined, so the test stops here if the request never
    // arrived.
    ASSERT_FALSE(server_.requests().empty());
    const std::string seen = server_.requests().back();
    EXPECT_EQ(seen.rfind("GET /hello HTTP/1.1\r\n", 0), 0u) << seen;
    // This header is meant for the proxy alone and must not reach the destination.
    EXPECT_EQ(seen.find("Proxy-Connection"), std::string::npos) << seen;

    Json event = peer_.waitEvent("request");
    ASSERT_FALSE(event.is_null());
    const Json& connection = event["data"];
    EXPECT_TRUE(connection["id"].is_string());
    EXPECT_TRUE(connection["start"].is_string());
    EXPECT_EQ(connection["chains"], Json::array({"DIRECT"}));
    // Ports are reported as text, whereas the uid below is a number.
    EXPECT_EQ(connection["metadata"]["destinationPort"], std::to_string(server_.port()));
    EXPECT_EQ(connection["metadata"]["destinationIP"], "127.0.0.1");
    EXPECT_EQ(connection["metadata"]["sourceIP"], "127.0.0.1");
    EXPECT_TRUE(connection["metadata"]["sourcePort"].is_string());
    EXPECT_TRUE(connection["metadata"]["uid"].is_number_integer());

    Json traffic = totals();
    // At least, not exactly: the counter must cover the whole response, head included, and may
    // hold more.
    EXPECT_GE(traffic["down"].get<std::uint64_t>(), response.size());
    EXPECT_GT(traffic["up"].get<std::uint64_t>(), 0u);
    // getTraffic reports what has passed since the previous sample. If 300 bytes came down in
    // total, the first call says 300 and the next one 0, as nothing moved in between.
    Json sample = Json::parse(peer_.call("getTraffic").get<std::string>());
    EXPECT_EQ(sample, traffic) << "the first sample counts everything so far";
    EXPECT_EQ(Json::parse(peer_.call("getTraffic").get<std::string>()),
              Json::parse(R"({"up":0,"down":0})"));
}

TEST_F(CoreStandinRelay, ConnectAndSocks5TunnelsReachTheDestination) {
    struct Row {
        const char* name;
        // A function, so that each tunnel is opened inside the loop, after the counters have been
        // read.
        std::function<int()> open;
    };
    const Row rows[] = {
        {"CONNECT on the mixed port",
         [&] {
             int fd = connectLoopback(mixed_);
             writeAll(fd, "CONNECT " + target() + " HTTP/1.1\r\nHost: " + target() + "\r\n\r\n");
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
        // Inside a tunnel the client talks to the destination itself, so the request line holds
        // only the path.
        writeAll(fd, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string response = readToEnd(fd);
        ::close(fd);
        // The minimum keeps the subtraction from wrapping around when the response is shorter than
        // the body; the comparison then fails normally.
        EXPECT_EQ(response.substr(response.size() - std::min(response.size(), kBody.size())),
                  kBody);
        // The totals keep growing from row to row, so only the difference belongs to this tunnel.
        EXPECT_GE(totals()["down"].get<std::uint64_t>() - before["down"].get<std::uint64_t>(),
                  response.size());
    }
}

TEST_F(CoreStandinRelay, RefusedDestinationsAndForeignProtocolsAreAnswered) {
    // No one listens on this port, so the core's own connection attempt is refused.
    std::string closed = "127.0.0.1:" + std::to_string(harness::freeLoopbackPort());
    int fd = connectLoopback(mixed_);
    writeAll(fd, "CONNECT " + closed + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(readToEnd(fd).rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u);
    ::close(fd);

    fd = connectLoopback(mixed_);
    // A bare path names no destination, so there is nowhere to forward the request to.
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
    writeAll(fd, std::string("\x05\x01\x02", 3));
    // 0xFF is the SOCKS5 answer for "no acceptable method". Reading to the end also shows that
    // nothing follows those two bytes.
    EXPECT_EQ(readToEnd(fd), std::string("\x05\xff", 2));
    ::close(fd);
}

// True when the peer closed `fd` (rather than the guard running out).
bool endedByPeer(int fd) {
    char byte = 0;
    // A result of 0 means the end of the stream. A connection that is open but silent gives -1
    // instead of blocking, and unread data gives 1, so pending bytes have to be read first.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST_F(CoreStandinRelay, OversizedHeadsAndHostsWithNulOrControlCharactersAreRefused) {
    // A head over 64 KB was dropped without an answer; a host with a NUL was cut there and
    // dialled; control characters from a SOCKS5 domain reached the log raw.
    int fd = connectLoopback(mixed_);
    // The filler alone, 70,000 bytes, is more than 64 KB (65,536), so the head passes the limit
    // whatever the other lines add.
    writeAll(fd, "GET http://" + target() +
                     "/hello HTTP/1.1\r\nX-Filler: " + std::string(70'000, 'f') + "\r\n\r\n");
    EXPECT_EQ(readToEnd(fd).rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u);
    ::close(fd);

    // Counted before the two requests with malformed hosts, so that any request they cause at the
    // destination shows up in the comparison below.
    const std::size_t seen = server_.requests().size();
    fd = connectLoopback(mixed_);
    // The length of 15 covers 9 characters, the NUL and the 5 of ".evil". Cut at the NUL, the host
    // would be the live loopback server, so a truncated name would connect successfully.
    writeAll(fd, "CONNECT " + std::string("127.0.0.1\0.evil", 15) + ":" +
                     std::to_string(server_.port()) + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(readToEnd(fd).rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    ::close(fd);

    fd = connectLoopback(mixed_);
    writeAll(fd, std::string("\x05\x01\x00", 3));
    EXPECT_EQ(readExactly(fd, 2), std::string("\x05\x00", 2));
    // 9 characters, a NUL, the escape byte and "[2J" make 14 bytes, a sequence that clears a
    // terminal if printed raw.
    const std::string host("127.0.0.1\0\x1b[2J", 14);
    std::string request("\x05\x01\x00\x03", 4);
    request += static_cast<char>(host.size());
    request += host;
    request += static_cast<char>(server_.port() >> 8);
    request += static_cast<char>(server_.port() & 0xFF);
    writeAll(fd, request);
    std::string reply = readExactly(fd, 10);
    // The size is asserted before indexing, because the reply is shorter if the core closes early.
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_EQ(reply[1], '\x01') << "general failure";
    ::close(fd);

    EXPECT_EQ(server_.requests().size(), seen) << "nothing reached the destination";
    EXPECT_EQ(peer_.call("getIsInit"), true);
    const std::string log = peer_.output();
    // The raw string literal looks for visible backslash sequences, the escaped form of the two
    // control bytes, and not for the bytes themselves.
    EXPECT_NE(log.find(R"(127.0.0.1\x00\x1b[2J)"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << "an escape sequence reached the log";
}

TEST_F(CoreStandinRelay, AHandshakeThatNeverFinishesIsClosed) {
    // Connections that sent nothing (or half a request) were kept open for ever.
    int silent = connectLoopback(mixed_);
    // Version 5 and a count of one method, but the method byte never comes, so the greeting stays
    // incomplete.
    int half = connectLoopback(socks_);
    writeAll(half, std::string("\x05\x01", 2));
    for (int fd : {silent, half}) {
        // Both connections were opened beforehand, so their time limits in the core run side by
        // side. The 10 seconds are the longest this waits for each.
        readToEnd(fd, std::chrono::seconds(10));
        // Tells a connection closed by the core from a read that merely ran out of time.
        EXPECT_TRUE(endedByPeer(fd));
        ::close(fd);
    }
}

TEST_F(CoreStandinRelay, ABurstOfConnectionsQueuesInTheKernelWhileTheCoreIsBusy) {
    // With a backlog of 10, connections past the tenth waited a second for a SYN to be resent.
    peer_.signal(SIGSTOP);
    std::vector<int> sockets;
    for (int i = 0; i < 64; ++i) {
        // Non-blocking, so connect returns immediately and all 64 attempts are under way before
        // the first one is examined.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(mixed_);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        sockets.push_back(fd);
    }
    int established = 0;
    // One deadline for all sockets together. At 500 ms it lies below the one second after which a
    // lost SYN is sent again, so a connection that needed a second try is not counted.
    auto deadline = std::chrono::steady_clock::now() + 500ms;
    for (int fd : sockets) {
        pollfd p{fd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        int error = 0;
        socklen_t length = sizeof error;
        // The remaining time is held at 0 or above, since a negative timeout would make poll wait
        // without limit. POLLOUT is also reported for a failed attempt, so SO_ERROR decides
        // whether the connection was really established.
        if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count()))) == 1 &&
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
            ++established;
        }
    }
    // The core has to run again before the fixture is torn down; while stopped it could not react
    // to its connection closing.
    peer_.signal(SIGCONT);
    for (int fd : sockets) {
        ::close(fd);
    }
    EXPECT_EQ(established, 64);
}

TEST_F(CoreStandinRelay, OutOfDescriptorsTheListenerWaitsInsteadOfSpinning) {
    // At the descriptor limit the accept loop spun at full CPU, writing warnings without end.
#if VOSTREL_ASAN
    GTEST_SKIP()
        << "the sanitizer runtime checks memory through a pipe and fails without descriptors";
#endif
    // Linux lists one entry per open descriptor in this directory; the number is the base for the
    // tight limit.
    std::size_t open = 0;
    for ([[maybe_unused]] const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(peer_.pid()) + "/fd")) {
        ++open;
    }
    rlimit roomy{};
    ASSERT_EQ(::prlimit(peer_.pid(), RLIMIT_NOFILE, nullptr, &roomy), 0);
    // Leaves room for about four more descriptors: with 12 open, the limit becomes 16. The hard
    // limit is unchanged, so the soft one can be raised again without privileges.
    rlimit tight{open + 4, roomy.rlim_max};
    ASSERT_EQ(::prlimit(peer_.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
    std::vector<int> clients;
    // Sixteen clients are more than the free descriptors can serve. Their connections still
    // complete, because the kernel queues them before the core accepts them.
    for (int i = 0; i < 16; ++i) {
        clients.push_back(connectLoopback(mixed_));
    }
    // Measured after the clients have connected, so that only the behaviour at the limit counts.
    const double cpuBefore = peer_.cpuSeconds();
    const std::size_t logBefore = peer_.output().size();
    std::this_thread::sleep_for(1500ms);
    // A loop that never rests would use close to 1.5 seconds of processor time over this sleep.
    EXPECT_LT(peer_.cpuSeconds() - cpuBefore, 0.5);
    EXPECT_LT(peer_.output().size() - logBefore, 4096u);

    // With descriptors again, the queued connections are served.
    ASSERT_EQ(::prlimit(peer_.pid(), RLIMIT_NOFILE, &roomy, nullptr), 0) << peer_.output();
    for (int fd : clients) {
        ::close(fd);
    }
    // Polls without waiting: the core must have survived the shortage.
    ASSERT_FALSE(peer_.waitExit(0ms)) << peer_.output();
    int fd = socksTunnel(mixed_, false);
    ASSERT_GE(fd, 0) << peer_.output();
    writeAll(fd, "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string response = readToEnd(fd);
    ::close(fd);
    EXPECT_EQ(response.substr(response.size() - std::min(response.size(), kBody.size())), kBody);
}

// Megabytes cross the tunnel intact and counted, and the client's end of its stream (sent right
// after its request) reaches the destination without cutting the answer still coming back.
TEST_F(CoreStandinRelay, ALargeAnswerCrossesATunnelAfterTheClientHalfCloses) {
    // 6 << 20 is 6,291,456 bytes.
    std::string body(6 << 20, '\0');
    std::uint32_t state = 12345;
    for (char& c : body) {
        // A fixed pseudo-random sequence, with unsigned arithmetic wrapping at 32 bits. Its bytes
        // vary from place to place, so lost, repeated or swapped blocks show up, which a constant
        // filler would hide; the fixed start value makes every run identical.
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    server_.serve("/large", {200, body, false, {}});
    Json before = totals();
    int fd = connectLoopback(mixed_);
    ASSERT_GE(fd, 0);
    writeAll(fd, "CONNECT " + target() + " HTTP/1.1\r\n\r\n");
    ASSERT_EQ(readExactly(fd, 39), "HTTP/1.1 200 Connection established\r\n\r\n");
    writeAll(fd, "GET /large HTTP/1.1\r\nHost: x\r\n\r\n");
    // Ends only the sending direction. The relay has to pass this end on to the destination and
    // keep the other direction open until the answer is through.
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    std::string response = readToEnd(fd);
    ::close(fd);
    // Keeps the subtraction below from wrapping around on a short response.
    ASSERT_GE(response.size(), body.size());
    // Compared as a boolean, so a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(response.compare(response.size() - body.size(), body.size(), body) == 0)
        << "the body arrived altered";
    Json after = totals();
    EXPECT_GE(after["down"].get<std::uint64_t>() - before["down"].get<std::uint64_t>(),
              response.size());
}

TEST_F(CoreStandinRelay, CloseConnectionsEndsOpenTunnelsAndStopListenerClosesThePorts) {
    int fd = socksTunnel(mixed_, false);
    ASSERT_GE(fd, 0);
    // The event shows that the core has registered the connection before it is told to close it.
    ASSERT_FALSE(peer_.waitEvent("request").is_null()) << "the tunnel is open";
    EXPECT_EQ(peer_.call("closeConnections"), true);
    EXPECT_EQ(readToEnd(fd), "");
    char byte = 0;
    // An empty read alone could also mean that time ran out; 0 from recv confirms that the core
    // closed the tunnel.
    EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), 0) << "the tunnel reached its end";
    ::close(fd);

    EXPECT_EQ(peer_.call("stopListener"), true);
    // connectLoopback gives -1 when no one listens on the port.
    EXPECT_EQ(connectLoopback(mixed_), -1);
    EXPECT_EQ(connectLoopback(socks_), -1);
    // The listener comes back on the same ports without another setupConfig, so the configuration
    // must outlast stopListener.
    ASSERT_EQ(Json::parse(peer_.call("startListener").get<std::string>()),
              Json::parse(R"({"ok":true})"));
    int again = connectLoopback(mixed_);
    EXPECT_GE(again, 0);
    ::close(again);
}

TEST_F(CoreStandinRelay, AMixedPortInUseIsAnErrorReply) {
    CorePeer other;
    other.connectAndGreet();
    // The fixture's own core already holds mixed_, so the second core cannot bind it.
    initAndSetup(other, runtimeConfig(mixed_, 0));
    // request returns the whole reply, which gives access to the code; call returns its data.
    Json reply = other.request("startListener");
    EXPECT_EQ(reply["code"], -1);
    EXPECT_NE(reply["data"].get<std::string>().find(std::to_string(mixed_)), std::string::npos)
        << reply.dump();
}

// One answer of the server and the outcome expected of the download. The third field of the
// response selects chunked transfer, the fourth adds headers.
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
    // The target of the redirect row; its content equals that of the direct rows, so the success
    // check is the same for all three.
    server.serve("/sized", {200, content, false, {}});
    CorePeer peer;
    peer.connectAndGreet();
    Json init = {{"home-dir", peer.home().string()}, {"version", 0}};
    ASSERT_EQ(peer.call("initClash", init.dump()), true);
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row gets a path of its own, /geo0 to /geo4, so no row can receive an earlier row's
        // answer.
        std::string path = "/geo" + std::to_string(n++);
        server.serve(path, row.response);
        Json config = Json::object();
        config["geox-url"] = {{"geosite", server.url(path)}};
        ASSERT_EQ(peer.call("setupConfig", setupParams(config).dump()), "");
        // Removes the file of the previous row. Otherwise an old copy could pass for a fresh
        // download or look like a file written despite an error. Removing a missing file is not an
        // error.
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
        // Holds for failed downloads as well as for successful ones, so the check comes after both
        // branches.
        for (const auto& entry : fs::directory_iterator(peer.home())) {
            EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos)
                << "a temporary file was left behind";
        }
    }
}

// A server that answers a download with the start of a large file and then stalls.
class StallingServer {
  public:
    // No port is set in the address, so the kernel picks a free one and getsockname reads it back.
    // The thread starts last, once the descriptor and the port are in place.
    StallingServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            // Serves a single connection. When no client ever comes, the shutdown in the
            // destructor makes accept fail and the thread returns.
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            char buffer[4096];
            (void)::read(client, buffer, sizeof buffer);
            // Announces 10,000,000 bytes but sends 100,000, so the client is left waiting for the
            // rest.
            writeAll(client, "HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n" +
                                 std::string(100'000, 'g'));
            // The connection stays open on purpose: closing it would end the download as a short
            // body instead of a stall.
            while (!stop_) {
                std::this_thread::sleep_for(20ms);
            }
            ::close(client);
        });
    }
    ~StallingServer() {
        // The order matters: the flag ends the stall loop and the shutdown wakes a pending accept,
        // so that join can return. The descriptor is closed only after that, when the thread no
        // longer uses it.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/geo"; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    // Atomic because the destructor sets it while the server thread is reading it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Looks for a temporary download file, ignoring one file whose name equals `besides` exactly; with
// the default, no file is left out.
bool hasPartFile(const fs::path& directory, const std::string& besides = "") {
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".part-") != std::string::npos && name != besides) {
            return true;
        }
    }
    return false;
}

TEST(CoreStandinGeodata, ADownloadCutShortBySigtermLeavesNoTemporaryFile) {
    // The temporary file of an interrupted download stayed behind.
    StallingServer server;
    CorePeer peer;
    peer.connectAndGreet();
    Json init = {{"home-dir", peer.home().string()}, {"version", 0}};
    ASSERT_EQ(peer.call("initClash", init.dump()), true);
    // A leftover of an earlier run is cleaned up when the file is downloaded again.
    std::ofstream(peer.home() / "GeoIP.dat.part-Ab12Cd") << "old";
    Json config = Json::object();
    config["geox-url"] = {{"geoip", server.url()}};
    ASSERT_EQ(peer.call("setupConfig", setupParams(config).dump()), "");
    Json params = {{"geo-type", "GeoIp"}, {"geo-name", "GeoIP.dat"}};
    // Sent without waiting, because the stalled server keeps the reply from coming.
    peer.send("updateGeoData", params.dump());
    auto deadline = std::chrono::steady_clock::now() + kGuard;
    const std::string leftover = "GeoIP.dat.part-Ab12Cd";
    // The signal has to strike in the middle of the download, so this waits for a temporary file
    // other than the planted one, up to the guard time.
    while (!hasPartFile(peer.home(), leftover) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(hasPartFile(peer.home(), leftover)) << "the download did not start";
    // The planted file must already be gone once the new temporary file exists, not merely at
    // exit.
    EXPECT_FALSE(fs::exists(peer.home() / leftover));
    peer.signal(SIGTERM);
    ASSERT_TRUE(peer.waitExit());
    // Called without an exception this time, so neither the new file nor the planted one may
    // remain.
    EXPECT_FALSE(hasPartFile(peer.home()));
}

TEST(CoreStandinGeodata, TheCoreEndsSoonAfterItsClientGoesAwayWhileWorkIsInFlight) {
    // With a validation or a download in flight the core stayed 12 to 29 seconds after its
    // client had closed the connection.
    struct Case {
        const char* name;
        // Handed to CorePeer at start. The download case needs none, since the stalling server
        // already holds the work up.
        const char* scenario;
        bool download;
    };
    const Case cases[] = {
        {"a geodata download", "", true},
        {"a validation", "delay-reply=validateConfig:60000", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Created for the validation case too, where no one connects; its destructor copes with
        // that.
        StallingServer server;
        CorePeer peer(row.scenario);
        peer.connectAndGreet();
        Json init = {{"home-dir", peer.home().string()}, {"version", 0}};
        ASSERT_EQ(peer.call("initClash", init.dump()), true);
        if (row.download) {
            Json config = Json::object();
            config["geox-url"] = {{"geoip", server.url()}};
            ASSERT_EQ(peer.call("setupConfig", setupParams(config).dump()), "");
            Json params = {{"geo-type", "GeoIp"}, {"geo-name", "GeoIP.dat"}};
            peer.send("updateGeoData", params.dump());
            auto deadline = std::chrono::steady_clock::now() + kGuard;
            while (!hasPartFile(peer.home()) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(20ms);
            }
            ASSERT_TRUE(hasPartFile(peer.home())) << "the download did not start";
        } else {
            peer.send("validateConfig", "proxies: []\n");
        }
        peer.closeConnection();
        // A bound on a hang: the work in flight would hold the core far longer.
        auto status = peer.waitExit(std::chrono::seconds(5));
        ASSERT_TRUE(status) << peer.output();
        EXPECT_TRUE(WIFEXITED(*status));
        EXPECT_FALSE(hasPartFile(peer.home()));
        // The log line shows that the core left because of the closed connection and not for some
        // other reason.
        EXPECT_NE(peer.output().find("the client closed the connection"), std::string::npos);
    }
}

TEST(CoreStandinGeodata, AReplacedFileKeepsItsMode) {
    // The replaced file became 0600, the mode of the temporary file.
    LoopbackHttpServer server;
    server.serve("/GeoSite.dat", {200, "new geodata", false, {}});
    CorePeer peer;
    peer.connectAndGreet();
    Json init = {{"home-dir", peer.home().string()}, {"version", 0}};
    ASSERT_EQ(peer.call("initClash", init.dump()), true);
    const fs::path file = peer.home() / "GeoSite.dat";
    // The temporary stream closes at the end of the statement, so the old content is on disk
    // before the download replaces it.
    std::ofstream(file) << "old geodata";
    // Set explicitly, because the mode of a newly created file depends on the umask.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    Json config = Json::object();
    config["geox-url"] = {{"geosite", server.url("/GeoSite.dat")}};
    ASSERT_EQ(peer.call("setupConfig", setupParams(config).dump()), "");
    Json params = {{"geo-type", "GeoSite"}, {"geo-name", "GeoSite.dat"}};
    ASSERT_EQ(peer.call("updateGeoData", params.dump()), "");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    std::ifstream in(file);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The new content proves that the file was replaced, since an untouched file would have kept
    // its mode as well.
    EXPECT_EQ(got, "new geodata");
}

}  // namespace
}  // namespace vostrel::standin::testing
