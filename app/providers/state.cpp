/*
 * Derives combined values from the settings and runtime providers. Simple slices feed larger ones:
 * the current profile yields the selection map, which feeds the proxy name and card lookups and,
 * through the card, the delay lookup. Many builders narrow what they watch with select, so a
 * change to an unrelated field does not rebuild them. The builders store nothing themselves;
 * configStateProvider gathers the settings whose changes lead to a save. The last functions check
 * the account address carried in a profile's headers.
 */
#include "app/providers/state.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "app/common/string_ext.h"
#include "app/common/subscription_resilience.h"
#include "app/common/utils.h"
#include "app/theme/theme.h"

namespace vostrel::providers {

namespace {

// Null covers both cases, no profile and no such header. The result points into the given
// profile's headers, so it must not be used after that profile is gone.
const std::string* header(const std::optional<Profile>& profile, const std::string& name) {
    return profile ? profile->providerHeaders.find(name) : nullptr;
}

bool hasMode(const NavigationItem& item, NavigationItemMode mode) {
    return std::find(item.modes.begin(), item.modes.end(), mode) != item.modes.end();
}

// Profiles are compared by value only up to the one found, so a change elsewhere in the list
// does not recompute the current profile.
std::optional<Profile> watchCurrentProfile(Ref& ref) {
    const std::optional<std::string> id = ref.watch(currentProfileIdProvider);
    // The selector copies the id because it is run again on later list changes, after this
    // function has returned.
    return ref.watch(profilesProvider.select(
        [id](const List<Profile>& profiles) { return ProfilesExt::getProfile(profiles, id); }));
}

}  // namespace

// The list has no default here: reading it, or a provider built on it, fails until the container
// overrides this provider.
const reactive::Provider<List<NavigationItem>> navigationCatalogueProvider{
    "navigationCatalogueProvider", [](Ref&) -> List<NavigationItem> {
        throw std::logic_error(
            "navigationCatalogueProvider is not overridden: the home screens provide it");
    }};

const reactive::Provider<std::optional<Profile>> currentProfileProvider{"currentProfileProvider",
                                                                        watchCurrentProfile};

const reactive::Provider<Map<std::string, std::string>> selectedMapProvider{
    "selectedMapProvider", [](Ref& ref) {
        // Without a profile the map is empty, so lookups further on find no saved selection and
        // need no case of their own.
        return ref.watch(currentProfileProvider.select([](const std::optional<Profile>& profile) {
            return profile ? profile->selectedMap : Map<std::string, std::string>{};
        }));
    }};

const reactive::Provider<bool> hasServerInfoDataProvider{
    "hasServerInfoDataProvider", [](Ref& ref) {
        const std::string* value = header(ref.watch(currentProfileProvider), "pumvale-serverinfo");
        // A header that is present but empty counts as missing; the service name below is treated
        // the same way.
        return value != nullptr && !value->empty();
    }};

const reactive::Provider<bool> hasServiceInfoDataProvider{
    "hasServiceInfoDataProvider", [](Ref& ref) {
        const std::string* value = header(ref.watch(currentProfileProvider), "pumvale-servicename");
        return value != nullptr && !value->empty();
    }};

const reactive::Provider<std::optional<std::string>> backgroundUrlProvider{
    "backgroundUrlProvider", [](Ref& ref) -> std::optional<std::string> {
        const std::string* value = header(ref.watch(currentProfileProvider), "pumvale-background");
        // Here an empty header is passed on as an empty string; only a missing one gives no value.
        return value ? std::optional<std::string>(*value) : std::nullopt;
    }};

const reactive::Provider<bool> globalModeEnabledProvider{
    "globalModeEnabledProvider", [](Ref& ref) {
        const std::string* value = header(ref.watch(currentProfileProvider), "pumvale-globalmode");
        // Global mode is on unless the header says false in any letter case. A missing header, an
        // empty one or 0 leaves it on.
        return value == nullptr || asciiLower(*value) != "false";
    }};

// The preference saver listens to this value but writes the repository's own Config, so what
// matters here is that all twelve slices are watched: a slice left out could change without asking
// for a save.
const reactive::Provider<Config> configStateProvider{
    "configStateProvider", [](Ref& ref) {
        Config config;
        config.appSetting = ref.watch(appSettingProvider);
        config.profiles = ref.watch(profilesProvider);
        config.hotKeyActions = ref.watch(hotKeyActionsProvider);
        config.currentProfileId = ref.watch(currentProfileIdProvider);
        config.overrideDns = ref.watch(overrideDnsProvider);
        config.networkProps = ref.watch(networkSettingProvider);
        config.vpnProps = ref.watch(vpnSettingProvider);
        config.themeProps = ref.watch(themeSettingProvider);
        config.proxiesStyle = ref.watch(proxiesStyleSettingProvider);
        config.windowProps = ref.watch(windowSettingProvider);
        config.patchClashConfig = ref.watch(patchClashConfigProvider);
        config.scriptProps = ref.watch(scriptStateProvider);
        return config;
    }};

// The bypass list stays empty here: only the core state sent at start-up carries the user's.
const reactive::Provider<CoreState> coreStateProvider{
    "coreStateProvider", [](Ref& ref) {
        CoreState state;
        state.vpnProps = ref.watch(vpnSettingProvider);
        state.onlyStatisticsProxy = ref.watch(appSettingProvider.select(
            [](const AppSettingProps& setting) { return setting.onlyStatisticsProxy; }));
        const std::optional<Profile> profile = ref.watch(currentProfileProvider);
        if (profile) {
            // A profile without a label is named by its id; with no profile the name keeps its
            // default.
            state.currentProfileName = profile->label ? *profile->label : profile->id;
        }
        return state;
    }};

const reactive::Provider<NeedSetup> needSetupProvider{
    "needSetupProvider", [](Ref& ref) {
        NeedSetup value;
        value.a = ref.watch(currentProfileIdProvider);
        // Only the text of the current script is compared, so edits to other scripts leave the
        // value unchanged; no current script gives no value.
        value.b = ref.watch(
            scriptStateProvider.select([](const ScriptProps& props) -> std::optional<std::string> {
                std::optional<Script> script = ScriptPropsExt::currentScript(props);
                return script ? std::optional<std::string>(script->content) : std::nullopt;
            }));
        // The DNS part is watched only while the override is on. With it off, editing the DNS
        // patch does not change this value; switching it on brings the patch in.
        if (ref.watch(overrideDnsProvider)) {
            value.c = ref.watch(patchClashConfigProvider.select(
                [](const ClashConfig& patch) { return patch.dns; }));
        }
        return value;
    }};

const reactive::Provider<UpdateParams> updateParamsProvider{
    "updateParamsProvider", [](Ref& ref) {
        const RouteMode routeMode = ref.watch(networkSettingProvider.select(
            [](const NetworkProps& props) { return props.routeMode; }));
        const bool openLogs = ref.watch(appSettingProvider.select(
            [](const AppSettingProps& setting) { return setting.openLogs; }));
        // The route mode and log switch are captured by value, so a change to either rebuilds the
        // provider with a new selector. Fields of the patch not used below do not affect the
        // result.
        return ref.watch(
            patchClashConfigProvider.select([routeMode, openLogs](const ClashConfig& patch) {
                UpdateParams params;
                // The tun block is worked out from the stored one and the route mode, not copied
                // like the plain fields below.
                params.tun = TunExt::getRealTun(patch.tun, routeMode);
                params.mixedPort = patch.mixedPort;
                params.allowLan = patch.allowLan;
                params.findProcessMode = patch.findProcessMode;
                params.mode = patch.mode;
                params.ipv6 = patch.ipv6;
                params.tcpConcurrent = patch.tcpConcurrent;
                params.externalController = patch.externalController;
                params.unifiedDelay = patch.unifiedDelay;
                // With logs closed the level is error whatever is stored. With logs open, debug
                // stays debug and all other levels become info, so even a stored error level is
                // given as info.
                params.logLevel = !openLogs                           ? LogLevel::error
                                  : patch.logLevel == LogLevel::debug ? LogLevel::debug
                                                                      : LogLevel::info;
                return params;
            }));
    }};

const reactive::Provider<VM2<bool, bool>> autoSetSystemDnsStateProvider{
    "autoSetSystemDnsStateProvider", [](Ref& ref) {
        // Reduces the run time to whether one exists, so a changing count does not rebuild this.
        const bool running = ref.watch(runTimeProvider.select(
            [](const std::optional<std::int64_t>& runTime) { return runTime.has_value(); }));
        const bool realTun = ref.watch(realTunEnableProvider);
        const bool autoSetSystemDns = ref.watch(networkSettingProvider.select(
            [](const NetworkProps& props) { return props.autoSetSystemDns; }));
        // The first value needs both a known run time and real tun; the setting travels
        // separately, so a reader must combine the two.
        return VM2<bool, bool>{running && realTun, autoSetSystemDns};
    }};

const reactive::Provider<bool> tunSwitchProvider{
    "tunSwitchProvider", [](Ref& ref) {
        const bool stored = ref.watch(
            patchClashConfigProvider.select([](const ClashConfig& c) { return c.tun.enable; }));
        // A declined tun reads as off here while the stored flag keeps its value, so the user's
        // choice is not lost.
        return stored && !ref.watch(tunDeclinedProvider);
    }};

const reactive::Provider<VM2<std::int64_t, bool>> checkIpProvider{
    "checkIpProvider", [](Ref& ref) {
        const std::int64_t counter = ref.watch(checkIpNumProvider);
        // Reduced to a yes or no, so moving tiles about or resizing the view does not change the
        // result.
        const bool detection =
            ref.watch(dashboardStateProvider.select([](const DashboardState& state) {
                const auto& tiles = state.dashboardWidgets;
                return std::find(tiles.begin(), tiles.end(), DashboardWidget::networkDetection) !=
                       tiles.end();
            }));
        return VM2<std::int64_t, bool>{counter, detection};
    }};

const reactive::Provider<VM2<double, TextScale>> layoutChangeProvider{
    "layoutChangeProvider", [](Ref& ref) {
        const double width = ref.watch(viewWidthProvider);
        TextScale scale = ref.watch(
            themeSettingProvider.select([](const ThemeProps& props) { return props.textScale; }));
        return VM2<double, TextScale>{width, std::move(scale)};
    }};

const reactive::Provider<TrayState> trayStateProvider{
    "trayStateProvider", [](Ref& ref) {
        TrayState state;
        state.mode =
            ref.watch(patchClashConfigProvider.select([](const ClashConfig& c) { return c.mode; }));
        state.port = ref.watch(
            patchClashConfigProvider.select([](const ClashConfig& c) { return c.mixedPort; }));
        state.autoLaunch = ref.watch(
            appSettingProvider.select([](const AppSettingProps& s) { return s.autoLaunch; }));
        state.systemProxy = ref.watch(
            networkSettingProvider.select([](const NetworkProps& p) { return p.systemProxy; }));
        state.tunEnable = ref.watch(
            patchClashConfigProvider.select([](const ClashConfig& c) { return c.tun.enable; }));
        state.isStart = ref.watch(runTimeProvider.select(
            [](const std::optional<std::int64_t>& runTime) { return runTime.has_value(); }));
        state.locale =
            ref.watch(appSettingProvider.select([](const AppSettingProps& s) { return s.locale; }));
        state.brightness = ref.watch(appBrightnessProvider);
        state.groups = ref.watch(currentGroupsStateProvider).value;
        state.selectedMap = ref.watch(selectedMapProvider);
        state.globalModeEnabled = ref.watch(globalModeEnabledProvider);
        return state;
    }};

const reactive::Provider<ProxyState> proxyStateProvider{
    "proxyStateProvider", [](Ref& ref) {
        ProxyState state;
        state.isStart = ref.watch(runTimeProvider.select(
            [](const std::optional<std::int64_t>& runTime) { return runTime.has_value(); }));
        auto network = ref.watch(networkSettingProvider.select([](const NetworkProps& props) {
            return VM2<bool, List<std::string>>{props.systemProxy, props.bypassDomain};
        }));
        state.systemProxy = network.a;
        state.bassDomain = network.b;
        state.port = ref.watch(
            patchClashConfigProvider.select([](const ClashConfig& c) { return c.mixedPort; }));
        return state;
    }};

const reactive::Provider<DashboardState> dashboardStateProvider{
    "dashboardStateProvider", [](Ref& ref) {
        DashboardState state;
        state.dashboardWidgets = ref.watch(appSettingProvider.select(
            [](const AppSettingProps& setting) { return setting.dashboardWidgets; }));
        state.viewWidth = ref.watch(viewWidthProvider);
        return state;
    }};

const reactive::Provider<StartButtonSelectorState> startButtonSelectorStateProvider{
    "startButtonSelectorStateProvider", [](Ref& ref) {
        StartButtonSelectorState state;
        state.isInit = ref.watch(initProvider);
        state.hasProfile = ref.watch(profilesProvider.select(
            [](const List<Profile>& profiles) { return !profiles.empty(); }));
        state.hasProxiesInit = ref.watch(
            groupsProvider.select([](const List<Group>& groups) { return !groups.empty(); }));
        return state;
    }};

const reactive::Provider<NavigationItemsState> navigationsStateProvider{
    "navigationsStateProvider",
    [](Ref& ref) { return NavigationItemsState{ref.watch(navigationCatalogueProvider)}; }};

const reactive::Provider<NavigationItemsState> currentNavigationsStateProvider{
    "currentNavigationsStateProvider", [](Ref& ref) {
        const double width = ref.watch(viewWidthProvider);
        // Wider than 600 (or not a number) is the desktop layout; exactly 600 is mobile.
        const NavigationItemMode layout =
            !(width <= 600) ? NavigationItemMode::desktop : NavigationItemMode::mobile;
        const List<NavigationItem> catalogue = ref.watch(navigationsStateProvider).value;
        const bool hasProfiles = ref.watch(profilesProvider.select(
            [](const List<Profile>& profiles) { return !profiles.empty(); }));
        std::vector<NavigationItem> items;
        for (const NavigationItem& item : catalogue) {
            if (!hasMode(item, layout)) {
                continue;
            }
            // Without profiles the dashboard is the one page left, and it too must have passed the
            // layout test above.
            if (!hasProfiles && item.label != PageLabel::dashboard) {
                continue;
            }
            items.push_back(item);
        }
        return NavigationItemsState{List<NavigationItem>(std::move(items))};
    }};

const reactive::Provider<GroupsState> currentGroupsStateProvider{
    "currentGroupsStateProvider", [](Ref& ref) {
        const Mode mode =
            ref.watch(patchClashConfigProvider.select([](const ClashConfig& c) { return c.mode; }));
        const List<Group> groups = ref.watch(groupsProvider);
        // Global mode passes the list on whole, including hidden groups and GLOBAL itself; the
        // other modes go through the filter.
        if (mode == Mode::global) {
            return GroupsState{groups};
        }
        // A group without a "hidden" flag is left out as well.
        std::vector<Group> shown;
        for (const Group& group : groups) {
            if (group.hidden == std::optional<bool>(false) && group.name != "GLOBAL") {
                shown.push_back(group);
            }
        }
        return GroupsState{List<Group>(std::move(shown))};
    }};

const reactive::Provider<ProfilesSelectorState> profilesSelectorStateProvider{
    "profilesSelectorStateProvider", [](Ref& ref) {
        ProfilesSelectorState state;
        state.profiles = ref.watch(profilesProvider);
        state.currentProfileId = ref.watch(currentProfileIdProvider);
        // Selecting the column count instead of the width means that resizing within one count
        // does not rebuild the selector.
        state.columns = ref.watch(viewWidthProvider.select(
            [](const double& width) -> std::int64_t { return Utils().getProfilesColumns(width); }));
        return state;
    }};

const reactive::Provider<MoreToolsSelectorState> moreToolsSelectorStateProvider{
    "moreToolsSelectorStateProvider", [](Ref& ref) {
        const ViewMode viewMode = ref.watch(viewModeProvider);
        // The first filter sits in the selector since it depends on the catalogue alone; the
        // second depends on the view mode too and runs afterwards.
        const List<NavigationItem> more =
            ref.watch(navigationsStateProvider.select([](const NavigationItemsState& state) {
                std::vector<NavigationItem> items;
                for (const NavigationItem& item : state.value) {
                    if (hasMode(item, NavigationItemMode::more)) {
                        items.push_back(item);
                    }
                }
                return List<NavigationItem>(std::move(items));
            }));
        std::vector<NavigationItem> items;
        for (const NavigationItem& item : more) {
            // An item with both more and desktop modes is listed here in the mobile view only. In
            // other views it is left out, while an item without desktop mode is listed in all
            // views.
            if (!hasMode(item, NavigationItemMode::desktop) || viewMode == ViewMode::mobile) {
                items.push_back(item);
            }
        }
        return MoreToolsSelectorState{List<NavigationItem>(std::move(items))};
    }};

const reactive::Provider<HomeState> homeStateProvider{
    "homeStateProvider", [](Ref& ref) {
        HomeState state;
        state.pageLabel = ref.watch(currentPageLabelProvider);
        state.navigationItems = ref.watch(currentNavigationsStateProvider).value;
        state.viewMode = ref.watch(viewModeProvider);
        state.locale =
            ref.watch(appSettingProvider.select([](const AppSettingProps& s) { return s.locale; }));
        return state;
    }};

// ---------------------------------------------------------------------------------------------
// Families.

const reactive::ProviderFamily<std::optional<std::string>, std::string> getProxyNameProvider{
    "getProxyNameProvider", [](Ref& ref, const std::string& groupName) {
        return ref.watch(
            selectedMapProvider.select([groupName](const Map<std::string, std::string>& selected) {
                const std::string* name = selected.find(groupName);
                return name ? std::optional<std::string>(*name) : std::nullopt;
            }));
    }};

const reactive::ProviderFamily<std::optional<std::string>, std::string>
    getSelectedProxyNameProvider{
        "getSelectedProxyNameProvider",
        [](Ref& ref, const std::string& groupName) -> std::optional<std::string> {
            const std::optional<std::string> saved = ref.watch(getProxyNameProvider(groupName));
            const std::optional<Group> group =
                ref.watch(groupsProvider.select([groupName](const List<Group>& groups) {
                    return GroupsExt::getGroup(groups, groupName);
                }));
            // An unknown group gives no value; a known group without a saved choice is resolved
            // with an empty name, leaving the choice to the resolver.
            if (!group) {
                return std::nullopt;
            }
            const GlobalState& state = *ref.watch(globalStateProvider);
            return GroupExt::getCurrentSelectedName(*group, saved.value_or(""), state.groupTexts());
        }};

const reactive::ProviderFamily<std::string, std::optional<std::string>> getRealTestUrlProvider{
    "getRealTestUrlProvider", [](Ref& ref, const std::optional<std::string>& testUrl) {
        // A given non-empty address wins, and the setting is then not watched, so changing it does
        // not rebuild this entry.
        if (testUrl && !testUrl->empty()) {
            return *testUrl;
        }
        return ref.watch(appSettingProvider.select(
            [](const AppSettingProps& setting) { return setting.testUrl; }));
    }};

// Follows selections from a name down to the proxy finally in use, noting the test address of the
// last group passed. If A with u1 selects B and B with u2 selects node N, the state goes from A to
// B with u1 to N with u2; N is no group, so the walk ends there. A name that is no group comes
// back unchanged with no address.
ProxyCardState proxyCardState(const std::string& name, const List<Group>& groups,
                              const Map<std::string, std::string>& selectedMap) {
    ProxyCardState state{name, std::nullopt};
    // Names of the groups passed: a selection that leads back to one of them ends the walk there.
    std::unordered_set<std::string> passed;
    while (!state.proxyName.empty()) {
        std::optional<Group> group = GroupsExt::getGroup(groups, state.proxyName);
        // Inserting doubles as the loop test. With A selecting B and B selecting A, the second
        // visit to A fails to insert and the walk ends with A and the address of B.
        if (!group || !passed.insert(group->name).second) {
            break;
        }
        const std::string* saved = selectedMap.find(group->name);
        std::string selected = GroupExt::resolveSelectedName(*group, saved ? *saved : "");
        // A group that resolves to nothing is itself the result, still with the address of the
        // group before it.
        if (selected.empty()) {
            break;
        }
        // The address is replaced even when this group has none, so an outer group's address is
        // not inherited; the delay lookup then falls back.
        state = ProxyCardState{std::move(selected), group->testUrl};
    }
    return state;
}

const reactive::ProviderFamily<ProxyCardState, std::string> getProxyCardStateProvider{
    "getProxyCardStateProvider", [](Ref& ref, const std::string& name) {
        const List<Group> groups = ref.watch(groupsProvider);
        const Map<std::string, std::string> selected = ref.watch(selectedMapProvider);
        return proxyCardState(name, groups, selected);
    }};

const reactive::ProviderFamily<std::optional<std::int64_t>, std::string, std::optional<std::string>>
    getDelayProvider{
        "getDelayProvider",
        [](Ref& ref, const std::string& proxyName, const std::optional<std::string>& testUrl) {
            const std::string fallbackUrl = ref.watch(getRealTestUrlProvider(testUrl));
            const ProxyCardState card = ref.watch(getProxyCardStateProvider(proxyName));
            // The order is the address of the last group passed, then the requested one, then the
            // application's setting. The delay is looked up under this address and the resolved
            // proxy, so asking for a group gives the delay of the proxy it leads to.
            const std::string url =
                card.testUrl && !card.testUrl->empty() ? *card.testUrl : fallbackUrl;
            return ref.watch(delayDataSourceProvider.select(
                [url,
                 proxy = card.proxyName](const DelayMap& delays) -> std::optional<std::int64_t> {
                    // Delays are kept per address, then per proxy. An unknown address, an unknown
                    // proxy and a stored empty delay look the same to the caller: no value.
                    const auto* proxies = delays.find(url);
                    if (proxies == nullptr) {
                        return std::nullopt;
                    }
                    const std::optional<std::int64_t>* delay = proxies->find(proxy);
                    return delay ? *delay : std::nullopt;
                }));
        }};

const reactive::ProviderFamily<bool, PageLabel> isCurrentPageProvider{
    "isCurrentPageProvider",
    [](Ref& ref, const PageLabel& label) { return ref.watch(currentPageLabelProvider) == label; }};

const reactive::ProviderFamily<theme::ColorScheme, theme::Brightness, std::optional<theme::Color>,
                               bool>
    genColorSchemeProvider{
        "genColorSchemeProvider",
        [](Ref& ref, const theme::Brightness& brightness, const std::optional<theme::Color>& color,
           const bool& ignoreConfig) {
            const auto [primaryColor, variant] =
                ref.watch(themeSettingProvider.select([](const ThemeProps& props) {
                    return std::pair(props.primaryColor, props.schemeVariant);
                }));
            // An explicit colour or a usable saved one decides, and the desktop colours are not
            // read. With ignoreConfig set and no explicit colour, a saved primary colour is passed
            // over and the code below runs.
            if (color || (!ignoreConfig && primaryColor)) {
                return theme::genColorScheme(brightness, color, ignoreConfig, primaryColor, variant,
                                             theme::kFallbackAccentColor);
            }
            // The desktop's dynamic palette (tone 40 light, 80 dark), else its accent colour.
            const GlobalState& state = *ref.watch(globalStateProvider);
            const theme::Color seed =
                state.corePalette()
                    ? state.corePalette()->tone(brightness == theme::Brightness::dark ? 80 : 40)
                    : state.accentColor();
            // No chosen colour is passed and the saved one is ignored, which leaves the desktop
            // seed, given in the fallback place.
            return theme::genColorScheme(brightness, std::nullopt, true, std::nullopt, variant,
                                         seed);
        }};

// ---------------------------------------------------------------------------------------------
// Account and cabinet addresses.

bool _isLocalHttpCabinetHost(const std::string& host) {
    // The whole host is compared, so a longer name that merely starts with localhost does not
    // match. The IPv6 loopback is accepted with and without brackets, whichever way the caller has
    // it.
    const std::string lower = asciiLower(host);
    return lower == "localhost" || lower == "127.0.0.1" || lower == "::1" || lower == "[::1]";
}

// Gives the address as trimmed text if it may be used, else no value: a missing header, blank
// text, a failed parse and a refused scheme all end the same way, so the caller cannot tell them
// apart.
std::optional<std::string> profileCabinetUri(const std::optional<Profile>& profile) {
    const std::string* value = header(profile, "pumvale-cabinet");
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::string text(trimAscii(*value));
    if (text.empty()) {
        return std::nullopt;
    }
    std::optional<UriReference> uri = UriReference::parse(text);
    // A relative reference such as /account has neither scheme nor host and is refused here.
    if (!uri || uri->scheme.empty() || uri->host.empty()) {
        return std::nullopt;
    }
    // Plain http is allowed for loopback hosts alone, since that traffic stays on the machine;
    // other hosts need https, and further schemes are refused.
    if (uri->scheme == "https" || (uri->scheme == "http" && _isLocalHttpCabinetHost(uri->host))) {
        return text;
    }
    return std::nullopt;
}

}  // namespace vostrel::providers
