// The name table of every enumeration (completeness, wire names) and the enumeration operations.

#include "app/enum/enum.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/enum/model_error.h"

namespace vostrel {
namespace {

// Checks the name tables of the enumerations and the parsers and lookups built on them. A typed
// test takes every listed enumeration through the round trip from value to name and wire form and
// back, while later tests pin the exact strings and their order, so a table that is consistent but
// changed is noticed too. The remaining tests cover computed group types, profile type names, the
// dashboard layout text and the tile data. The tests share no state and can run in any order.
template <class E>
class EnumTableTest : public ::testing::Test {};

using AllEnumerations =
    ::testing::Types<Mode, LogLevel, GroupType, TunStack, FindProcessMode, DnsMode, GeodataLoader,
                     ExternalControllerStatus, RouteMode, WorkMode, ProxiesType, ProxiesSortType,
                     ProxiesLayout, ProxiesIconStyle, ProxyCardType, AccessControlMode,
                     AccessSortType, HotAction, KeyboardModifier, OverrideRuleType, DashboardWidget,
                     ResultType, AppMessageType, ActionMethod, SupportPlatform, ViewMode,
                     NavigationItemMode, PageLabel, TrafficUnit, CommonCardType, ChipType,
                     AuthorizeCode, FunctionTag, AppUpdateStatus>;
// The suite is instantiated once for each type in the list, so an enumeration left out of it gets
// no round-trip check. CacheTag cannot be in it, since it has no values and the first assertion
// would fail.
TYPED_TEST_SUITE(EnumTableTest, AllEnumerations);

TYPED_TEST(EnumTableTest, EveryValueHasANameAndWireNameThatLeadBackToIt) {
    using E = TypeParam;
    // Without this check an empty table would pass, because the loop below would have nothing to
    // visit.
    ASSERT_GT(enumCount<E>(), 0u);
    std::set<std::string_view> names;
    std::size_t position = 0;
    for (E value : enumValues<E>()) {
        SCOPED_TRACE(enumText(value));
        // Values must be numbered from 0 without gaps, in the order enumValues lists them. For
        // TrafficUnit, B is 0 and TB is 4.
        EXPECT_EQ(static_cast<std::size_t>(value), position++);
        std::string_view name = enumName(value);
        EXPECT_FALSE(name.empty());
        // insert reports false in second when the name is already in the set, which catches two
        // values sharing one name.
        EXPECT_TRUE(names.insert(name).second) << "repeated name " << name;
        EXPECT_EQ(enumFromName<E>(name), value);
        EXPECT_EQ(enumText(value), std::string(enumTypeName<E>()) + "." + std::string(name));
        // An enumeration with numeric wires, such as ResultType with 0 and -1, has to be looked up
        // by number. Looking up the text "-1" finds nothing.
        if constexpr (enumHasNumericWire<E>()) {
            EXPECT_EQ(enumFromWireNumber<E>(enumWireNumber(value)), value);
        } else {
            EXPECT_EQ(enumFromWire<E>(enumWire(value)), value);
        }
    }
    // An unknown name gives nullopt rather than some default value, so the caller has to deal with
    // it.
    EXPECT_EQ(enumFromName<E>("no such value"), std::nullopt);
}

// One row sets the list built from the table against the literal text expected. With all wire
// names joined in one string, a missing, extra, renamed or moved value fails a single comparison.
struct WireRow {
    std::string_view enumeration;
    std::string wires;
    std::string expected;
};

TEST(EnumTest, StoredEnumerationsListTheirWireNamesInTableOrder) {
    // These literals are written out by hand on purpose: the round trip above still passes when a
    // wire name is changed on both sides, but this table does not. Since wire lookup is exact,
    // renaming an entry also makes text stored under the old name unreadable.
    const std::vector<WireRow> rows = {
        {"Mode", enumWireList<Mode>(), "rule, global, direct"},
        {"LogLevel", enumWireList<LogLevel>(), "debug, info, warning, error, silent, app"},
        {"GroupType", enumWireList<GroupType>(),
         "Selector, URLTest, Fallback, LoadBalance, Relay, Smart"},
        {"TunStack", enumWireList<TunStack>(), "gvisor, system, mixed"},
        {"FindProcessMode", enumWireList<FindProcessMode>(), "always, off, strict"},
        {"DnsMode", enumWireList<DnsMode>(), "normal, fake-ip, redir-host, hosts"},
        {"GeodataLoader", enumWireList<GeodataLoader>(), "standard, memconservative"},
        {"ExternalControllerStatus", enumWireList<ExternalControllerStatus>(), ", 127.0.0.1:9090"},
        {"RouteMode", enumWireList<RouteMode>(), "bypassPrivate, config"},
        {"WorkMode", enumWireList<WorkMode>(), "standard, smart, country"},
        {"ProxiesType", enumWireList<ProxiesType>(), "tab, list"},
        {"ProxiesSortType", enumWireList<ProxiesSortType>(), "none, delay, name"},
        {"ProxiesLayout", enumWireList<ProxiesLayout>(), "loose, standard, tight"},
        {"ProxiesIconStyle", enumWireList<ProxiesIconStyle>(), "icon, none"},
        {"ProxyCardType", enumWireList<ProxyCardType>(), "expand, shrink, min, oneline"},
        {"AccessControlMode", enumWireList<AccessControlMode>(), "acceptSelected, rejectSelected"},
        {"AccessSortType", enumWireList<AccessSortType>(), "none, name, time"},
        {"HotAction", enumWireList<HotAction>(), "start, view, mode, proxy, tun"},
        {"KeyboardModifier", enumWireList<KeyboardModifier>(),
         "alt, capsLock, control, fn, meta, shift"},
        {"OverrideRuleType", enumWireList<OverrideRuleType>(), "override, added"},
        {"DashboardWidget", enumWireList<DashboardWidget>(),
         "networkSpeed, trafficUsage, metainfo, networkDetection, tunButton, vpnButton, "
         "systemProxyButton, intranetIp, memoryInfo, changeServerButton, serviceInfo"},
        {"ResultType", enumWireList<ResultType>(), "0, -1"},
        {"AppMessageType", enumWireList<AppMessageType>(), "log, delay, request, loaded, tun"},
        {"ActionMethod", enumWireList<ActionMethod>(),
         "message, initClash, getIsInit, forceGc, shutdown, validateConfig, updateConfig, "
         "getConfig, getProxies, changeProxy, getTraffic, getTotalTraffic, resetTraffic, "
         "asyncTestDelay, getConnections, closeConnections, resetConnections, closeConnection, "
         "getExternalProviders, getExternalProvider, updateGeoData, updateExternalProvider, "
         "sideLoadExternalProvider, startLog, stopLog, startListener, stopListener, "
         "getCountryCode, getMemory, crash, setupConfig, setState, startTun, stopTun, "
         "getRunTime, updateDns, getAndroidVpnOptions, getCurrentProfileName"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.enumeration);
        EXPECT_EQ(row.wires, row.expected);
    }
    // A new method has to be added to the list above and to this count.
    EXPECT_EQ(enumCount<ActionMethod>(), 38u);
}

TEST(EnumTest, WireNamesDifferFromValueNamesOnlyWhereTheTableSaysSo) {
    EXPECT_EQ(enumText(DnsMode::fakeIp), "DnsMode.fakeIp");
    EXPECT_EQ(enumWire(DnsMode::fakeIp), "fake-ip");
    EXPECT_EQ(enumWire(DnsMode::redirHost), "redir-host");
    // The value name is not accepted in place of the wire name: "fake-ip" is found, "fakeIp" is
    // not.
    EXPECT_EQ(enumFromWire<DnsMode>("fakeIp"), std::nullopt);
    EXPECT_EQ(enumWire(ExternalControllerStatus::close), "");
    EXPECT_EQ(enumFromWire<ExternalControllerStatus>(""), ExternalControllerStatus::close);
    EXPECT_EQ(enumFromWire<ExternalControllerStatus>("close"), std::nullopt);
    EXPECT_EQ(enumWireNumber(ResultType::success), 0);
    EXPECT_EQ(enumWireNumber(ResultType::error), -1);
    EXPECT_EQ(enumFromWire<ResultType>("-1"), std::nullopt);
    EXPECT_EQ(enumFromWire<Mode>("Rule"), std::nullopt);  // exact, case included
    // delete is a C++ keyword, so the enumerator carries an underscore that its table name leaves
    // out.
    EXPECT_EQ(enumName(ChipType::delete_), "delete");
    // Checked at compile time: an enumeration without values is allowed and reports a count of 0.
    static_assert(enumCount<CacheTag>() == 0);
}

TEST(EnumTest, RunTimeEnumerationsHaveTheirValues) {
    // Puts a blank after every name, the last included, which is why each expected string below
    // ends in a blank.
    auto names = [](auto values) {
        std::string out;
        for (auto v : values)
            out += std::string(enumName(v)) + " ";
        return out;
    };
    EXPECT_EQ(names(enumValues<PageLabel>()), "cabinet dashboard tools ");
    EXPECT_EQ(names(enumValues<TrafficUnit>()), "B KB MB GB TB ");
    EXPECT_EQ(names(enumValues<NavigationItemMode>()), "desktop mobile more ");
    EXPECT_EQ(names(enumValues<AuthorizeCode>()), "none success error ");
    EXPECT_EQ(names(enumValues<FunctionTag>()),
              "updateClashConfig updateGroups addCheckIpNum applyProfile savePreferences "
              "changeProxy checkIp handleWill updateDelay autoLaunch renderPause ");
    EXPECT_EQ(names(enumValues<AppUpdateStatus>()),
              "idle checking upToDate available downloading verifying readyToInstall "
              "checkFailed error ");
}

TEST(EnumTest, GroupTypeNamesAndComputedSelection) {
    EXPECT_EQ(GroupTypeExtension::valueList(),
              (std::vector<std::string>{"Selector", "URLTest", "Fallback", "LoadBalance", "Relay",
                                        "Smart"}));
    // Only URLTest, Fallback and Smart count as computed. LoadBalance and Relay do not, although
    // they are not plain selectors either.
    const std::vector<std::pair<GroupType, bool>> computed = {
        {GroupType::Selector, false},    {GroupType::URLTest, true}, {GroupType::Fallback, true},
        {GroupType::LoadBalance, false}, {GroupType::Relay, false},  {GroupType::Smart, true},
    };
    for (auto [type, expected] : computed) {
        SCOPED_TRACE(enumText(type));
        EXPECT_EQ(isComputedSelected(type), expected);
    }
}

TEST(EnumTest, ProfileTypeParsesOnlyTheConfigurationNames) {
    // The spellings here differ from the wire names of the same type: "url-test" is URLTest in the
    // wire list. Each one is checked in both directions.
    const std::vector<std::pair<std::string, GroupType>> known = {
        {"select", GroupType::Selector},   {"url-test", GroupType::URLTest},
        {"fallback", GroupType::Fallback}, {"load-balance", GroupType::LoadBalance},
        {"relay", GroupType::Relay},       {"smart", GroupType::Smart},
    };
    for (const auto& [text, type] : known) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseProfileType(text), type);
        EXPECT_EQ(profileTypeName(type), text);
    }
    // Matching is exact: a wire name, another case or a trailing blank is refused, unlike in the
    // layout parser below, which tolerates case and outer blanks.
    for (std::string text : {"Selector", "URL-TEST", "", "select "}) {
        SCOPED_TRACE(text);
        try {
            parseProfileType(text);
            // Reached only when the parser did not throw. The failure is recorded without
            // throwing, so the catch below does not swallow it.
            ADD_FAILURE() << "accepted";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.kind(), ModelErrorKind::unimplemented);
            EXPECT_STREQ(e.what(), "");
        }
    }
}

