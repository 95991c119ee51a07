// The parameter records of core requests: the core's kebab-case keys, nested records with their
// own keys, and the wire forms of the enumerations they carry.

#include "app/models/action_params.h"
#include "app/models/core_protocol.h"
#include "app/models/value_json.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vostrel {
namespace {

// Builds parameter records and compares their JSON as exact text, so a renamed key, a changed key
// order or a different enumeration name fails a test. The update tests share updateParams(), whose
// tun section must print as this constant, and they change single members on copies of it. The
// last part feeds text, object and empty payloads through Action and holds its hand-written line
// against what the JSON library dumps for the same content.
constexpr const char* kDefaultTun =
    R"({"enable":true,"device":"Vostrel","auto-route":false,"stack":"mixed","dns-hijack":["any:53"],)"
    R"("route-address":[]})";

// Returns a new record on each call, so a test may change its copy freely. The tun member is a
// default Tun, which is why its expected text can be the shared constant.
UpdateParams updateParams() {
    return UpdateParams{.tun = Tun{},
                        .mixedPort = 7890,
                        .allowLan = false,
                        .findProcessMode = FindProcessMode::off,
                        .mode = Mode::rule,
                        .logLevel = LogLevel::error,
                        .ipv6 = true,
                        .tcpConcurrent = true,
                        .externalController = ExternalControllerStatus::close,
                        .unifiedDelay = true};
}

TEST(ActionParamsTest, UpdateParamsUseTheCoreKeysAndWireNames) {
    const std::string expected =
        std::string(R"({"tun":)") + kDefaultTun +
        R"(,"mixed-port":7890,"allow-lan":false,"find-process-mode":"off",)"
        R"("mode":"rule","log-level":"error","ipv6":true,"tcp-concurrent":true,)"
        R"("external-controller":"","unified-delay":true})";
    // The record has two ways out, a JSON object that is dumped and direct text. Both must give
    // the same bytes, because the same expected string serves both.
    EXPECT_EQ(dumpJson(updateParams().toJson()), expected);
    EXPECT_EQ(updateParams().toJsonText(), expected);
}

TEST(ActionParamsTest, ExternalControllerIsWrittenAsEmptyTextOrTheLoopbackAddress) {
    struct Row {
        ExternalControllerStatus status;
        const char* written;
    };
    // The expected texts include the JSON quotes, since dumpJson of a text value prints them. A
    // closed controller is therefore the two characters "" and not null or a missing key.
    for (const Row row : {Row{ExternalControllerStatus::close, R"("")"},
                          Row{ExternalControllerStatus::open, R"("127.0.0.1:9090")"}}) {
        SCOPED_TRACE(row.written);
        UpdateParams params = updateParams();
        params.externalController = row.status;
        EXPECT_EQ(dumpJson(params.toJson()["external-controller"]), row.written);
    }
}

TEST(ActionParamsTest, CopyWithANewTunSectionChangesOnlyThatSection) {
    const UpdateParams original = updateParams();
    UpdateParams next = original;
    next.tun.autoRoute = true;
    next.tun.routeAddress = {"10.0.0.0/8"};
    EXPECT_NE(next, original);
    EXPECT_FALSE(original.tun.autoRoute);
    // Putting the original tun back must restore equality. That proves the earlier inequality came
    // from tun alone and that no other member moved with it.
    UpdateParams back = next;
    back.tun = original.tun;
    EXPECT_EQ(back, original);
    EXPECT_EQ(dumpJson(next.toJson()["tun"]),
              R"({"enable":true,"device":"Vostrel","auto-route":true,"stack":"mixed",)"
              R"("dns-hijack":["any:53"],"route-address":["10.0.0.0/8"]})");
}

TEST(ActionParamsTest, CoreStateCarriesTheCamelCaseVpnKeys) {
    // Key styles mix inside one object: the outer keys are kebab-case, while the members below
    // vpn-props keep camelCase. Applying one style throughout would break this text.
    const CoreState state{.vpnProps = VpnProps{},
                          .onlyStatisticsProxy = false,
                          .currentProfileName = "",
                          .bypassDomain = {"localhost", "*.local"}};
    EXPECT_EQ(dumpJson(state.toJson()),
              R"({"vpn-props":{"enable":true,"systemProxy":true,"ipv6":true,"allowBypass":true,)"
              R"("accessControl":{"enable":false,"mode":"rejectSelected","acceptList":[],)"
              R"("rejectList":[],"sort":"none","isFilterSystemApp":true,)"
              R"("isFilterNonInternetApp":true}},"only-statistics-proxy":false,)"
              R"("current-profile-name":"","bypass-domain":["localhost","*.local"]})");
}

TEST(ActionParamsTest, SetupParamsWithoutAProfileHaveAnEmptySelectedMap) {
    // An empty selectedMap must be written as {} and not as null or left out. The config values
    // are arbitrary JSON and pass through nested, as the proxies list shows.
    const SetupParams params{
        .config = {{"mixed-port", Json(7890)}, {"proxies", Json::parse(R"([{"name":"a"}])")}},
        .selectedMap = {},
        .testUrl = "https://www.gstatic.com/generate_204"};
    EXPECT_EQ(dumpJson(params.toJson()),
              R"({"config":{"mixed-port":7890,"proxies":[{"name":"a"}]},"selected-map":{},)"
              R"("test-url":"https://www.gstatic.com/generate_204"})");

    SetupParams selected = params;
    selected.selectedMap = {{"Proxy", "HK 01"}};
    EXPECT_EQ(dumpJson(selected.toJson()["selected-map"]), R"({"Proxy":"HK 01"})");
}

TEST(ActionParamsTest, SmallParameterRecordsUseTheCoreKeys) {
    EXPECT_EQ(
        dumpJson(InitParams{.homeDir = "/home/u/.local/share/vostrel", .version = 0}.toJson()),
        R"({"home-dir":"/home/u/.local/share/vostrel","version":0})");
    EXPECT_EQ(dumpJson(ChangeProxyParams{.groupName = "Proxy", .proxyName = "HK 01"}.toJson()),
              R"({"group-name":"Proxy","proxy-name":"HK 01"})");
    EXPECT_EQ(dumpJson(UpdateGeoDataParams{.geoType = "MMDB", .geoName = "geoip.metadb"}.toJson()),
              R"({"geo-type":"MMDB","geo-name":"geoip.metadb"})");
}

}  // namespace
}  // namespace vostrel

