/*
 * Defines the runtime providers and the update logic too long for the header. An update typically
 * computes the next value from state(), leaves the published value alone and passes the new one to
 * setState; the change handler then mirrors it into AppState. Updates that would change nothing
 * return early where that is cheap to tell, as for delays and external providers. The view
 * providers at the top are derived by watching one another, from size to width to mode.
 */
#include "app/providers/app.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "app/common/print.h"

namespace vostrel::providers {

const reactive::NotifierProvider<AppBrightness> appBrightnessProvider{"appBrightnessProvider"};
const reactive::NotifierProvider<DelayDataSource> delayDataSourceProvider{
    "delayDataSourceProvider"};
const reactive::NotifierProvider<Providers> providersProvider{"providersProvider"};
const reactive::NotifierProvider<Requests> requestsProvider{"requestsProvider"};
const reactive::NotifierProvider<Logs> logsProvider{"logsProvider"};
const reactive::NotifierProvider<BackBlock> backBlockProvider{"backBlockProvider"};
const reactive::NotifierProvider<Version> versionProvider{"versionProvider"};
const reactive::NotifierProvider<Groups> groupsProvider{"groupsProvider"};
const reactive::NotifierProvider<RunTime> runTimeProvider{"runTimeProvider"};
const reactive::NotifierProvider<Init> initProvider{"initProvider"};
const reactive::NotifierProvider<CheckIpNum> checkIpNumProvider{"checkIpNumProvider"};
const reactive::NotifierProvider<RealTunEnable> realTunEnableProvider{"realTunEnableProvider"};
const reactive::NotifierProvider<TunDeclined> tunDeclinedProvider{"tunDeclinedProvider"};
const reactive::NotifierProvider<ViewSize> viewSizeProvider{"viewSizeProvider"};
const reactive::NotifierProvider<TotalTraffic> totalTrafficProvider{"totalTrafficProvider"};
const reactive::NotifierProvider<Traffics> trafficsProvider{"trafficsProvider"};
const reactive::NotifierProvider<LocalIp> localIpProvider{"localIpProvider"};
const reactive::NotifierProvider<CurrentPageLabel> currentPageLabelProvider{
    "currentPageLabelProvider"};
const reactive::NotifierProvider<SortNum> sortNumProvider{"sortNumProvider"};
const reactive::NotifierProvider<IsConnecting> isConnectingProvider{"isConnectingProvider"};
const reactive::NotifierProvider<IsForeground> isForegroundProvider{"isForegroundProvider"};
// This provider and memoryReadingProvider are kept alive because their notifiers start from a
// fixed value and are not mirrored into AppState: a disposal would lose the last reading.
const reactive::NotifierProvider<ExitAddress> exitAddressProvider{"exitAddressProvider",
                                                                  reactive::Lifetime::KeepAlive};
const reactive::NotifierProvider<MemoryReading> memoryReadingProvider{
    "memoryReadingProvider", reactive::Lifetime::KeepAlive};

const reactive::Provider<double> viewWidthProvider{
    "viewWidthProvider", [](Ref& ref) { return ref.watch(viewSizeProvider).width; }};

const reactive::Provider<ViewMode> viewModeProvider{"viewModeProvider", [](Ref& ref) {
                                                        // The width is watched for the dependency only; its
                                                        // value does not enter the result.
                                                        ref.watch(viewWidthProvider);
                                                        return ViewMode::mobile;
                                                    }};

const reactive::Provider<bool> isMobileViewProvider{
    "isMobileViewProvider",
    [](Ref& ref) { return ref.watch(viewModeProvider) == ViewMode::mobile; }};

void DelayDataSource::setDelay(const Delay& delay) {
    setDelays({delay});
}

// Works on an editable copy and publishes once at the end. With A holding x=10, the results
// A/x=10, A/y=none and B/z=30 leave A as it was, since x is equal and y has nothing to replace,
// and append B with z=30, so one update follows.
void DelayDataSource::setDelays(const std::vector<Delay>& delays) {
    using Values = std::vector<std::pair<std::string, std::optional<std::int64_t>>>;
    // A reference into the published state, used until the new map is complete; setState must
    // therefore stay the last step.
    const DelayMap& current = state();
    // The map as entries in their order, each URL's entries unpacked when first touched.
    std::vector<std::pair<std::string, Values>> outer;
    // outer, unpacked and nameAt run in parallel: index u means the same URL in all three, and
    // urlAt gives that index. Whatever appends to one must append to the others.
    std::vector<bool> unpacked;
    std::unordered_map<std::string, std::size_t> urlAt;
    std::vector<std::unordered_map<std::string, std::size_t>> nameAt;
    for (const auto& [url, inner] : current) {
        urlAt.emplace(url, outer.size());
        outer.emplace_back(url, Values{});
        unpacked.push_back(false);
        nameAt.emplace_back();
    }
    bool changed = false;
    for (const Delay& delay : delays) {
        std::size_t u = 0;
        if (auto found = urlAt.find(delay.url); found != urlAt.end()) {
            u = found->second;
        } else {
            u = outer.size();
            urlAt.emplace(delay.url, u);
            outer.emplace_back(delay.url, Values{});
            // Marked as unpacked because there is nothing stored to load; otherwise the step below
            // would dereference the null that find gives for an unknown URL.
            unpacked.push_back(true);
            nameAt.emplace_back();
        }
        // Only a URL that occurs in the results pays for copying its entries and indexing its
        // names; the rest stay as they are.
        if (!unpacked[u]) {
            outer[u].second = current.find(outer[u].first)->entries();
            for (std::size_t i = 0; i < outer[u].second.size(); ++i) {
                nameAt[u].emplace(outer[u].second[i].first, i);
            }
            unpacked[u] = true;
        }
        Values& values = outer[u].second;
        // A stored name takes the new value even when that is none: a failed test turns 120 into
        // none, keeps the entry in its place and counts as a change.
        if (auto found = nameAt[u].find(delay.name); found != nameAt[u].end()) {
            // An equal number is no change.
            if (values[found->second].second != delay.value) {
                values[found->second].second = delay.value;
                changed = true;
            }
        } else if (delay.value.has_value()) {
            // None where none is stored is no change either.
            nameAt[u].emplace(delay.name, values.size());
            values.emplace_back(delay.name, delay.value);
            changed = true;
        }
    }
    if (!changed) {
        return;
    }
    std::vector<DelayMap::value_type> next;
    next.reserve(outer.size());
    for (std::size_t u = 0; u < outer.size(); ++u) {
        if (!unpacked[u]) {
            // Not touched by any result, so the stored inner map is taken over without rebuilding
            // it.
            next.emplace_back(outer[u].first, *current.find(outer[u].first));
        } else if (!outer[u].second.empty() || current.find(outer[u].first) != nullptr) {
            next.emplace_back(outer[u].first, Map<std::string, std::optional<std::int64_t>>(
                                                  std::move(outer[u].second)));
        }
    }
    setState(DelayMap(std::move(next)));
}

// The replacement keeps its position in the list. Only the first entry of that name is replaced.
void Providers::setProvider(const std::optional<ExternalProvider>& provider) {
    if (!provider) {
        return;
    }
    const List<ExternalProvider>& listed = state();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (listed[i].name == provider->name) {
            std::vector<ExternalProvider> next = listed.vector();
            next[i] = *provider;
            setState(List<ExternalProvider>(std::move(next)));
            // Leaves at once, since setState has just replaced the list that listed refers to.
            return;
        }
    }
}

