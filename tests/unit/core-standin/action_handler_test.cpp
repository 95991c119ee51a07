/*
 * Drives the action handler the way a client does: a request with a method name and data goes in,
 * the event loop runs, and the reply is checked. The handler's outside effects go to a fake that
 * records calls and returns preset results, and log lines and events are collected in a list. A
 * code of -1 marks a request that could not be carried out, while several refusals come back with
 * code 0 and the reason as data, so many tests look at both. Most actions take their parameters as
 * JSON in a text, hence the many dump() calls.
 */
#include "core-standin/action_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/async/test_loop.h"
#include "tests/support/core_standin/fixtures.h"

namespace vostrel::standin {
namespace {

namespace fs = std::filesystem;

// Replaces network, listeners and memory with plain fields. Tests set the fields before a call to
// choose the outcome and read them afterwards to see what the handler asked for.
class FakeEffects final : public Effects {
  public:
    async::Future<int> measureConnect(std::string host, std::uint16_t port,
                                      int timeoutMs) override {
        measured.push_back(host + ":" + std::to_string(port) + "/" + std::to_string(timeoutMs));
        return async::Future<int>::ready(delay);
    }
    void startListeners(std::uint16_t mixedPort, std::uint16_t socksPort) override {
        if (bindFailure) {
            // Thrown before anything is recorded, so ports and bound keep their earlier values
            // after a failed start.
            throw std::runtime_error(*bindFailure);
        }
        ports = {mixedPort, socksPort};
        bound = true;
    }
    void stopListeners() override { bound = false; }
    bool listening() const override { return bound; }
    TrafficTotals trafficTotals() const override { return traffic; }
    // The comma operator counts the call first and then yields 2 as the result, whatever the
    // count.
    std::size_t closeConnections() override { return ++closes, 2; }
    std::int64_t residentBytes() const override { return 4096; }
    void releaseMemory() override { ++releases; }
    async::Future<void> download(HttpUrl url, std::string destination) override {
        // Recorded before the failure is looked at, so failed downloads are listed too.
        downloads.push_back(url.host + url.target + " -> " + destination);
        if (downloadFailure) {
            // The failure travels in the future, not as an exception from the call itself, unlike
            // the one in startListeners.
            return async::Future<void>::failed(std::runtime_error(*downloadFailure));
        }
        return async::Future<void>::ready();
    }
    // Throws instead of ending the process, which would take the other tests down with it.
    [[noreturn]] void crash() override { throw std::logic_error("crash is not called here"); }

    int delay = 42;
    std::optional<std::string> bindFailure;
    std::optional<std::string> downloadFailure;
    std::pair<std::uint16_t, std::uint16_t> ports{};
    bool bound = false;
    TrafficTotals traffic;
    int closes = 0;
    int releases = 0;
    std::vector<std::string> measured;
    std::vector<std::string> downloads;
};

// Gives each test a fresh home directory, fake effects, an event list and a handler wired to them.
// The handler starts without initClash or setupConfig; tests that need these call init() or
// setup() first.
class ActionHandlerTest : public ::testing::Test {
  protected:
    // The process id keeps test processes running at the same time out of each other's directory.
    ActionHandlerTest()
        : home_(fs::temp_directory_path() / ("standin-handler-" + std::to_string(::getpid()))),
          log_(nullptr, [this](std::string_view type, Json data) {
              events_.emplace_back(std::string(type), std::move(data));
          }) {
        // Clears what an aborted run with the same process id may have left behind.
        fs::remove_all(home_);
        fs::create_directories(home_);
        makeHandler({});
    }
    ~ActionHandlerTest() override { fs::remove_all(home_); }

    // Replaces the handler with a new one on the same effects and log. What earlier requests
    // configured in the old handler is gone, but the fields of the fake keep their values.
    void makeHandler(std::optional<std::string> tunError) {
        handler_ = std::make_unique<ActionHandler>(
            effects_, log_, ActionHandlerOptions{home_.string(), std::move(tunError)});
    }

