#pragma once
// Every enumeration of the data model with its one name table (platform/common/enum_table.h):
// values in their fixed order, value names for text forms, and the wire names used in the
// configuration and with the core where they differ from the value names. The model tests walk
// every value to its names and back.
//
// Stored or sent enumerations keep their order (it is the order the strict readers list the wire
// names in); the run-time-only ones at the end are never stored, sent or compared by position.
//
// Constant data and pure functions: safe from any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/enum_table.h"

namespace vostrel {

// Mode of the core's configuration ("mode").
enum class Mode { rule, global, direct };
template <>
struct EnumTraits<Mode> {
    static constexpr std::string_view name = "Mode";
    static constexpr std::array entries{
        EnumEntry{Mode::rule, "rule"},
        EnumEntry{Mode::global, "global"},
        EnumEntry{Mode::direct, "direct"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(Mode);

// Core log levels; `app` marks the client's own log lines.
enum class LogLevel { debug, info, warning, error, silent, app };
template <>
struct EnumTraits<LogLevel> {
    static constexpr std::string_view name = "LogLevel";
    static constexpr std::array entries{
        EnumEntry{LogLevel::debug, "debug"},     EnumEntry{LogLevel::info, "info"},
        EnumEntry{LogLevel::warning, "warning"}, EnumEntry{LogLevel::error, "error"},
        EnumEntry{LogLevel::silent, "silent"},   EnumEntry{LogLevel::app, "app"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(LogLevel);

// Proxy-group types as the core reports them, with the configuration's profile-type names.
enum class GroupType { Selector, URLTest, Fallback, LoadBalance, Relay, Smart };
template <>
struct EnumTraits<GroupType> {
    static constexpr std::string_view name = "GroupType";
    static constexpr std::array entries{
        EnumEntry{GroupType::Selector, "Selector", "Selector", "select"},
        EnumEntry{GroupType::URLTest, "URLTest", "URLTest", "url-test"},
        EnumEntry{GroupType::Fallback, "Fallback", "Fallback", "fallback"},
        EnumEntry{GroupType::LoadBalance, "LoadBalance", "LoadBalance", "load-balance"},
        EnumEntry{GroupType::Relay, "Relay", "Relay", "relay"},
        EnumEntry{GroupType::Smart, "Smart", "Smart", "smart"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(GroupType);

// Network stack of the TUN device.
enum class TunStack { gvisor, system, mixed };
template <>
struct EnumTraits<TunStack> {
    static constexpr std::string_view name = "TunStack";
    static constexpr std::array entries{
        EnumEntry{TunStack::gvisor, "gvisor"},
        EnumEntry{TunStack::system, "system"},
        EnumEntry{TunStack::mixed, "mixed"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(TunStack);

// When the core looks up the process behind a connection.
enum class FindProcessMode { always, off, strict };
template <>
struct EnumTraits<FindProcessMode> {
    static constexpr std::string_view name = "FindProcessMode";
    static constexpr std::array entries{
        EnumEntry{FindProcessMode::always, "always"},
        EnumEntry{FindProcessMode::off, "off"},
        EnumEntry{FindProcessMode::strict, "strict"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(FindProcessMode);

// DNS "enhanced-mode".
enum class DnsMode { normal, fakeIp, redirHost, hosts };
template <>
struct EnumTraits<DnsMode> {
    static constexpr std::string_view name = "DnsMode";
    static constexpr std::array entries{
        EnumEntry{DnsMode::normal, "normal"},
        EnumEntry{DnsMode::fakeIp, "fakeIp", "fake-ip"},
        EnumEntry{DnsMode::redirHost, "redirHost", "redir-host"},
        EnumEntry{DnsMode::hosts, "hosts"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(DnsMode);

// Geodata loader of the core.
enum class GeodataLoader { standard, memconservative };
template <>
struct EnumTraits<GeodataLoader> {
    static constexpr std::string_view name = "GeodataLoader";
    static constexpr std::array entries{
        EnumEntry{GeodataLoader::standard, "standard"},
        EnumEntry{GeodataLoader::memconservative, "memconservative"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(GeodataLoader);

// The core's control interface: the empty text switches it off, the loopback address on.
enum class ExternalControllerStatus { close, open };
template <>
struct EnumTraits<ExternalControllerStatus> {
    static constexpr std::string_view name = "ExternalControllerStatus";
    static constexpr std::array entries{
        EnumEntry{ExternalControllerStatus::close, "close", ""},
        EnumEntry{ExternalControllerStatus::open, "open", "127.0.0.1:9090"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(ExternalControllerStatus);

// Route mode handed to the TUN preparation.
enum class RouteMode { bypassPrivate, config };
template <>
struct EnumTraits<RouteMode> {
    static constexpr std::string_view name = "RouteMode";
    static constexpr std::array entries{
        EnumEntry{RouteMode::bypassPrivate, "bypassPrivate"},
        EnumEntry{RouteMode::config, "config"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(RouteMode);

// Work mode of a profile.
enum class WorkMode { standard, smart, country };
template <>
struct EnumTraits<WorkMode> {
    static constexpr std::string_view name = "WorkMode";
    static constexpr std::array entries{
        EnumEntry{WorkMode::standard, "standard"},
        EnumEntry{WorkMode::smart, "smart"},
        EnumEntry{WorkMode::country, "country"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(WorkMode);

// Presentation of the proxy groups.
enum class ProxiesType { tab, list };
template <>
struct EnumTraits<ProxiesType> {
    static constexpr std::string_view name = "ProxiesType";
    static constexpr std::array entries{
        EnumEntry{ProxiesType::tab, "tab"},
        EnumEntry{ProxiesType::list, "list"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(ProxiesType);

// Order of the proxies within a group.
enum class ProxiesSortType { none, delay, name };
template <>
struct EnumTraits<ProxiesSortType> {
    static constexpr std::string_view name = "ProxiesSortType";
    static constexpr std::array entries{
        EnumEntry{ProxiesSortType::none, "none"},
        EnumEntry{ProxiesSortType::delay, "delay"},
        EnumEntry{ProxiesSortType::name, "name"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(ProxiesSortType);

// Spacing of the proxy list.
enum class ProxiesLayout { loose, standard, tight };
template <>
struct EnumTraits<ProxiesLayout> {
    static constexpr std::string_view name = "ProxiesLayout";
    static constexpr std::array entries{
        EnumEntry{ProxiesLayout::loose, "loose"},
        EnumEntry{ProxiesLayout::standard, "standard"},
        EnumEntry{ProxiesLayout::tight, "tight"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(ProxiesLayout);

// Whether group icons are shown.
enum class ProxiesIconStyle { icon, none };
template <>
struct EnumTraits<ProxiesIconStyle> {
    static constexpr std::string_view name = "ProxiesIconStyle";
    static constexpr std::array entries{
        EnumEntry{ProxiesIconStyle::icon, "icon"},
        EnumEntry{ProxiesIconStyle::none, "none"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(ProxiesIconStyle);

// Size of a proxy's card.
enum class ProxyCardType { expand, shrink, min, oneline };
template <>
struct EnumTraits<ProxyCardType> {
    static constexpr std::string_view name = "ProxyCardType";
    static constexpr std::array entries{
        EnumEntry{ProxyCardType::expand, "expand"},
        EnumEntry{ProxyCardType::shrink, "shrink"},
        EnumEntry{ProxyCardType::min, "min"},
        EnumEntry{ProxyCardType::oneline, "oneline"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(ProxyCardType);

// Which per-application list applies.
enum class AccessControlMode { acceptSelected, rejectSelected };
template <>
struct EnumTraits<AccessControlMode> {
    static constexpr std::string_view name = "AccessControlMode";
    static constexpr std::array entries{
        EnumEntry{AccessControlMode::acceptSelected, "acceptSelected"},
        EnumEntry{AccessControlMode::rejectSelected, "rejectSelected"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(AccessControlMode);

// Sort order of the application list.
enum class AccessSortType { none, name, time };
template <>
struct EnumTraits<AccessSortType> {
    static constexpr std::string_view name = "AccessSortType";
    static constexpr std::array entries{
        EnumEntry{AccessSortType::none, "none"},
        EnumEntry{AccessSortType::name, "name"},
        EnumEntry{AccessSortType::time, "time"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(AccessSortType);

// What a keyboard shortcut does.
enum class HotAction { start, view, mode, proxy, tun };
template <>
struct EnumTraits<HotAction> {
    static constexpr std::string_view name = "HotAction";
    static constexpr std::array entries{
        EnumEntry{HotAction::start, "start"}, EnumEntry{HotAction::view, "view"},
        EnumEntry{HotAction::mode, "mode"},   EnumEntry{HotAction::proxy, "proxy"},
        EnumEntry{HotAction::tun, "tun"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(HotAction);

// Modifier keys of a shortcut.
enum class KeyboardModifier { alt, capsLock, control, fn, meta, shift };
template <>
struct EnumTraits<KeyboardModifier> {
    static constexpr std::string_view name = "KeyboardModifier";
    static constexpr std::array entries{
        EnumEntry{KeyboardModifier::alt, "alt"},
        EnumEntry{KeyboardModifier::capsLock, "capsLock"},
        EnumEntry{KeyboardModifier::control, "control"},
        EnumEntry{KeyboardModifier::fn, "fn"},
        EnumEntry{KeyboardModifier::meta, "meta"},
        EnumEntry{KeyboardModifier::shift, "shift"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(KeyboardModifier);

// Kind of a profile's rule override.
enum class OverrideRuleType { override, added };
template <>
struct EnumTraits<OverrideRuleType> {
    static constexpr std::string_view name = "OverrideRuleType";
    static constexpr std::array entries{
        EnumEntry{OverrideRuleType::override, "override"},
        EnumEntry{OverrideRuleType::added, "added"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(OverrideRuleType);

// Dashboard tiles (see dashboardWidgetTile for each value's data).
enum class DashboardWidget {
    networkSpeed,
    trafficUsage,
    metainfo,
    networkDetection,
    tunButton,
    vpnButton,
    systemProxyButton,
    intranetIp,
    memoryInfo,
    changeServerButton,
    serviceInfo
};
template <>
struct EnumTraits<DashboardWidget> {
    static constexpr std::string_view name = "DashboardWidget";
    static constexpr std::array entries{
        EnumEntry{DashboardWidget::networkSpeed, "networkSpeed"},
        EnumEntry{DashboardWidget::trafficUsage, "trafficUsage"},
        EnumEntry{DashboardWidget::metainfo, "metainfo"},
        EnumEntry{DashboardWidget::networkDetection, "networkDetection"},
        EnumEntry{DashboardWidget::tunButton, "tunButton"},
        EnumEntry{DashboardWidget::vpnButton, "vpnButton"},
        EnumEntry{DashboardWidget::systemProxyButton, "systemProxyButton"},
        EnumEntry{DashboardWidget::intranetIp, "intranetIp"},
        EnumEntry{DashboardWidget::memoryInfo, "memoryInfo"},
        EnumEntry{DashboardWidget::changeServerButton, "changeServerButton"},
        EnumEntry{DashboardWidget::serviceInfo, "serviceInfo"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(DashboardWidget);

// Outcome of a core reply or an operation; the only enumeration with numeric wire values.
enum class ResultType { success, error };
template <>
struct EnumTraits<ResultType> {
    static constexpr std::string_view name = "ResultType";
    static constexpr std::array entries{
        EnumEntry{ResultType::success, "success", 0},
        EnumEntry{ResultType::error, "error", -1},
    };
};
VOSTREL_CHECK_ENUM_TABLE(ResultType);

// Kinds of the core's pushed events.
enum class AppMessageType { log, delay, request, loaded, tun };
template <>
struct EnumTraits<AppMessageType> {
    static constexpr std::string_view name = "AppMessageType";
    static constexpr std::array entries{
        EnumEntry{AppMessageType::log, "log"},         EnumEntry{AppMessageType::delay, "delay"},
        EnumEntry{AppMessageType::request, "request"}, EnumEntry{AppMessageType::loaded, "loaded"},
        EnumEntry{AppMessageType::tun, "tun"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(AppMessageType);

// Request kinds of the core protocol; values without a caller keep their wire names and positions.
enum class ActionMethod {
    message,
    initClash,
    getIsInit,
    forceGc,
    shutdown,
    validateConfig,
    updateConfig,
    getConfig,
    getProxies,
    changeProxy,
    getTraffic,
    getTotalTraffic,
    resetTraffic,
    asyncTestDelay,
    getConnections,
    closeConnections,
    resetConnections,
    closeConnection,
    getExternalProviders,
    getExternalProvider,
    updateGeoData,
    updateExternalProvider,
    sideLoadExternalProvider,
    startLog,
    stopLog,
    startListener,
    stopListener,
    getCountryCode,
    getMemory,
    crash,
    setupConfig,
    setState,
    startTun,
    stopTun,
    getRunTime,
    updateDns,
    getAndroidVpnOptions,
    getCurrentProfileName
};
template <>
struct EnumTraits<ActionMethod> {
    static constexpr std::string_view name = "ActionMethod";
    static constexpr std::array entries{
        EnumEntry{ActionMethod::message, "message"},
        EnumEntry{ActionMethod::initClash, "initClash"},
        EnumEntry{ActionMethod::getIsInit, "getIsInit"},
        EnumEntry{ActionMethod::forceGc, "forceGc"},
        EnumEntry{ActionMethod::shutdown, "shutdown"},
        EnumEntry{ActionMethod::validateConfig, "validateConfig"},
        EnumEntry{ActionMethod::updateConfig, "updateConfig"},
        EnumEntry{ActionMethod::getConfig, "getConfig"},
        EnumEntry{ActionMethod::getProxies, "getProxies"},
        EnumEntry{ActionMethod::changeProxy, "changeProxy"},
        EnumEntry{ActionMethod::getTraffic, "getTraffic"},
        EnumEntry{ActionMethod::getTotalTraffic, "getTotalTraffic"},
        EnumEntry{ActionMethod::resetTraffic, "resetTraffic"},
        EnumEntry{ActionMethod::asyncTestDelay, "asyncTestDelay"},
        EnumEntry{ActionMethod::getConnections, "getConnections"},
        EnumEntry{ActionMethod::closeConnections, "closeConnections"},
        EnumEntry{ActionMethod::resetConnections, "resetConnections"},
        EnumEntry{ActionMethod::closeConnection, "closeConnection"},
        EnumEntry{ActionMethod::getExternalProviders, "getExternalProviders"},
        EnumEntry{ActionMethod::getExternalProvider, "getExternalProvider"},
        EnumEntry{ActionMethod::updateGeoData, "updateGeoData"},
        EnumEntry{ActionMethod::updateExternalProvider, "updateExternalProvider"},
        EnumEntry{ActionMethod::sideLoadExternalProvider, "sideLoadExternalProvider"},
        EnumEntry{ActionMethod::startLog, "startLog"},
        EnumEntry{ActionMethod::stopLog, "stopLog"},
        EnumEntry{ActionMethod::startListener, "startListener"},
        EnumEntry{ActionMethod::stopListener, "stopListener"},
        EnumEntry{ActionMethod::getCountryCode, "getCountryCode"},
        EnumEntry{ActionMethod::getMemory, "getMemory"},
        EnumEntry{ActionMethod::crash, "crash"},
        EnumEntry{ActionMethod::setupConfig, "setupConfig"},
        EnumEntry{ActionMethod::setState, "setState"},
        EnumEntry{ActionMethod::startTun, "startTun"},
        EnumEntry{ActionMethod::stopTun, "stopTun"},
        EnumEntry{ActionMethod::getRunTime, "getRunTime"},
        EnumEntry{ActionMethod::updateDns, "updateDns"},
        EnumEntry{ActionMethod::getAndroidVpnOptions, "getAndroidVpnOptions"},
        EnumEntry{ActionMethod::getCurrentProfileName, "getCurrentProfileName"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(ActionMethod);

// Used only while the client runs.

// Platforms on which a dashboard tile is offered.
enum class SupportPlatform { Linux };
template <>
struct EnumTraits<SupportPlatform> {
    static constexpr std::string_view name = "SupportPlatform";
    static constexpr std::array entries{
        EnumEntry{SupportPlatform::Linux, "Linux"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(SupportPlatform);

// Layout class of the window; the client always runs in `mobile`.
enum class ViewMode { mobile };
template <>
struct EnumTraits<ViewMode> {
    static constexpr std::string_view name = "ViewMode";
    static constexpr std::array entries{
        EnumEntry{ViewMode::mobile, "mobile"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(ViewMode);

// Layouts in which a navigation entry is shown.
enum class NavigationItemMode { desktop, mobile, more };
template <>
struct EnumTraits<NavigationItemMode> {
    static constexpr std::string_view name = "NavigationItemMode";
    static constexpr std::array entries{
        EnumEntry{NavigationItemMode::desktop, "desktop"},
        EnumEntry{NavigationItemMode::mobile, "mobile"},
        EnumEntry{NavigationItemMode::more, "more"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(NavigationItemMode);

// Pages of the home screen.
enum class PageLabel { cabinet, dashboard, tools };
template <>
struct EnumTraits<PageLabel> {
    static constexpr std::string_view name = "PageLabel";
    static constexpr std::array entries{
        EnumEntry{PageLabel::cabinet, "cabinet"},
        EnumEntry{PageLabel::dashboard, "dashboard"},
        EnumEntry{PageLabel::tools, "tools"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(PageLabel);

// Display unit of a byte count; the name is the unit text.
enum class TrafficUnit { B, KB, MB, GB, TB };
template <>
struct EnumTraits<TrafficUnit> {
    static constexpr std::string_view name = "TrafficUnit";
    static constexpr std::array entries{
        EnumEntry{TrafficUnit::B, "B"},   EnumEntry{TrafficUnit::KB, "KB"},
        EnumEntry{TrafficUnit::MB, "MB"}, EnumEntry{TrafficUnit::GB, "GB"},
        EnumEntry{TrafficUnit::TB, "TB"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(TrafficUnit);

// Look of a card.
enum class CommonCardType { plain, filled };
template <>
struct EnumTraits<CommonCardType> {
    static constexpr std::string_view name = "CommonCardType";
    static constexpr std::array entries{
        EnumEntry{CommonCardType::plain, "plain"},
        EnumEntry{CommonCardType::filled, "filled"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(CommonCardType);

// The kinds of CommonChip: one with a delete action, one pressable as a whole.
enum class ChipType { delete_, action };
template <>
struct EnumTraits<ChipType> {
    static constexpr std::string_view name = "ChipType";
    static constexpr std::array entries{
        EnumEntry{ChipType::delete_, "delete"},
        EnumEntry{ChipType::action, "action"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(ChipType);

// Outcome of granting the core executable administrator rights.
enum class AuthorizeCode { none, success, error };
template <>
struct EnumTraits<AuthorizeCode> {
    static constexpr std::string_view name = "AuthorizeCode";
    static constexpr std::array entries{
        EnumEntry{AuthorizeCode::none, "none"},
        EnumEntry{AuthorizeCode::success, "success"},
        EnumEntry{AuthorizeCode::error, "error"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(AuthorizeCode);

// Keys of debounced and throttled tasks.
enum class FunctionTag {
    updateClashConfig,
    updateGroups,
    addCheckIpNum,
    applyProfile,
    savePreferences,
    changeProxy,
    checkIp,
    handleWill,
    updateDelay,
    autoLaunch,
    renderPause
};
template <>
struct EnumTraits<FunctionTag> {
    static constexpr std::string_view name = "FunctionTag";
    static constexpr std::array entries{
        EnumEntry{FunctionTag::updateClashConfig, "updateClashConfig"},
        EnumEntry{FunctionTag::updateGroups, "updateGroups"},
        EnumEntry{FunctionTag::addCheckIpNum, "addCheckIpNum"},
        EnumEntry{FunctionTag::applyProfile, "applyProfile"},
        EnumEntry{FunctionTag::savePreferences, "savePreferences"},
        EnumEntry{FunctionTag::changeProxy, "changeProxy"},
        EnumEntry{FunctionTag::checkIp, "checkIp"},
        EnumEntry{FunctionTag::handleWill, "handleWill"},
        EnumEntry{FunctionTag::updateDelay, "updateDelay"},
        EnumEntry{FunctionTag::autoLaunch, "autoLaunch"},
        EnumEntry{FunctionTag::renderPause, "renderPause"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(FunctionTag);

// State of the app-update check.
enum class AppUpdateStatus {
    idle,
    checking,
    upToDate,
    available,
    downloading,
    verifying,
    readyToInstall,
    checkFailed,
    error
};
template <>
struct EnumTraits<AppUpdateStatus> {
    static constexpr std::string_view name = "AppUpdateStatus";
    static constexpr std::array entries{
        EnumEntry{AppUpdateStatus::idle, "idle"},
        EnumEntry{AppUpdateStatus::checking, "checking"},
        EnumEntry{AppUpdateStatus::upToDate, "upToDate"},
        EnumEntry{AppUpdateStatus::available, "available"},
        EnumEntry{AppUpdateStatus::downloading, "downloading"},
        EnumEntry{AppUpdateStatus::verifying, "verifying"},
        EnumEntry{AppUpdateStatus::readyToInstall, "readyToInstall"},
        EnumEntry{AppUpdateStatus::checkFailed, "checkFailed"},
        EnumEntry{AppUpdateStatus::error, "error"},
    };
};
VOSTREL_CHECK_ENUM_TABLE(AppUpdateStatus);

// Key type of the measurement caches, which stay empty: no value is used.
enum class CacheTag {};
template <>
struct EnumTraits<CacheTag> {
    static constexpr std::string_view name = "CacheTag";
    static constexpr std::array<EnumEntry<CacheTag>, 0> entries{};
};
VOSTREL_CHECK_ENUM_TABLE(CacheTag);

// Group types whose selected proxy the core computes by itself, and the type names.
struct GroupTypeExtension {
    // A new list of the six value names in table order ("Selector" … "Smart").
    static std::vector<std::string> valueList();
};

// True for URLTest, Fallback and Smart.
bool isComputedSelected(GroupType type);

// The group type of a configuration name: "select", "url-test", "fallback", "load-balance",
// "relay" or "smart", compared exactly. Any other text throws ModelError (unimplemented, no
// message).
GroupType parseProfileType(std::string_view text);

// The configuration name of a group type (the inverse of parseProfileType), used where a
// proxy-group definition is written.
std::string_view profileTypeName(GroupType type);

// The data a dashboard tile carries besides its name. The tile widget itself (a grid item of the
// UI kit) is built by the dashboard from this: it spans `crossAxisCellCount` columns and, when
// set, `mainAxisCellCount` rows. Each value has exactly one of these objects, so a tile can be
// told apart by the identity of its data as well.
struct DashboardTile {
    DashboardWidget widget;
    int crossAxisCellCount;
    std::optional<int> mainAxisCellCount;  // none: the tile's own height
    std::vector<SupportPlatform> platforms;
};

const DashboardTile& dashboardWidgetTile(DashboardWidget widget);
// Whether the desktop dashboard offers the tile (its platforms include Linux).
bool dashboardWidgetOnLinux(DashboardWidget widget);

struct DashboardWidgetParser {
    // Comma-separated tile names, trimmed and compared without letter case; unknown names and
    // empty pieces are skipped, repeats kept, in order. Never fails.
    static std::vector<DashboardWidget> parseLayout(std::string_view text);
};

}  // namespace vostrel