// Returns the flag's present value as the first state; the listener delivers later changes. The
// listener captures this, so it must be removed on disposal, and the flag, held by reference, must
// outlive the notifier.
bool FlagMirror::follow(Ref& ref, const ObservableFlag& flag) {
    const ObservableFlag::ListenerId id = flag.addListener([this](bool on) { setState(on); });
    ref.onDispose([&flag, id] { flag.removeListener(id); });
    return flag.value();
}

bool IsConnecting::build(Ref& ref) {
    return follow(ref, bind(ref).isConnecting());
}

bool IsForeground::build(Ref& ref) {
    return follow(ref, bind(ref).isForeground());
}

void RunTime::onUpdate(const std::optional<std::int64_t>& next) {
    // Has to be read before mirror() below, while AppState still holds the previous value. Only
    // presence is compared: none to 0 is logged as a start, while 1000 to 2000 logs nothing.
    const bool wasSet = globalState().appState().runTime.has_value();
    if (wasSet != next.has_value()) {
        globalState().print().log(std::string("[runtime] ") + (wasSet ? "set" : "null") + " -> " +
                                  (next ? "set" : "null"));
    }
    // This override replaces the base handler, so it must do the mirroring itself or AppState
    // would keep the old run time.
    mirror(next);
}

std::int64_t CheckIpNum::add() {
    // Copied before setState, which replaces the value: a state of 4 becomes 5 and the call
    // returns 4.
    const std::int64_t before = state();
    setState(before + 1);
    return before;
}

std::int64_t SortNum::add() {
    const std::int64_t before = state();
    setState(before + 1);
    return before;
}

void Traffics::clear() {
    // A new list object gives setState a different pointer to publish; clearing the current one in
    // place would leave the pointer unchanged.
    auto next = std::make_shared<FixedList<Traffic>>(state()->copyWith());
    next->clear();
    setState(std::move(next));
}

void LocalIp::set(std::optional<std::string> value) {
    setState(std::move(value));
    // Reads state() because value has been moved from by now.
    mirror(state());
}

// Puts new lists in place and does not clear the old ones, so whoever still holds an old list
// keeps its items, unlike Traffics::clear. Going through setState also puts the new lists into
// AppState.
void renewRequestsAndLogs(reactive::Container& container) {
    container.read(requestsProvider.notifier())
        .setState(std::make_shared<FixedList<Connection>>(kMaxRequestsAfterProfileChange));
    container.read(logsProvider.notifier())
        .setState(std::make_shared<FixedList<Log>>(kMaxLogsAfterProfileChange));
}

// The parts are inserted without escaping quotes, so the text is meant for reading and cannot be
// parsed back reliably.
std::string formatDelayKey(const std::string& url, const std::string& name) {
    std::string text = "(url=\"" + (url.empty() ? std::string("<EMPTY>") : url) + "\", name=\"" +
                       (name.empty() ? std::string("<EMPTY>") : name) + "\")";
    if (url.empty() || name.empty()) {
        text += " EMPTY_KEY!";
    }
    return text;
}

}  // namespace vostrel::providers