    // Sends one request and runs the loop until its reply is there. Method and id must be echoed,
    // which is checked here for every call. It does not wait for work that is still queued after
    // the reply; a test that needs that work runs the loop further itself.
    Reply call(const std::string& method, Json data = nullptr) {
        auto future = handler_->handle(Request{method, Json(method + "#1"), std::move(data)});
        async::runUntilCompleted(future);
        Reply reply = future.value();
        EXPECT_EQ(reply.method, method);
        EXPECT_EQ(reply.id, method + "#1");
        return reply;
    }
    // A reply carries its result either as ready-made JSON text in rawData or as a value in data;
    // this gives the parsed form in both cases.
    Json parsedData(const Reply& reply) {
        return reply.rawData ? Json::parse(*reply.rawData) : reply.data;
    }
    void init() {
        Json params = {{"home-dir", home_.string()}, {"version", 0}};
        // A failed ASSERT leaves only this helper, not the test that called it, so later failures
        // in the same test may follow from this one.
        ASSERT_EQ(call("initClash", params.dump()).data, true);
    }
    void setup(const Json& config, Json selected = Json::object()) {
        Json params = {{"config", config}, {"selected-map", selected}, {"test-url", "http://t/"}};
        Reply reply = call("setupConfig", params.dump());
        // A refused configuration also answers with code 0 and puts the reason in data, so the
        // code alone does not show that the setup worked.
        ASSERT_EQ(reply.code, 0);
        ASSERT_EQ(reply.data, "") << reply.data;
    }
    std::vector<std::string> eventTypes() const {
        std::vector<std::string> out;
        for (const auto& [type, data] : events_) {
            out.push_back(type);
        }
        return out;
    }

