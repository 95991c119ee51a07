// The application controller's proxy selection, delays, list and exit-address counters and the
// local address.

#include <string>
#include <utility>
#include <vector>

#include "app/common/utils.h"
#include "app/controller/app_controller.h"
#include "app/enum/enum.h"
#include "app/environment.h"
#include "app/models/action_params.h"
#include "app/models/core_reports.h"
#include "app/models/selectors.h"
#include "app/providers/state.h"
#include "app/services/connect_service.h"
#include "app/state/global_state.h"
#include "platform/async/timer.h"
#include "platform/reactive/reactive.h"

namespace vostrel {

using async::Future;

// Carries proxy choices to the core and keeps the provider state that the proxy screens read. A
// debounced choice goes through a key made per group, then to the core, then into a refresh of the
// groups and the foreground server name. Storing the choice in the profile is a separate call,
// updateCurrentSelectedMap, which the change itself does not make. Delays, the sort counter and
// the addresses are written straight to their providers.
std::string AppController::changeProxyKey(std::string_view groupName) {
    // The tag, then the group: one pending change per group, none shared with other tags.
    std::string key(enumName(FunctionTag::changeProxy));
    key += '\n';
    key += groupName;
    return key;
}

// Quick choices within one group collapse into the last one, while a choice in another group keeps
// its own timer. The lambda owns copies of both names because it runs after this call has
// returned.
void AppController::changeProxyDebounce(std::string groupName, std::string proxyName) {
    keyedDebouncer.call(
        changeProxyKey(groupName),
        [this, groupName, proxyName] { async::spawn(changeProxyAndRefresh(groupName, proxyName)); },
        kChangeProxyDebounce);
}

// The order matters: the groups are read again only after the core has answered the change. If
// either step throws, the foreground name is left as it was.
Future<void> AppController::changeProxyAndRefresh(std::string groupName, std::string proxyName) {
    Future<void> changing = changeProxy(groupName, proxyName);
    co_await changing;
    Future<void> refreshing = updateGroups();
    co_await refreshing;
    _updateForegroundServerName(proxyName);
}

Future<void> AppController::changeProxy(std::string groupName, std::string proxyName) {
    ChangeProxyParams params;
    params.groupName = std::move(groupName);
    params.proxyName = std::move(proxyName);
    Future<std::string> asking = environment().core().changeProxy(params);
    // The core's answer is not examined: a refusal leaves everything else as it was.
    std::string answer = co_await asking;
    (void)answer;
    // Closing the connections is started but not awaited, so the change completes without it. The
    // setting is read after the core's answer, so its value at that moment counts.
    if (ref().read(providers::appSettingProvider).closeConnections) {
        async::spawn(environment().core().closeConnections());
    }
    addCheckIpNumDebounce();
}

// Records the choice in the current profile and does nothing when there is no current profile.
void AppController::updateCurrentSelectedMap(const std::string& groupName,
                                             const std::string& proxyName) {
    const std::optional<Profile> current = ref().read(providers::currentProfileProvider);
    if (!current) {
        return;
    }
    const std::string* stored = current->selectedMap.find(groupName);
    // An unchanged choice returns early, which spares the provider a needless write.
    if (stored != nullptr && *stored == proxyName) {
        return;
    }
    // The entries are edited in a copy and keep their order. With A=x and B=y, choosing z for A
    // gives A=z, B=y; choosing z for a new group C appends C=z at the end.
    std::vector<std::pair<std::string, std::string>> entries = current->selectedMap.entries();
    bool replaced = false;
    for (auto& [group, proxy] : entries) {
        if (group == groupName) {
            proxy = proxyName;
            replaced = true;
        }
    }
    if (!replaced) {
        entries.emplace_back(groupName, proxyName);
    }
    Profile updated = *current;
    updated.selectedMap = Map<std::string, std::string>(std::move(entries));
    ref().read(providers::profilesProvider.notifier()).setProfile(updated);
}

void AppController::_updateForegroundServerName(const std::string& proxyName) {
    connectService().updateForegroundServerName(proxyName);
}

std::optional<std::string> AppController::getSelectedProxyName(const std::string& groupName) {
    return ref().read(providers::getSelectedProxyNameProvider(groupName));
}

void AppController::setDelay(const Delay& delay) {
    ref().read(providers::delayDataSourceProvider.notifier()).setDelay(delay);
}

void AppController::setDelays(const std::vector<Delay>& delays) {
    ref().read(providers::delayDataSourceProvider.notifier()).setDelays(delays);
}

void AppController::invalidateDelayData() {
    ref().read(providers::delayDataSourceProvider.notifier()).setState(providers::DelayMap{});
}

std::string AppController::getRealTestUrl(const std::optional<std::string>& testUrl) {
    return ref().read(providers::getRealTestUrlProvider(testUrl));
}

// Walked over the current groups and selections instead of read from the per-proxy provider: a
// read makes that provider's member for the name, which the container keeps, so a delay test of
// ten thousand proxies would leave ten thousand of them behind.
ProxyCardState AppController::getProxyCardState(const std::string& proxyName) {
    return providers::proxyCardState(proxyName, ref().read(providers::groupsProvider),
                                     ref().read(providers::selectedMapProvider));
}

void AppController::addSortNum() {
    ref().read(providers::sortNumProvider.notifier()).add();
}

void AppController::addCheckIpNumDebounce() {
    // Calls in quick succession count as one. The lifeline guard keeps a timer that fires after
    // the controller has gone from touching it.
    environment().debouncer().call(FunctionTag::addCheckIpNum, lifeline_.guard([this] {
        ref().read(providers::checkIpNumProvider.notifier()).add();
    }));
}

Future<void> AppController::updateLocalIp() {
    return refreshLocalIp();
}

Future<void> AppController::refreshLocalIp() {
    // The old address is cleared first, so readers see no address during the wait instead of a
    // stale one. The new address is looked up only after the delay.
    ref().read(providers::localIpProvider.notifier()).set(std::nullopt);
    Future<void> settling = async::delay(kLocalIpSettle);
    co_await settling;
    ref()
        .read(providers::localIpProvider.notifier())
        .set(environment().utils().getLocalIpAddress());
}

}  // namespace vostrel
