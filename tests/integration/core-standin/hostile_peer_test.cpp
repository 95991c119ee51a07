// The stand-in core against a client that misbehaves on purpose: nesting deeper than any stack,
// paths that leave SAFE_PATHS through a link, requests sent without reading the replies, lines
// without end, files that never deliver, and a client that stops sending but still reads. The
// core answers each with a clear refusal and goes on serving.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "tests/support/core_standin/core_peer.h"
#include "tests/support/core_standin/test_config.h"
#include "tests/support/sanitizer.h"

namespace vostrel::standin::testing {
namespace {

namespace fs = std::filesystem;

std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string errorText(const Json& reply) {
    EXPECT_EQ(reply["code"], -1) << reply.dump();
    return reply["data"].is_string() ? reply["data"].get<std::string>() : reply.dump();
}

TEST(CoreStandinHostilePeer, DeeplyNestedJsonIsRefusedAndTheCoreCarriesOn) {
    // Values nested 100,000 levels deep overflowed the stack when they were copied.
    CorePeer peer;
    peer.connectAndGreet();
    const std::string deep = nested(100'000);
    struct Row {
        const char* name;
        std::string line;
    };
    const Row rows[] = {
        {"method", R"({"method":)" + deep + R"(,"id":"m"})"},
        {"id", R"({"method":"getIsInit","id":)" + deep + "}"},
        {"data", R"({"method":"getIsInit","data":)" + deep + R"(,"id":"d"})"},
        {"setState text", R"({"method":"setState","data":")" + deep + R"(","id":"s"})"},
        {"setupConfig text", R"({"method":"setupConfig","data":")" + deep + R"(","id":"c"})"},
        {"updateConfig text", R"({"method":"updateConfig","data":")" + deep + R"(","id":"u"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        peer.sendRaw(row.line + "\n");
        Json reply = peer.nextReply();
        ASSERT_FALSE(reply.is_null()) << peer.output();
        EXPECT_NE(errorText(reply).find("nests deeper than 512 levels"), std::string::npos)
            << reply.dump();
    }
    // YAML nests no deeper: the parser stops at its own depth limit.
    Json yaml = peer.request("validateConfig", "proxies: " + std::string(100'000, '['));
    EXPECT_EQ(yaml["code"], -1) << yaml.dump();
    EXPECT_EQ(peer.call("getIsInit"), false);
}

TEST(CoreStandinHostilePeer, DeeplyNestedBlockYamlIsRefusedAndTheCoreCarriesOn) {
    // Block sequences nest a level every two bytes and libfyaml's event parser sets them no
    // limit; the reader bounds the depth itself, as JSON values are built recursively.
    CorePeer peer;
    peer.connectAndGreet();
    std::string deep = "proxies:\n";
    for (int i = 0; i < 200'000; ++i) {
        deep += "- ";
    }
    deep += "x\n";
    std::ofstream(peer.home() / "deep.yaml") << deep;
    Json validated = peer.request("validateConfig", deep);
    EXPECT_NE(errorText(validated).find("nests deeper than 512 levels"), std::string::npos)
        << validated.dump();
    Json read = peer.request("getConfig", (peer.home() / "deep.yaml").string());
    EXPECT_NE(errorText(read).find("nests deeper than 512 levels"), std::string::npos)
        << read.dump();
    EXPECT_EQ(peer.call("getIsInit"), false);
}

class CoreStandinOutsideSafePaths : public ::testing::Test {
  protected:
    void SetUp() override {
        peer_.connectAndGreet();
        // SAFE_PATHS is the peer's home; "outside" lies next to it, reached through a link.
        outside_ = peer_.home().parent_path() / "outside";
        fs::create_directories(outside_ / "dir");
        std::ofstream(outside_ / "secret.yaml") << "proxies:\n  - {name: leaked, type: direct}\n";
        fs::create_directory_symlink(outside_ / "dir", peer_.home() / "lndir");
        Json init = {{"home-dir", peer_.home().string()}, {"version", 0}};
        ASSERT_EQ(peer_.call("initClash", init.dump()), true);
    }

    // home/lndir/../<name>: inside the home by its text, outside by what the kernel opens.
    std::string escaping(const std::string& name) const {
        return (peer_.home() / "lndir" / ".." / name).string();
    }

    CorePeer peer_;
    fs::path outside_;
};

TEST_F(CoreStandinOutsideSafePaths, GetConfigDoesNotReadThroughALinkAndDotDot) {
    Json reply = peer_.request("getConfig", escaping("secret.yaml"));
    EXPECT_NE(errorText(reply).find("outside the allowed directories"), std::string::npos)
        << reply.dump();
}

TEST_F(CoreStandinOutsideSafePaths, AProviderPathThroughALinkLeaksNothing) {
    Json config = runtimeConfig(0, 0);
    config["proxy-providers"]["sneaky"] = {{"type", "file"}, {"path", escaping("secret.yaml")}};
    Json params = setupParams(config);
    ASSERT_EQ(peer_.call("setupConfig", params.dump()), "");
    Json provider = Json::parse(peer_.call("getExternalProvider", "sneaky").get<std::string>());
    EXPECT_EQ(provider["count"], 0) << provider.dump();
    EXPECT_TRUE(provider["path"].is_null()) << provider.dump();
}

TEST_F(CoreStandinOutsideSafePaths, AHomeDirectoryThroughALinkIsRefused) {
    Json init = {{"home-dir", escaping("newhome")}, {"version", 0}};
    Json reply = peer_.request("initClash", init.dump());
    EXPECT_NE(errorText(reply).find("outside SAFE_PATHS"), std::string::npos) << reply.dump();
    EXPECT_FALSE(fs::exists(outside_ / "newhome"));
}

TEST(CoreStandinHostilePeer, AClientThatDoesNotReadRepliesHoldsTheCoreToABound) {
    // 10,000 requests sent without reading a reply grew the core by hundreds of megabytes.
#if VOSTREL_ASAN
    GTEST_SKIP()
        << "AddressSanitizer keeps freed memory in quarantine; resident figures mean nothing";
#endif
    CorePeer peer;
    peer.connectAndGreet();
    Json config = runtimeConfig(0, 0);
    for (int i = 0; i < 600; ++i) {
        config["proxies"].push_back({{"name", "node " + std::to_string(i)},
                                     {"type", "ss"},
                                     {"server", "node" + std::to_string(i) + ".example.invalid"},
                                     {"port", 8388}});
    }
    initAndSetup(peer, config);
    const std::size_t replyBytes = peer.request("getProxies").dump().size();
    ASSERT_GT(replyBytes, 40'000u);
    const int count = 2000;
    const std::int64_t idle = peer.residentBytes();

    std::string burst;
    for (int i = 0; i < count; ++i) {
        burst += R"({"method":"getProxies","data":null,"id":"burst#)" + std::to_string(i) + "\"}\n";
    }
    // The writer blocks once the core stops taking requests; reading the replies frees it. The
    // core's memory is watched until it has nothing left to do: every request answered, or the
    // reader waiting for the client.
    std::jthread writer([&] { peer.sendRaw(burst); });
    std::int64_t peak = 0;
    double cpu = -1;
    for (int quiet = 0, i = 0; quiet < 5 && i < 600; ++i) {
        peak = std::max(peak, peer.residentBytes());
        double now = peer.cpuSeconds();
        quiet = now == cpu ? quiet + 1 : 0;
        cpu = now;
        std::this_thread::sleep_for(100ms);
    }
    // Replies are counted by their line ends, without parsing megabytes of JSON.
    int replies = 0;
    while (replies < count) {
        std::string chunk = peer.readChunk();
        if (chunk.empty()) {
            break;
        }
        replies += static_cast<int>(std::count(chunk.begin(), chunk.end(), '\n'));
    }
    // Unbounded, the replies alone would take count * replyBytes (about 90 MB).
    EXPECT_LT(peak - idle, std::int64_t(48) << 20) << "idle " << idle << ", peak " << peak;
}

TEST(CoreStandinHostilePeer, ALineLongerThanTheCapIsRefusedAndItsBufferReleased) {
    // A line without end was buffered whole, and the buffer kept its size afterwards.
#if VOSTREL_ASAN
    GTEST_SKIP()
        << "AddressSanitizer keeps freed memory in quarantine; resident figures mean nothing";
#endif
    CorePeer peer;
    peer.connectAndGreet();
    const std::int64_t idle = peer.residentBytes();
    peer.sendRaw(std::string(70u << 20, 'x') + "\n");
    Json reply = peer.nextReply();
    EXPECT_NE(errorText(reply).find("request line is longer than"), std::string::npos)
        << reply.dump();
    EXPECT_EQ(peer.call("getIsInit"), false);
    EXPECT_LT(peer.residentBytes() - idle, std::int64_t(32) << 20);
}

TEST(CoreStandinHostilePeer, SigtermDuringTheParseOfAHugeLineEndsTheCoreInTime) {
    // The parse of a huge line held the loop, and SIGTERM waited for it.
    CorePeer peer;
    peer.connectAndGreet();
    std::string values;
    values.reserve(40u << 20);
    values += '[';
    for (int i = 0; i < (20 << 20) - 1; ++i) {
        values += "0,";
    }
    values += "0]";
    peer.sendRaw(R"({"method":"getIsInit","id":"huge","data":)" + values + "}\n");
    peer.signal(SIGTERM);
    auto status = peer.waitExit(std::chrono::seconds(3));
    ASSERT_TRUE(status) << peer.output();
    EXPECT_TRUE(WIFEXITED(*status));
}

TEST(CoreStandinHostilePeer, AYamlAliasBombIsRefusedByValidateAndGetConfig) {
    // A few hundred bytes of nested aliases took gigabytes and minutes to expand.
    std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i <= 7; ++i) {
        const std::string n = std::to_string(i);
        const std::string previous = std::to_string(i - 1);
        bomb.append("a").append(n).append(": &a").append(n).append(" [");
        for (int j = 0; j < 9; ++j) {
            bomb.append(j > 0 ? ", *a" : "*a").append(previous);
        }
        bomb += "]\n";
    }
    CorePeer peer;
    peer.connectAndGreet();
    Json init = {{"home-dir", peer.home().string()}, {"version", 0}};
    ASSERT_EQ(peer.call("initClash", init.dump()), true);
    std::ofstream(peer.home() / "bomb.yaml") << bomb;
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back(peer.send("validateConfig", bomb));
        ids.push_back(peer.send("getConfig", (peer.home() / "bomb.yaml").string()));
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Json reply = peer.nextReply(std::chrono::seconds(10));
        ASSERT_FALSE(reply.is_null()) << peer.output();
        EXPECT_NE(errorText(reply).find("aliases expand the document beyond"), std::string::npos)
            << reply.dump();
    }
    EXPECT_LT(peer.residentBytes(), std::int64_t(200) << 20);
}

TEST(CoreStandinHostilePeer, GetConfigOfAFifoIsRefusedWithoutWaiting) {
    // A FIFO without a writer held a worker, and the request never got its reply.
    CorePeer peer;
    peer.connectAndGreet();
    Json init = {{"home-dir", peer.home().string()}, {"version", 0}};
    ASSERT_EQ(peer.call("initClash", init.dump()), true);
    const fs::path fifo = peer.home() / "profile.yaml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string id = peer.send("getConfig", fifo.string());
    Json reply = peer.waitReply(id, std::chrono::seconds(5));
    ASSERT_FALSE(reply.is_null()) << "no reply";
    EXPECT_NE(errorText(reply).find("not a regular file"), std::string::npos) << reply.dump();
    EXPECT_EQ(peer.call("getIsInit"), true);
}

TEST(CoreStandinHostilePeer, RepliesQueuedWhenTheClientStopsSendingAreStillWritten) {
    // Half-closing the connection dropped the replies of requests already sent.
    CorePeer peer;
    peer.connectAndGreet();
    std::vector<std::string> ids;
    ids.push_back(peer.send("validateConfig", readFixture("basic.yaml")));
    ids.push_back(peer.send("getIsInit"));
    ids.push_back(peer.send("validateConfig", "proxies: [\n"));
    peer.closeSending();
    std::set<std::string> answered;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Json reply = peer.nextReply();
        ASSERT_FALSE(reply.is_null()) << peer.output();
        answered.insert(reply["id"].get<std::string>());
    }
    EXPECT_EQ(answered, std::set<std::string>(ids.begin(), ids.end()));
    auto status = peer.waitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
}

}  // namespace
}  // namespace vostrel::standin::testing