TEST(EnumTest, LayoutTextParsesToleratingCaseBlanksAndUnknownNames) {
    using W = DashboardWidget;
    // The text is split at commas, outer blanks are trimmed and case is ignored. In the long row "
    // NetworkSpeed " and " MEMORYINFO" match, "nosuchtile" and the empty piece are dropped, and
    // the second networkSpeed is kept, so three widgets come out. A blank inside a name is not
    // removed, so "memory info" matches nothing.
    const std::vector<std::pair<std::string, std::vector<W>>> rows = {
        {"", {}},
        {",", {}},
        {" NetworkSpeed , MEMORYINFO,nosuchtile,,networkSpeed",
         {W::networkSpeed, W::memoryInfo, W::networkSpeed}},
        {"metainfo", {W::metainfo}},
        {"\tserviceinfo\n", {W::serviceInfo}},
        {"memory info", {}},
    };
    for (const auto& [text, expected] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(DashboardWidgetParser::parseLayout(text), expected);
    }
}

TEST(EnumTest, EveryDashboardTileHasItsOwnDataObject) {
    // Compares addresses, not contents: two widgets handing out the same tile object would fail
    // even if its data looked right.
    std::set<const DashboardTile*> seen;
    for (auto widget : enumValues<DashboardWidget>()) {
        SCOPED_TRACE(enumText(widget));
        const DashboardTile& tile = dashboardWidgetTile(widget);
        EXPECT_EQ(tile.widget, widget);
        EXPECT_GT(tile.crossAxisCellCount, 0);
        EXPECT_TRUE(seen.insert(&tile).second);
        // Asking again must give the same object, so callers may compare tiles by address.
        EXPECT_EQ(&dashboardWidgetTile(widget), &tile);
    }
    EXPECT_TRUE(dashboardWidgetOnLinux(DashboardWidget::metainfo));
    EXPECT_TRUE(dashboardWidgetOnLinux(DashboardWidget::tunButton));
    EXPECT_FALSE(dashboardWidgetOnLinux(DashboardWidget::vpnButton));
}

}  // namespace
}  // namespace vostrel
