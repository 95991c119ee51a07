#pragma once
// The derived providers and the provider families: read-only values computed from the settings
// (config.h) and runtime (app.h) providers. They decide what reaches the core and how (a full
// re-apply, a live update, a new core state), what the tray, the system-proxy manager and the
// lifecycle manager see, which header values of the current subscription switch features on, and
// what the screens list. Each yields an immutable value with value equality and notifies only
// when the new value differs; none writes state or does input or output. A provider that throws
// fails alone: its readers get the error, the others go on.
//
//     ref.watch(currentProfileProvider)                // a screen's binding or another provider
//     container.listen(needSetupProvider, onChange)    // a manager
//     container.read(getProxyCardStateProvider("Proxy"))
//
// Threading: UI thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models/action_params.h"
#include "app/models/config.h"
#include "app/models/selectors.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/services/account/account_bases.h"
#include "app/theme/color_ext.h"

namespace vostrel::providers {

// The home navigation catalogue (every item with its label and layouts). The home screens
// override it with their items; unset, its readers fail with a std::logic_error.
extern const reactive::Provider<List<NavigationItem>> navigationCatalogueProvider;

extern const reactive::Provider<std::optional<Profile>> currentProfileProvider;
extern const reactive::Provider<Map<std::string, std::string>> selectedMapProvider;
extern const reactive::Provider<bool> hasServerInfoDataProvider;
extern const reactive::Provider<bool> hasServiceInfoDataProvider;
extern const reactive::Provider<std::optional<std::string>> backgroundUrlProvider;
extern const reactive::Provider<bool> globalModeEnabledProvider;
extern const reactive::Provider<Config> configStateProvider;
extern const reactive::Provider<CoreState> coreStateProvider;
// (current profile id, content of the selected script, the patch's DNS while DNS override is on)
using NeedSetup = VM3<std::optional<std::string>, std::optional<std::string>, std::optional<Dns>>;
extern const reactive::Provider<NeedSetup> needSetupProvider;
extern const reactive::Provider<UpdateParams> updateParamsProvider;
extern const reactive::Provider<VM2<bool, bool>> autoSetSystemDnsStateProvider;
// What the TUN switches (the dashboard card, the network page) show: the stored TUN setting, but
// off while the administrator question was refused in this run.
extern const reactive::Provider<bool> tunSwitchProvider;
extern const reactive::Provider<VM2<std::int64_t, bool>> checkIpProvider;
extern const reactive::Provider<VM2<double, TextScale>> layoutChangeProvider;
extern const reactive::Provider<TrayState> trayStateProvider;
extern const reactive::Provider<ProxyState> proxyStateProvider;
extern const reactive::Provider<DashboardState> dashboardStateProvider;
extern const reactive::Provider<StartButtonSelectorState> startButtonSelectorStateProvider;
extern const reactive::Provider<NavigationItemsState> navigationsStateProvider;
extern const reactive::Provider<NavigationItemsState> currentNavigationsStateProvider;
extern const reactive::Provider<GroupsState> currentGroupsStateProvider;
extern const reactive::Provider<ProfilesSelectorState> profilesSelectorStateProvider;
extern const reactive::Provider<MoreToolsSelectorState> moreToolsSelectorStateProvider;
extern const reactive::Provider<HomeState> homeStateProvider;

// Families: one provider per argument set.
// The saved selection of a group in the current profile.
extern const reactive::ProviderFamily<std::optional<std::string>, std::string> getProxyNameProvider;
// The name a group shows as its current selection; none for a group the core does not report.
extern const reactive::ProviderFamily<std::optional<std::string>, std::string>
    getSelectedProxyNameProvider;
// The test address to use: the argument when not empty, else the app setting's.
extern const reactive::ProviderFamily<std::string, std::optional<std::string>>
    getRealTestUrlProvider;
// The leaf proxy behind a proxy or group name, with the test address of the innermost group
// passed. A selection cycle ends the walk at the group where it closes.
extern const reactive::ProviderFamily<ProxyCardState, std::string> getProxyCardStateProvider;
// The delay of the leaf proxy behind (proxyName, testUrl).
extern const reactive::ProviderFamily<std::optional<std::int64_t>, std::string,
                                      std::optional<std::string>>
    getDelayProvider;
extern const reactive::ProviderFamily<bool, PageLabel> isCurrentPageProvider;
// The colour scheme for (brightness, seed colour, ignoreConfig).
extern const reactive::ProviderFamily<theme::ColorScheme, theme::Brightness,
                                      std::optional<theme::Color>, bool>
    genColorSchemeProvider;

// The walk of getProxyCardStateProvider as a pure function.
ProxyCardState proxyCardState(const std::string& name, const List<Group>& groups,
                              const Map<std::string, std::string>& selectedMap);

// The cabinet page named by the profile's "pumvale-cabinet" header: https, or plain http to the
// local host only; none otherwise.
std::optional<std::string> profileCabinetUri(const std::optional<Profile>& profile);
// The account API bases of a header value and of a profile (the account's own rules).
using vostrel::parseAccountApiBases;
using vostrel::profileAccountApiBases;
// "localhost", "127.0.0.1", "::1" or "[::1]", in any case.
bool _isLocalHttpCabinetHost(const std::string& host);

}  // namespace vostrel::providers