    fs::path home_;
    // The handler works on this very object, so changes made after makeHandler() take effect. It
    // must outlive handler_, which is declared later and therefore destroyed first.
    FakeEffects effects_;
    CoreLog log_;
    // Type and data of each event, in the order of arrival.
    std::vector<std::pair<std::string, Json>> events_;
    std::unique_ptr<ActionHandler> handler_;
};

struct Malformed {
    const char* method;
    Json data;
    // A part of the expected error text; the rest of the message is left open.
    const char* fragment;
};

TEST_F(ActionHandlerTest, DataOfTheWrongShapeGetsAnErrorReply) {
    // Each row fails at a different check. The 600 nested arrays are well-formed JSON, so only the
    // depth limit of 512 can refuse them. The 100,000 open braces are not valid JSON, yet must be
    // reported as too deep, so the limit has to act before a syntax error is reported. nullptr is
    // data that is not a text at all, while the text "null" parses and then fails for not being an
    // object.
    const Malformed cases[] = {
        {"initClash", nullptr, "the data of initClash must be a text"},
        {"initClash", "{not json", "the data of initClash is not JSON"},
        {"initClash", "[1]", "the data of initClash is not a JSON object"},
        {"initClash", std::string(600, '[') + std::string(600, ']'),
         "the data of initClash nests deeper than 512 levels"},
        {"setState", std::string(100'000, '{'),
         "the data of setState nests deeper than 512 levels"},
        {"initClash", R"({"home-dir": 5})", "\"home-dir\" must be a text"},
        {"initClash", R"({"home-dir": "relative"})", "is not an absolute path"},
        {"initClash", R"({"home-dir": "/elsewhere"})", "is outside SAFE_PATHS"},
        {"validateConfig", 17, "the data of validateConfig must be a text"},
        {"validateConfig", "proxies: [", "YAML error"},
        {"updateConfig", R"({"mixed-port": "7890"})", "\"mixed-port\" must be a whole number"},
        {"updateConfig", R"({"mode": "chaos"})", "\"mode\" must be rule, global or direct"},
        {"getConfig", nullptr, "the data of getConfig must be a text"},
        {"getConfig", "profiles/1.yaml", "is not an absolute path"},
        {"getConfig", "/etc/passwd", "outside the allowed directories"},
        {"changeProxy", R"({"group-name": "G"})", "\"proxy-name\" must be a text"},
        {"asyncTestDelay", R"({"proxy-name": 1})", "\"proxy-name\" must be a text"},
        {"asyncTestDelay", R"({"proxy-name": "x", "timeout": "soon"})",
         "\"timeout\" must be a whole number"},
        {"asyncTestDelay", R"({"proxy-name": "nobody"})", "proxy \"nobody\" does not exist"},
        {"getExternalProvider", 7, "the data of getExternalProvider must be a text"},
        {"updateGeoData", R"({"geo-type": "GeoIp"})", "\"geo-name\" must be a text"},
        {"updateGeoData", R"({"geo-type": "Weather", "geo-name": "w.dat"})", "unknown geo-type"},
        {"updateGeoData", R"({"geo-type": "GeoIp", "geo-name": "../GeoIP.dat"})",
         "is not a file name"},
        {"setupConfig", "{bad", "the data of setupConfig is not JSON"},
        {"setupConfig", R"({"config": []})", "\"config\" must be a JSON object"},
        {"setupConfig", R"({"selected-map": {"G": 1}})", "entry \"G\" must be a text"},
        {"setState", R"({"vpn-props": {}})", "\"only-statistics-proxy\" must be true or false"},
        {"setState", "null", "the data of setState is not a JSON object"},
        {"getConnections", nullptr, "action \"getConnections\" is not supported by this core"},
        {"message", nullptr, "carries events"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.data.dump());
        Reply reply = call(c.method, c.data);
        EXPECT_EQ(reply.code, -1);
        // Must be an ASSERT: get<std::string>() below throws if the data is not a text.
        ASSERT_TRUE(reply.data.is_string());
        EXPECT_NE(reply.data.get<std::string>().find(c.fragment), std::string::npos) << reply.data;
    }
}

TEST_F(ActionHandlerTest, EveryActionOfTheProtocolHasOneRowAndOtherNamesAreUnknown) {
    std::vector<std::string_view> names = actionNames();
    EXPECT_EQ(names.size(), 38u);
    EXPECT_EQ(names.front(), "message");
    EXPECT_EQ(names.back(), "getCurrentProfileName");
    // A set drops duplicates, so equal sizes mean that no name occurs twice.
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
    // "getproxies" differs from a real action only in case, so names are matched exactly.
    for (const char* unknown : {"getproxies", "getWeather", ""}) {
        SCOPED_TRACE(unknown);
        Reply reply = call(unknown);
        EXPECT_EQ(reply.code, -1);
        EXPECT_EQ(reply.data, fmt::format("unknown action \"{}\"", unknown));
    }
    // A name the protocol knows but this core does not carry out gets another message than an
    // unknown one.
    Reply unsupported = call("getCountryCode");
    EXPECT_EQ(unsupported.code, -1);
    EXPECT_EQ(unsupported.data, "action \"getCountryCode\" is not supported by this core");
}

TEST_F(ActionHandlerTest, InitialisesInsideSafePaths) {
    EXPECT_EQ(call("getIsInit").data, false);
    Json params = {{"home-dir", (home_ / "core-home").string()}, {"version", 0}};
    EXPECT_EQ(call("initClash", params.dump()).data, true);
    // The fixture created only home_, so the subdirectory comes from initClash.
    EXPECT_TRUE(fs::is_directory(home_ / "core-home"));
    EXPECT_EQ(call("getIsInit").data, true);
}

TEST_F(ActionHandlerTest, ValidateConfigAnswersEmptyOrTheReason) {
    EXPECT_EQ(call("validateConfig", testing::readFixture("basic.yaml")).data, "");
    Reply refused = call("validateConfig", testing::readFixture("group_unknown_member.yaml"));
    // The question was answered, so the code is 0 even though the configuration is bad.
    EXPECT_EQ(refused.code, 0);
    EXPECT_NE(refused.data.get<std::string>().find("member \"Missing\""), std::string::npos);
}

TEST_F(ActionHandlerTest, GetConfigReportsTheProfileWithRulesUnderRule) {
    init();
    fs::create_directories(home_ / "profiles");
    fs::copy_file(testing::fixturePath("basic.yaml"), home_ / "profiles" / "p1.yaml");
    Reply reply = call("getConfig", (home_ / "profiles" / "p1.yaml").string());
    ASSERT_EQ(reply.code, 0) << reply.data;
    EXPECT_EQ(reply.data["mixed-port"], 7890);
    EXPECT_EQ(reply.data["rule"].size(), 5u);
    EXPECT_FALSE(reply.data.contains("rules"));
    Reply missing = call("getConfig", (home_ / "profiles" / "p2.yaml").string());
    // The path is allowed but the file does not exist, which is an error reply, unlike a
    // configuration that is read and found bad.
    EXPECT_EQ(missing.code, -1);
    EXPECT_NE(missing.data.get<std::string>().find("cannot read"), std::string::npos);
}

TEST_F(ActionHandlerTest, SetupAppliesTheConfigurationAndReportsProvidersAfterTheReply) {
    init();
    fs::create_directories(home_ / "providers");
    fs::copy_file(testing::fixturePath("provider_extra.yaml"), home_ / "providers" / "extra.yaml");
    Json config = parseYaml(testing::readFixture("basic.yaml"));
    // setupConfig takes the rules under "rule", the same key that getConfig reports, while the
    // YAML file has them under "rules".
    config["rule"] = config["rules"];
    config.erase("rules");
    Json params = {
        {"config", config}, {"selected-map", {{"Proxy", "Frankfurt"}}}, {"test-url", ""}};
    // Does not go through call(), because the reply and the events that follow it are awaited in
    // two steps.
    auto future = handler_->handle(Request{"setupConfig", "s", params.dump()});
    async::runUntil([&] { return future.isCompleted(); });
    EXPECT_EQ(future.value().data, "");
    // Runs the work still queued after the reply, so that the provider events are in the list
    // before it is read.
    async::runUntilIdle();
    std::vector<std::string> loaded;
    for (const auto& [type, data] : events_) {
        if (type == "loaded") {
            loaded.push_back(data);
        }
    }
    EXPECT_EQ(loaded, (std::vector<std::string>{"extra", "remote", "ads"}));

    Json proxies = parsedData(call("getProxies"));
    EXPECT_EQ(proxies["Proxy"]["now"], "Frankfurt");
    EXPECT_EQ(proxies["Extra"]["all"], Json::array({"Extra One", "Extra Two"}));
    Json providers = Json::parse(call("getExternalProviders").data.get<std::string>());
    // Matches the two members of the group Extra above.
    EXPECT_EQ(providers[0]["count"], 2);
    EXPECT_EQ(Json::parse(call("getExternalProvider", "extra").data.get<std::string>())["name"],
              "extra");
    // An unknown provider gives an empty text, not a message.
    EXPECT_EQ(call("getExternalProvider", "nothing").data, "");
}

TEST_F(ActionHandlerTest, ARefusedSetupKeepsTheRunningConfiguration) {
    setup(Json::parse(
        R"({"proxies": [{"name": "A", "type": "ss", "server": "127.0.0.1", "port": 1}]})"));
    // The rule points to a target that is neither a proxy nor a group here, so the whole
    // configuration is refused.
    Json bad = {{"config", {{"rule", {"MATCH,Nowhere"}}}}};
    Reply reply = call("setupConfig", bad.dump());
    EXPECT_EQ(reply.code, 0);
    EXPECT_NE(reply.data.get<std::string>().find("target \"Nowhere\""), std::string::npos);
    // A from the first setup must still be there: a refused configuration may not replace the
    // running one, not even in part.
    EXPECT_TRUE(parsedData(call("getProxies")).contains("A"));
}

TEST_F(ActionHandlerTest, ChangeProxyAnswersEmptyOrTheReason) {
    setup(parseYaml(testing::readFixture("basic.yaml")));
    Json change = {{"group-name", "Proxy"}, {"proxy-name", "Amsterdam"}};
    EXPECT_EQ(call("changeProxy", change.dump()).data, "");
    EXPECT_EQ(parsedData(call("getProxies"))["Proxy"]["now"], "Amsterdam");
    change["proxy-name"] = "Nowhere";
    Reply refused = call("changeProxy", change.dump());
    EXPECT_EQ(refused.code, 0);
    // Like a refused setup, this has code 0, with the reason as data.
    EXPECT_EQ(refused.data, "\"Nowhere\" is not a member of group \"Proxy\"");
}

TEST_F(ActionHandlerTest, StartListenerReportsOkATunErrorOrABindFailure) {
    setup(Json::parse(R"({"mixed-port": 7890, "socks-port": 7891})"));
    EXPECT_EQ(Json::parse(call("startListener").data.get<std::string>()),
              Json::parse(R"({"ok":true})"));
    // The fake stores the ports it was asked to bind, so this shows that both reached it.
    EXPECT_EQ(effects_.ports, std::make_pair(std::uint16_t(7890), std::uint16_t(7891)));

    // A port change while running moves the listeners.
    EXPECT_EQ(call("updateConfig", R"({"mixed-port": 7999})").data, "");
    EXPECT_EQ(effects_.ports.first, 7999);

    EXPECT_EQ(call("stopListener").data, true);
    EXPECT_FALSE(effects_.bound);

    // The listener request is the same as before; only the enabled tun section turns the answer
    // into ok false.
    setup(Json::parse(R"({"mixed-port": 7890, "tun": {"enable": true}})"));
    Json tun = Json::parse(call("startListener").data.get<std::string>());
    EXPECT_EQ(tun["ok"], false);
    EXPECT_EQ(tun["tunError"], "TUN is not available in the stand-in core");

    // This handler has received no setup, so the error below comes from its option and not from a
    // tun section.
    makeHandler("permission denied (scenario)");
    Json scenario = Json::parse(call("startListener").data.get<std::string>());
    EXPECT_EQ(scenario["tunError"], "permission denied (scenario)");

    effects_.bindFailure = "mixed-port 127.0.0.1:7890: Address already in use";
    Reply failed = call("startListener");
    // The handler still has its TUN error, yet the bind failure decides the reply, with the text
    // of the exception passed on unchanged.
    EXPECT_EQ(failed.code, -1);
    EXPECT_EQ(failed.data, "mixed-port 127.0.0.1:7890: Address already in use");
}

TEST_F(ActionHandlerTest, TrafficIsTheDifferenceSinceTheLastSampleAndSinceTheReset) {
    auto traffic = [&](const char* method) {
        return Json::parse(call(method).data.get<std::string>());
    };
    // The fake reports running totals, like counters that only grow; the handler has to work out
    // the differences.
    effects_.traffic = {100, 1000};
    EXPECT_EQ(traffic("getTraffic"), Json::parse(R"({"up":100,"down":1000})"));
    effects_.traffic = {150, 1500};
    // 150 - 100 = 50 and 1500 - 1000 = 500, against the sample taken by the previous getTraffic.
    EXPECT_EQ(traffic("getTraffic"), Json::parse(R"({"up":50,"down":500})"));
    EXPECT_EQ(traffic("getTotalTraffic"), Json::parse(R"({"up":150,"down":1500})"));
    call("resetTraffic");
    effects_.traffic = {160, 1600};
    // The reset made 150 and 1500 the new base: 160 - 150 = 10 and 1600 - 1500 = 100.
    EXPECT_EQ(traffic("getTotalTraffic"), Json::parse(R"({"up":10,"down":100})"));
    // Still 10 and 100 rather than 0, so getTotalTraffic must not move the sample that getTraffic
    // compares with.
    EXPECT_EQ(traffic("getTraffic"), Json::parse(R"({"up":10,"down":100})"));
}

TEST_F(ActionHandlerTest, DelayTestMeasuresTheProxysServerAndPushesADelayEvent) {
    setup(parseYaml(testing::readFixture("basic.yaml")));
    Json params = {{"proxy-name", "🇯🇵 Tokyo"}, {"timeout", 5000}, {"test-url", "http://t.test/"}};
    Json delay = Json::parse(call("asyncTestDelay", params.dump()).data.get<std::string>());
    // 42 is the delay preset in the fake.
    EXPECT_EQ(delay, Json::parse(R"({"name":"🇯🇵 Tokyo","url":"http://t.test/","value":42})"));
    EXPECT_EQ(effects_.measured, std::vector<std::string>{"127.0.0.1:8388/5000"});
    // back() on an empty vector is undefined, so the test has to stop here if no event came.
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.back().first, "delay");
    EXPECT_EQ(events_.back().second, delay);

    params["proxy-name"] = "DIRECT";
    (void)call("asyncTestDelay", params.dump());
    // Port 80 follows from the http address, which names none.
    EXPECT_EQ(effects_.measured.back(), "t.test:80/5000") << "DIRECT measures the test address";

    params["proxy-name"] = "REJECT";
    EXPECT_EQ(Json::parse(call("asyncTestDelay", params.dump()).data.get<std::string>())["value"],
              -1);
    // Still the two measurements for Tokyo and DIRECT: REJECT answers -1 without measuring.
    EXPECT_EQ(effects_.measured.size(), 2u);
}

// Regression: a delay test after updateConfig read proxies that the update had freed.
TEST_F(ActionHandlerTest, UpdateConfigKeepsTheProxiesThatDelayTestsResolve) {
    setup(parseYaml(testing::readFixture("basic.yaml")));
    EXPECT_EQ(call("updateConfig", R"({"mode": "global", "mixed-port": 7000})").data, "");
    Json params = {{"proxy-name", "Proxy"}, {"timeout", 1000}, {"test-url", "http://t/"}};
    EXPECT_EQ(call("asyncTestDelay", params.dump()).code, 0);
    // "Proxy" is a group, so the measured address shows that the group was followed to a proxy's
    // server after the update.
    EXPECT_EQ(effects_.measured, std::vector<std::string>{"de.example.invalid:443/1000"});
}

TEST_F(ActionHandlerTest, GeodataIsDownloadedIntoTheHomeDirectory) {
    Json geo = {{"geo-type", "GeoIp"}, {"geo-name", "GeoIP.dat"}};
    // Refused before initClash, because the download needs a directory to go to.
    EXPECT_EQ(call("updateGeoData", geo.dump()).data,
              "the core has no home directory yet (initClash first)");
    init();
    setup(Json::parse(R"({"geox-url": {"geoip": "http://geo.test/GeoIP.dat"}})"));
    EXPECT_EQ(call("updateGeoData", geo.dump()).data, "");
    EXPECT_EQ(effects_.downloads,
              std::vector<std::string>{"geo.test/GeoIP.dat -> " + (home_ / "GeoIP.dat").string()});

    effects_.downloadFailure = "HTTP 404 Not Found from geo.test";
    // The download error is prefixed with the file name and returned as data.
    EXPECT_EQ(call("updateGeoData", geo.dump()).data,
              "GeoIP.dat: HTTP 404 Not Found from geo.test");
    geo["geo-type"] = "ASN";
    // Only geoip has an address in geox-url. The type is looked up in lower case, and the missing
    // address is reported rather than the download failure still set above.
    EXPECT_EQ(call("updateGeoData", geo.dump()).data, "no download address for asn in geox-url");
}

TEST_F(ActionHandlerTest, LogLinesBecomeEventsOnlyAfterStartLogAndAtTheConfiguredLevel) {
    init();
    EXPECT_TRUE(eventTypes().empty());
    EXPECT_EQ(call("startLog").data, true);
    setup(Json::parse(R"({"log-level": "warning"})"));
    // Drops whatever the setup itself sent, so that the checks below see only the lines that
    // follow.
    events_.clear();
    (void)call("closeConnections");  // an info line: below the level
    EXPECT_TRUE(eventTypes().empty());
    effects_.bindFailure = "busy";
    (void)call("startListener");  // an error line
    ASSERT_EQ(eventTypes(), std::vector<std::string>{"log"});
    EXPECT_EQ(events_[0].second["LogLevel"], "error");
    EXPECT_NE(events_[0].second["Payload"].get<std::string>().find("busy"), std::string::npos);
}

TEST_F(ActionHandlerTest, StateAndHousekeepingActionsAnswerTrue) {
    Json state = {{"vpn-props", Json::object()},
                  {"only-statistics-proxy", false},
                  {"current-profile-name", "Home"},
                  {"bypass-domain", {"localhost"}}};
    EXPECT_EQ(call("setState", state.dump()).data, true);
    EXPECT_EQ(call("forceGc").data, true);
    EXPECT_EQ(effects_.releases, 1);
    EXPECT_EQ(call("closeConnections").data, true);
    EXPECT_EQ(call("resetConnections").data, true);
    // closeConnections and resetConnections both end in the same effect, one call each.
    EXPECT_EQ(effects_.closes, 2);
    // The byte count comes back as a text, not as a number.
    EXPECT_EQ(call("getMemory").data, "4096");
}

}  // namespace
}  // namespace vostrel::standin
