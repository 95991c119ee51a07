// The stand-in core as the client sees it: the hello, one reply of the right shape for every
// action the client sends, bad input, and how the process ends.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "tests/support/core_standin/core_peer.h"
#include "tests/support/core_standin/test_config.h"
#include "tests/support/harness/loopback.h"

// Starts the core as a separate process and checks its line-based JSON protocol from the client's
// end. Apart from the command-line test, which spawns the executable itself with this process's
// environment, each test creates a CorePeer and calls connectAndGreet before anything else.
// Requests then go out with send, call or sendRaw; replies are matched by id or taken in turn, and
// events such as "log" and "delay" are collected separately. State builds up inside one core, so a
// test that needs proxies or ports has to initialise and configure first. The remaining tests
// judge the exit status after a signal, a closed socket or a crash.
extern char** environ;

namespace vostrel::standin::testing {
namespace {

namespace fs = std::filesystem;

// Floating-point values are rejected, so a count sent as 3.0 fails here while 3 passes.
bool isWholeNumber(const Json& v) {
    return v.is_number_integer() || v.is_number_unsigned();
}

TEST(CoreStandinProtocol, HelloCarriesTheGivenTokenItsOwnPidAndItsCreationTime) {
    CorePeer peer;
    Json hello = peer.connectAndGreet();
    EXPECT_EQ(hello["type"], "pumvale-core-hello");
    EXPECT_EQ(hello["protocol"], 1);
    // The comparison above would also accept 1.0, because JSON numbers compare by value, so the
    // integer type is checked on its own.
    EXPECT_TRUE(hello["protocol"].is_number_integer());
    EXPECT_EQ(hello["runToken"], CorePeer::kRunToken);
    EXPECT_EQ(hello["corePid"], peer.pid());
    // This must hold before the value is read as a 64-bit integer below.
    ASSERT_TRUE(isWholeNumber(hello["coreCreationTime100ns"]));
    // The process started a moment ago: its creation time lies between an hour ago and now.
    auto now100ns = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count() *
                    10;
    auto created = hello["coreCreationTime100ns"].get<std::int64_t>();
    // Both sides count units of 100 ns since the Unix epoch: microseconds times 10, with
    // 10,000,000 units to the second. One hour is therefore 3600 * 10,000,000 = 36,000,000,000
    // units.
    EXPECT_GT(created, now100ns - std::int64_t(3600) * 10'000'000);
    // The upper bound allows 60 seconds beyond now, so a creation time that comes out slightly
    // ahead of the system clock still passes.
    EXPECT_LE(created, now100ns + std::int64_t(60) * 10'000'000);
}

TEST(CoreStandinProtocol, RefusesACommandLineOtherThanSocketFlagAndToken) {
    // VOSTREL_BUNDLE_DIR must be set and name the directory that holds the VostrelCore executable.
    const std::string core = std::string(std::getenv("VOSTREL_BUNDLE_DIR")) + "/VostrelCore";
    // Each row departs from the accepted form in one respect: no arguments, no flag, a flag of
    // another name, upper-case hex digits, a token of 31 digits instead of 32, and one argument
    // too many.
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"/tmp/x.sock"},
        {"/tmp/x.sock", "--token", "00112233445566778899aabbccddeeff"},
        {"/tmp/x.sock", "--run-token", "00112233445566778899AABBCCDDEEFF"},
        {"/tmp/x.sock", "--run-token", "00112233445566778899aabbccddeef"},
        {"/tmp/x.sock", "--run-token", "00112233445566778899aabbccddeeff", "extra"},
    };
    for (const auto& args : rows) {
        SCOPED_TRACE(args.size());
        // The strings live here because argv holds plain pointers into them; argv[0] is the
        // program path, as is customary.
        std::vector<std::string> owned = {core};
        owned.insert(owned.end(), args.begin(), args.end());
        // The pointers are taken only after owned is complete, since inserting more strings could
        // move the existing ones and leave the pointers dangling.
        std::vector<char*> argv;
        for (auto& a : owned) {
            argv.push_back(a.data());
        }
        // posix_spawn finds the end of the argument list by this null pointer.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 2 of the child goes to /dev/null, which keeps whatever it writes to standard
        // error out of the test's output.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        // posix_spawn returns an error number directly instead of setting errno, so 0 is the one
        // value that means success.
        ASSERT_EQ(::posix_spawn(&pid, core.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // This wait has no time limit: a core that accepted the row and kept running would hold
        // the test here.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        // Status 2 sets a refused command line apart from the status 0 of an orderly end, which
        // the SIGTERM and closed-socket tests expect.
        EXPECT_EQ(WEXITSTATUS(status), 2);
    }
}

// Holds references only, so the peer and the server must outlive every row that is run with it.
struct Env {
    CorePeer& peer;
    LoopbackHttpServer& server;
    std::uint16_t mixedPort;
};

// One request and the check of its reply. The data is a function, not a value, so that it can be
// built from the live peer, server and port just before the request is sent.
struct ActionRow {
    const char* method;
    std::function<Json(Env&)> data;
    std::function<void(const Json& data, Env&)> check;
};

// A null pointer converts to JSON null, so the request carries "data": null.
Json noData(Env&) {
    return nullptr;
}

// Parses a reply whose data is a JSON text.
Json textJson(const Json& data) {
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(data.is_string()) << data.dump();
    // Data of another type yields a null value instead of a parse error, so the caller's own field
    // checks go on and fail one by one.
    return data.is_string() ? Json::parse(data.get<std::string>()) : Json();
}

// The rows run top to bottom against a single core, and later ones lean on earlier ones: getIsInit
// expects true because initClash came before it, getProxies and asyncTestDelay use what
// setupConfig loaded, and updateGeoData fetches the address given there. Moving a row can
// therefore break another.
TEST(CoreStandinProtocol, EveryActionTheClientSendsGetsAReplyOfTheShapeItReads) {
    LoopbackHttpServer server;
    // The same bytes are served here and compared with the downloaded file in the updateGeoData
    // row.
    const std::string geoBytes = "not really a GeoIP database, but bytes all the same";
    server.serve("/GeoIP.dat", {200, geoBytes, false, {}});
    CorePeer peer;
    peer.connectAndGreet();
    // The getConfig row reads this profile by path, so it has to lie in the core's home directory
    // before the rows run.
    fs::create_directories(peer.home() / "profiles");
    fs::copy_file(fixturePath("basic.yaml"), peer.home() / "profiles" / "p1.yaml");
    Env env{peer, server, harness::freeLoopbackPort()};

    const ActionRow rows[] = {
        {"startLog", noData, [](const Json&, Env&) {}},
        {"initClash",
         [](Env& e) {
             // The parameters travel as JSON text inside a JSON string: the object is dumped first
             // and the resulting text becomes the request's data. Sending the object itself would
             // be data of the wrong kind.
             Json init = {{"home-dir", e.peer.home().string()}, {"version", 0}};
             return Json(init.dump());
         },
         [](const Json& data, Env&) { EXPECT_EQ(data, true); }},
        {"getIsInit", noData, [](const Json& data, Env&) { EXPECT_EQ(data, true); }},
        {"validateConfig", [](Env&) { return Json(readFixture("basic.yaml")); },
         [](const Json& data, Env&) { EXPECT_EQ(data, ""); }},
        {"getConfig",
         [](Env& e) { return Json((e.peer.home() / "profiles" / "p1.yaml").string()); },
         [](const Json& data, Env&) {
             // A fatal assertion in a check leaves just that lambda; the loop below still goes on
             // to the next row.
             ASSERT_TRUE(data.is_object());
             // The reply carries the rules under "rule", in the singular, and must not repeat them
             // under "rules".
             EXPECT_EQ(data["rule"].size(), 5u);
             EXPECT_FALSE(data.contains("rules"));
             EXPECT_EQ(data["proxies"][0]["name"], "🇯🇵 Tokyo");
         }},
        {"setupConfig",
         [](Env& e) {
             // The second argument is the socks port; 0 is passed because no row here connects to
             // one.
             Json config = runtimeConfig(e.mixedPort, 0);
             // The updateGeoData row later downloads from this address, so it has to be part of
             // the configuration loaded here.
             config["geox-url"]["geoip"] = e.server.url("/GeoIP.dat");
             return Json(setupParams(config).dump());
         },
         [](const Json& data, Env&) { EXPECT_EQ(data, ""); }},
        {"setState",
         [](Env&) {
             Json state = {{"vpn-props", {{"enable", true}, {"systemProxy", true}}},
                           {"only-statistics-proxy", false},
                           {"current-profile-name", "Home"},
                           {"bypass-domain", {"localhost", "*.local"}}};
             return Json(state.dump());
         },
         [](const Json& data, Env&) { EXPECT_EQ(data, true); }},
        {"getProxies", noData,
         [](const Json& data, Env&) {
             // What the client's conversion reads: GLOBAL's "all" in order, each group's entry
             // with "type", "all" (names with entries of their own), "now".
             ASSERT_TRUE(data.is_object());
             ASSERT_TRUE(data["GLOBAL"]["all"].is_array());
             // An entry of any other type is a single proxy, which has no members and no current
             // choice to check.
             const std::set<std::string> groupTypes = {"Selector",    "URLTest", "Fallback",
                                                       "LoadBalance", "Relay",   "Smart"};
             int groups = 0;
             for (const auto& name : data["GLOBAL"]["all"]) {
                 // The reply is a const value, and operator[] on a const object requires the key
                 // to exist, so its presence is asserted before the lookup.
                 ASSERT_TRUE(data.contains(name.get<std::string>())) << name;
                 const Json& entry = data[name.get<std::string>()];
                 EXPECT_TRUE(entry["name"].is_string());
                 ASSERT_TRUE(entry["type"].is_string());
                 if (groupTypes.count(entry["type"]) == 0) {
                     continue;
                 }
                 ++groups;
                 for (const auto& member : entry["all"]) {
                     EXPECT_TRUE(data.contains(member.get<std::string>())) << member;
                 }
                 // These two types are excused from "now": load balancing spreads connections over
                 // the members and a relay chains them, so neither has one current member.
                 if (entry["type"] != "LoadBalance" && entry["type"] != "Relay") {
                     EXPECT_TRUE(entry["now"].is_string()) << name;
                 }
                 EXPECT_TRUE(entry["fixed"].is_string());
                 EXPECT_TRUE(entry["icon"].is_string());
                 EXPECT_TRUE(entry["hidden"].is_boolean());
             }
             // The exact count keeps the loop from passing without having looked at the groups,
             // for instance if their type names changed and they were all skipped.
             EXPECT_EQ(groups, 5);
         }},
        {"changeProxy",
         [](Env&) {
             return Json(Json({{"group-name", "Proxy"}, {"proxy-name", "Frankfurt"}}).dump());
         },
         [](const Json& data, Env&) { EXPECT_EQ(data, ""); }},
        {"updateConfig",
         [](Env& e) {
             // The tunnel device stays disabled, and the mixed port is the one setupConfig already
             // received, so the update does not move the listener to another port.
             Json update = {{"tun",
                             {{"enable", false},
                              {"device", "Vostrel"},
                              {"stack", "gvisor"},
                              {"dns-hijack", {"any:53"}},
                              {"route-address", Json::array()},
                              {"auto-route", true}}},
                            {"mixed-port", e.mixedPort},
                            {"allow-lan", false},
                            {"find-process-mode", "off"},
                            {"mode", "rule"},
                            {"log-level", "info"},
                            {"ipv6", false},
                            {"tcp-concurrent", true},
                            {"external-controller", ""},
                            {"unified-delay", true}};
             return Json(update.dump());
         },
         [](const Json& data, Env&) { EXPECT_EQ(data, ""); }},
        {"asyncTestDelay",
         [](Env& e) {
             Json test = {
                 {"proxy-name", "🇯🇵 Tokyo"}, {"timeout", 5000}, {"test-url", e.server.url("/")}};
             return Json(test.dump());
         },
         [](const Json& data, Env& e) {
             Json delay = textJson(data);
             EXPECT_EQ(delay["name"], "🇯🇵 Tokyo");
             EXPECT_EQ(delay["url"], e.server.url("/"));
             // Just the type is checked, and -1 satisfies it too. What the number means is covered
             // by DelayIsARealTcpConnectOrMinusOne.
             EXPECT_TRUE(delay["value"].is_number_integer());
         }},
        {"startListener", noData,
         [](const Json& data, Env&) { EXPECT_EQ(textJson(data), Json::parse(R"({"ok":true})")); }},
        {"getTraffic", noData,
         [](const Json& data, Env&) {
             Json traffic = textJson(data);
             EXPECT_TRUE(isWholeNumber(traffic["up"]));
             EXPECT_TRUE(isWholeNumber(traffic["down"]));
         }},
        {"getTotalTraffic", noData,
         [](const Json& data, Env&) {
             Json traffic = textJson(data);
             EXPECT_TRUE(isWholeNumber(traffic["up"]));
             EXPECT_TRUE(isWholeNumber(traffic["down"]));
         }},
        {"resetTraffic", noData, [](const Json&, Env&) {}},
        {"closeConnections", noData, [](const Json& data, Env&) { EXPECT_EQ(data, true); }},
        {"getExternalProviders", noData,
         [](const Json& data, Env&) {
             Json list = textJson(data);
             // A fatal check of the count, since an empty list would let the loop below pass
             // without checking anything.
             ASSERT_EQ(list.size(), 3u);
             for (const auto& p : list) {
                 EXPECT_TRUE(p["name"].is_string());
                 EXPECT_TRUE(p["type"].is_string());
                 EXPECT_TRUE(isWholeNumber(p["count"]));
                 EXPECT_TRUE(p["isUpdating"].is_boolean());
                 EXPECT_TRUE(p["vehicle-type"].is_string());
                 EXPECT_TRUE(p["update-at"].is_string());
             }
         }},
        {"getExternalProvider", [](Env&) { return Json("remote"); },
         [](const Json& data, Env&) {
             Json provider = textJson(data);
             EXPECT_EQ(provider["name"], "remote");
             EXPECT_EQ(provider["vehicle-type"], "HTTP");
         }},
        {"updateGeoData",
         [](Env&) {
             // "geo-type" selects the configured address, here the "geoip" entry of "geox-url",
             // and "geo-name" is the file name under the home directory.
             return Json(Json({{"geo-type", "GeoIp"}, {"geo-name", "GeoIP.dat"}}).dump());
         },
         [&geoBytes](const Json& data, Env& e) {
             EXPECT_EQ(data, "");
             std::ifstream in(e.peer.home() / "GeoIP.dat", std::ios::binary);
             std::string content((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
             EXPECT_EQ(content, geoBytes);
         }},
        {"getMemory", noData,
         [](const Json& data, Env&) {
             ASSERT_TRUE(data.is_string());
             // The number arrives as decimal text. Anything up to 1 MiB (1,048,576) is too little
             // for a running process and would point to a wrong unit.
             EXPECT_GT(std::stoll(data.get<std::string>()), 1024 * 1024);
         }},
        {"forceGc", noData, [](const Json& data, Env&) { EXPECT_EQ(data, true); }},
        {"stopListener", noData, [](const Json& data, Env&) { EXPECT_EQ(data, true); }},
        {"resetConnections", noData, [](const Json& data, Env&) { EXPECT_EQ(data, true); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.method);
        // The data is built at this point, after the earlier rows have had their effect, and the
        // returned id ties the reply to this request.
        std::string id = peer.send(row.method, row.data(env));
        Json reply = peer.waitReply(id);
        // The fields below mean nothing without a reply, so the test stops here and shows the
        // core's output.
        ASSERT_FALSE(reply.is_null()) << "no reply\n" << peer.output();
        EXPECT_EQ(reply["method"], row.method);
        EXPECT_EQ(reply["id"], id);
        EXPECT_EQ(reply["code"], 0) << reply.dump();
        row.check(reply["data"], env);
    }
    // The events are asked for after the loop, so the peer must have kept those that arrived while
    // it was waiting for replies.
    EXPECT_FALSE(peer.waitEvent("log").is_null()) << "startLog streams the core's log lines";
    EXPECT_FALSE(peer.waitEvent("delay").is_null());
    Json loaded = peer.waitEvent("loaded");
    ASSERT_FALSE(loaded.is_null());
    EXPECT_TRUE(loaded["data"].is_string());
}

// The line is sent as raw bytes with its own line ending, which allows rows that are not JSON or
// not UTF-8. The fragment need only occur somewhere in the error text.
struct BadLine {
    const char* name;
    std::string line;
    const char* fragment;
};

// All rows share one connection, so a core that hung up or died on one bad line would fail the
// next row.
TEST(CoreStandinProtocol, BadInputGetsAnErrorReplyAndTheCoreCarriesOn) {
    CorePeer peer;
    peer.connectAndGreet();
    const BadLine rows[] = {
        {"not JSON", "hello core\n", "request line is not JSON"},
        {"not an object", "[1,2]\n", "request line is not a JSON object"},
        {"invalid UTF-8", "\xff\xfe{\n", "request line is not JSON"},
        {"CRLF ending", "{\"method\":\"getWeather\",\"data\":null,\"id\":\"w\"}\r\n",
         "unknown action \"getWeather\""},
        {"data of the wrong kind",
         R"({"method":"initClash","data":5,"id":"i"})"
         "\n",
         "the data of initClash must be a text"},
        {"data not JSON",
         R"({"method":"setupConfig","data":"{oops","id":"s"})"
         "\n",
         "the data of setupConfig is not JSON"},
        {"invalid YAML",
         R"({"method":"validateConfig","data":"proxies: [\n","id":"v"})"
         "\n",
         "YAML error at line"},
        {"wrong-shaped parameters",
         R"({"method":"changeProxy","data":"[]","id":"c"})"
         "\n",
         "the data of changeProxy is not a JSON object"},
        {"path outside SAFE_PATHS",
         R"({"method":"getConfig","data":"/etc/passwd","id":"g"})"
         "\n",
         "outside the allowed directories"},
        {"unknown proxy",
         R"({"method":"asyncTestDelay","data":"{\"proxy-name\":\"ghost\"}","id":"a"})"
         "\n",
         "proxy \"ghost\" does not exist"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        peer.sendRaw(row.line);
        // Lines that cannot be parsed have no id to match, so the reply is taken in order of
        // arrival: one line out, one reply back.
        Json reply = peer.nextReply();
        ASSERT_FALSE(reply.is_null()) << peer.output();
        EXPECT_EQ(reply["code"], -1);
        ASSERT_TRUE(reply["data"].is_string());
        EXPECT_NE(reply["data"].get<std::string>().find(row.fragment), std::string::npos)
            << reply.dump();
    }
    // A blank line is no request and is passed over.
    peer.sendRaw("\n   \r\n");
    // False also shows that the refused initClash row above did not initialise the core.
    EXPECT_EQ(peer.call("getIsInit"), false);
    // A wait of zero only polls; an empty result means that the process is still running.
    EXPECT_FALSE(peer.waitExit(std::chrono::milliseconds(0)));
}

TEST(CoreStandinProtocol, ExitsWithinThreeSecondsOfSigtermEvenWhileRelaying) {
    LoopbackHttpServer server;
    CorePeer peer;
    peer.connectAndGreet();
    std::uint16_t mixed = harness::freeLoopbackPort();
    initAndSetup(peer, runtimeConfig(mixed, 0));
    ASSERT_EQ(textJson(peer.call("startListener")), Json::parse(R"({"ok":true})"));
    int tunnel = connectLoopback(mixed);
    ASSERT_GE(tunnel, 0);
    // The tunnel leads to the loopback server and then stays idle, so it is still open when the
    // signal arrives.
    writeAll(tunnel, "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1\r\n\r\n");
    // The response head is exactly 39 bytes: 35 for the status line and 4 for the two line ends.
    EXPECT_EQ(readExactly(tunnel, 39), "HTTP/1.1 200 Connection established\r\n\r\n");

    // The client's end of the tunnel is closed only after the exit has been checked, so the core
    // cannot wait for its clients to leave first.
    peer.signal(SIGTERM);
    auto status = peer.waitExit(std::chrono::seconds(3));
    ASSERT_TRUE(status) << peer.output();
    // An ordinary exit is required: a process killed by the signal's default action would report
    // WIFSIGNALED instead.
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    ::close(tunnel);
}

TEST(CoreStandinProtocol, ExitsWhenTheClientClosesTheSocket) {
    CorePeer peer;
    peer.connectAndGreet();
    EXPECT_EQ(peer.call("getIsInit"), false);
    peer.closeConnection();
    auto status = peer.waitExit();
    ASSERT_TRUE(status) << peer.output();
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST(CoreStandinProtocol, CrashEndsTheProcessAbnormally) {
    CorePeer peer;
    peer.connectAndGreet();
    // Sent without waiting for a reply, because the process is expected to die while handling it.
    peer.send("crash");
    EXPECT_TRUE(peer.waitForEnd());
    auto status = peer.waitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status));
    // SIGABRT in particular is expected, so a crash by another signal, such as a segmentation
    // fault, fails the test.
    EXPECT_EQ(WTERMSIG(*status), SIGABRT);
}

TEST(CoreStandinProtocol, DelayIsARealTcpConnectOrMinusOne) {
    LoopbackHttpServer server;
    CorePeer peer;
    peer.connectAndGreet();
    // Nothing listens on this port, so a connection attempt is refused at once instead of timing
    // out.
    std::uint16_t closedPort = harness::freeLoopbackPort();
    Json config = Json::parse(R"({"proxies": [], "proxy-groups": []})");
    config["proxies"].push_back({{"name", "up"},
                                 {"type", "ss"},
                                 {"server", "127.0.0.1"},
                                 {"port", server.port()},
                                 {"cipher", "none"},
                                 {"password", "x"}});
    config["proxies"].push_back({{"name", "down"},
                                 {"type", "ss"},
                                 {"server", "127.0.0.1"},
                                 {"port", closedPort},
                                 {"cipher", "none"},
                                 {"password", "x"}});
    // "down" is listed first, so a group that merely picked its first member would not end up on
    // "up" in the last check.
    config["proxy-groups"].push_back(
        {{"name", "G"}, {"type", "url-test"}, {"proxies", {"down", "up"}}});
    initAndSetup(peer, config);

    auto test = [&](const char* name) {
        // The test serves nothing at this address; the two proxies differ only in name and port,
        // so the port alone decides the outcome.
        Json params = {{"proxy-name", name}, {"timeout", 5000}, {"test-url", "http://127.0.0.1/"}};
        return textJson(peer.call("asyncTestDelay", params.dump()))["value"].get<int>();
    };
    // A loopback connection can take less than a millisecond, yet a success must be reported as at
    // least 1.
    EXPECT_GE(test("up"), 1);
    EXPECT_EQ(test("down"), -1);
    // "up" was tested first, so its event is the first one waiting.
    Json event = peer.waitEvent("delay");
    ASSERT_FALSE(event.is_null());
    EXPECT_EQ(event["data"]["name"], "up");
    // A url-test group now uses the member that answered.
    EXPECT_EQ(peer.call("getProxies")["G"]["now"], "up");
}

}  // namespace
}  // namespace vostrel::standin::testing