namespace vostrel {
namespace {

TEST(ActionTextTest, TextDataIsWrittenAsTheDocumentWriterWritesIt) {
    // Text data (a whole configuration) is escaped straight into the line; the bytes must stay
    // those of the document writer, including its replacement of invalid UTF-8.
    const std::string longYaml =
        std::string(300, 'x') + "\nname: \"a\\b\"\n\ttab: é 🇩🇪\x01\x1f\n" + std::string(300, 'y');
    // The long text mixes a quote, a backslash, control bytes and multi-byte characters between
    // two runs of 300 plain ones. In the invalid row, 0xC3 announces a two-byte character but 0x28
    // is a plain parenthesis, so the sequence is broken.
    const std::vector<std::pair<const char*, AnyValue>> rows = {
        {"short text", AnyValue(Json("proxies: []"))},
        {"long text with escapes and emoji", AnyValue(Json(longYaml))},
        {"invalid UTF-8", AnyValue(Json(std::string("bad \xC3\x28 byte")))},
        {"empty text", AnyValue(Json(""))},
        {"object", AnyValue(Json{{"path", "/a"}, {"n", 1}})},
        {"none", AnyValue()},
    };
    for (const auto& [name, data] : rows) {
        SCOPED_TRACE(name);
        const Action action{.method = ActionMethod::validateConfig, .data = data, .id = "v#1"};
        const Json expected = {{"method", "validateConfig"}, {"data", data.json()}, {"id", "v#1"}};
        // The arguments ask for compact output with non-ASCII characters left as they are. The
        // replace handler matters for the invalid row: the library's default handler would throw
        // there instead of writing the replacement character.
        EXPECT_EQ(action.toJsonText(),
                  expected.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

}  // namespace
}  // namespace vostrel
