// Network, VPN and access-control settings: defaults, the bypass list, and enumeration names that
// read as the field's default instead of failing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/models/network.h"
#include "app/models/value_json.h"

namespace vostrel {
namespace {

TEST(NetworkPropsTest, EmptyObjectReadsAsDefault) {
    NetworkProps read = NetworkProps::fromJson(Json::object());
    EXPECT_EQ(read, NetworkProps{});
    EXPECT_FALSE(read.systemProxy);
    EXPECT_EQ(read.routeMode, RouteMode::config);
    EXPECT_TRUE(read.autoSetSystemDns);

    const auto& bypass = read.bypassDomain.vector();
    // Five outside entries plus the twelve local ones below make 17. The assertion is fatal
    // because the following lines index into the list and step five places past its start.
    ASSERT_EQ(bypass.size(), 17u);
    // Four outside domain patterns and one exact outside host in fourth place.
    for (std::size_t i : {0, 1, 2, 4}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(bypass[i].starts_with("*")) << bypass[i];
    }
    EXPECT_FALSE(bypass[3].starts_with("*"));
    // From the sixth entry on, the exact order counts. The 172 patterns cover second numbers 16 to
    // 31: 16 to 19 one by one, 20 to 29 through "172.2*", then 30 and 31.
    EXPECT_EQ(std::vector<std::string>(bypass.begin() + 5, bypass.end()),
              (std::vector<std::string>{"localhost", "*.local", "127.*", "10.*", "172.16.*",
                                        "172.17.*", "172.18.*", "172.19.*", "172.2*", "172.30.*",
                                        "172.31.*", "192.168.*"}));
    EXPECT_TRUE(read.toString().starts_with("NetworkProps(systemProxy: false, bypassDomain: ["));
}

TEST(NetworkPropsTest, AnEmptyBypassListStaysEmpty) {
    // A stored empty list means that nothing is bypassed and must not bring back the 17 defaults.
    // The second check sends it through toJson, which has to keep the empty list for the same
    // reason.
    NetworkProps read = NetworkProps::fromJson(Json::parse(R"({"bypassDomain":[]})"));
    EXPECT_TRUE(read.bypassDomain.empty());
    EXPECT_TRUE(NetworkProps::fromJson(read.toJson()).bypassDomain.empty());
}

TEST(NetworkPropsTest, UnknownRouteModeReadsAsConfig) {
    struct Row {
        const char* name;
        const char* stored;
        RouteMode expected;
    };
    // A name must match exactly, including its case. The number 0 is not taken as an index into
    // the enumeration; like an unknown name, it gives the field's default.
    const Row rows[] = {
        {"known name", R"({"routeMode":"bypassPrivate"})", RouteMode::bypassPrivate},
        {"unknown name", R"({"routeMode":"vpn"})", RouteMode::config},
        {"a number", R"({"routeMode":0})", RouteMode::config},
        {"case differs", R"({"routeMode":"BypassPrivate"})", RouteMode::config},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(NetworkProps::fromJson(Json::parse(row.stored)).routeMode, row.expected);
    }
}

TEST(NetworkPropsTest, WrongKindsFailTheRead) {
    // Only the route mode is forgiving. A number is not converted to a boolean, one bad element
    // fails the whole list, and a lone text is not wrapped into a list of one.
    for (const char* stored : {R"({"systemProxy":1})", R"({"bypassDomain":["a",2]})",
                               R"({"bypassDomain":"localhost"})"}) {
        SCOPED_TRACE(stored);
        EXPECT_THROW(NetworkProps::fromJson(Json::parse(stored)), ModelError);
    }
}

TEST(VpnPropsTest, EmptyObjectReadsAsDefault) {
    VpnProps read = VpnProps::fromJson(Json::object());
    // All four switches are on by default, so a missing key reads as true here, unlike systemProxy
    // in NetworkProps, which defaults to false.
    EXPECT_TRUE(read.enable && read.systemProxy && read.ipv6 && read.allowBypass);
    EXPECT_EQ(read.accessControl, AccessControl{});
    EXPECT_EQ(read, VpnProps{});
    EXPECT_TRUE(read.toString().starts_with("VpnProps(enable: true, "));
}

TEST(VpnPropsTest, AccessListMustBeAnObjectWhenPresent) {
    // Null counts as absent and gives the default access list, whereas a value of another kind
    // throws and takes the whole VPN read with it.
    EXPECT_EQ(VpnProps::fromJson(Json::parse(R"({"accessControl":null})")).accessControl,
              AccessControl{});
    EXPECT_THROW(VpnProps::fromJson(Json::parse(R"({"accessControl":"on"})")), ModelError);
}

TEST(AccessControlTest, ReadsModesAndFallsBackOnUnknownNames) {
    AccessControl accept = AccessControl::fromJson(
        Json::parse(R"({"mode":"acceptSelected","acceptList":["org.example.app"]})"));
    EXPECT_EQ(accept.mode, AccessControlMode::acceptSelected);
    EXPECT_EQ(accept.acceptList.vector(), std::vector<std::string>{"org.example.app"});

    // Two unknown names sit next to a valid switch. Each name costs only its own field, which
    // takes its default, and "enable" is still read as true.
    AccessControl unknown =
        AccessControl::fromJson(Json::parse(R"({"mode":"allowAll","sort":"size","enable":true})"));
    EXPECT_EQ(unknown.mode, AccessControlMode::rejectSelected);
    EXPECT_EQ(unknown.sort, AccessSortType::none);
    EXPECT_TRUE(unknown.enable);

    Json json = accept.toJson();
    EXPECT_EQ(json["mode"], "acceptSelected");
    // The input gave just two members, but seven are written: the fields left at their defaults
    // are stored as well.
    EXPECT_EQ(json.size(), 7u);
    EXPECT_TRUE(
        accept.toString().starts_with("AccessControl(enable: false, mode: "
                                      "AccessControlMode.acceptSelected"));
}

}  // namespace
}  // namespace vostrel
