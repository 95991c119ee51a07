#pragma once
// The runtime providers: what the client knows while it runs and never saves (groups and delays
// the core reports, recent connections and log lines, traffic, the run time of the connection,
// the page shown, the view size, a few flags and counters). Each notifier's change handler copies
// the new value into its field of the global state's AppState, so a notifier that is disposed
// and built again starts from the last value, and services that read AppState directly see it.
//
//     container.read(logsProvider.notifier()).addLog(line);
//     container.read(runTimeProvider.notifier()).setState(std::optional<std::int64_t>(1200));
//     ref.watch(groupsProvider)
//
// The bounded lists (connections, log lines, traffic samples) are FixedLists held by pointer: an
// append publishes a new list object over the same items, so watchers see a change while the
// items are never copied.
//
// Threading: UI thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/models/app_state.h"
#include "app/models/core_reports.h"
#include "app/models/selectors.h"
#include "app/providers/mirrored_notifier.h"
#include "app/state/global_state.h"

namespace vostrel::providers {

// Test address -> proxy name -> delay in milliseconds (none: the test failed).
using DelayMap = Map<std::string, Map<std::string, std::optional<std::int64_t>>>;

// The connection and log lists keep this many items after a profile change or an import.
inline constexpr std::size_t kMaxRequestsAfterProfileChange = 500;
inline constexpr std::size_t kMaxLogsAfterProfileChange = 500;

// A notifier over the AppState member `Member`.
template <class T, T AppState::*Member>
class RuntimeNotifier : public MirroredNotifier<T> {
  protected:
    T build(Ref& ref) override { return this->bind(ref).appState().*Member; }
    void onUpdate(const T& next) override { mirror(next); }
    void mirror(const T& next) {
        this->globalState().updateAppState([&next](AppState& state) { state.*Member = next; });
    }
};

// The same for a bounded list: `append` publishes a copy that holds the new item.
template <class Item, std::shared_ptr<FixedList<Item>> AppState::*Member>
class BoundedListNotifier : public RuntimeNotifier<std::shared_ptr<FixedList<Item>>, Member> {
  protected:
    void append(Item item) {
        auto next = std::make_shared<FixedList<Item>>(this->state()->copyWith());
        next->add(std::move(item));
        this->setState(std::move(next));
    }
};

class AppBrightness final
    : public RuntimeNotifier<std::optional<Brightness>, &AppState::brightness> {};

class DelayDataSource final : public RuntimeNotifier<DelayMap, &AppState::delayMap> {
  public:
    // Records one result; nothing happens when the same value is stored already.
    void setDelay(const Delay& delay);
    // Records `delays` in their order, as one setDelay after another would, with one update
    // (none when nothing changes): a burst of thousands copies the map once, not per result.
    void setDelays(const std::vector<Delay>& delays);
};

class Providers final : public RuntimeNotifier<List<ExternalProvider>, &AppState::providers> {
  public:
    // Replaces the listed provider of the same name; none, or a provider not listed, changes
    // nothing.
    void setProvider(const std::optional<ExternalProvider>& provider);
};

class Requests final : public BoundedListNotifier<Connection, &AppState::requests> {
  public:
    void addRequest(Connection connection) { append(std::move(connection)); }
};

class Logs final : public BoundedListNotifier<Log, &AppState::logs> {
  public:
    void addLog(Log log) { append(std::move(log)); }
};

class BackBlock final : public RuntimeNotifier<bool, &AppState::backBlock> {};

// Raised after each group refresh that returned groups; handed to the core.
class Version final : public RuntimeNotifier<std::int64_t, &AppState::version> {};

class Groups final : public RuntimeNotifier<List<Group>, &AppState::groups> {};

// Milliseconds since the connection started; none while disconnected. Logs "[runtime] null ->
// set" when a connection starts and "[runtime] set -> null" when it stops.
class RunTime final : public RuntimeNotifier<std::optional<std::int64_t>, &AppState::runTime> {
  public:
    bool isStart() const { return state().has_value(); }

  protected:
    void onUpdate(const std::optional<std::int64_t>& next) override;
};

class Init final : public RuntimeNotifier<bool, &AppState::isInit> {};

// A request counter: each raise asks for an exit-address check.
class CheckIpNum final : public RuntimeNotifier<std::int64_t, &AppState::checkIpNum> {
  public:
    // value := value + 1; gives the value before.
    std::int64_t add();
};

class RealTunEnable final : public RuntimeNotifier<bool, &AppState::realTunEnable> {};

// Set by the connect service's TUN gate (see AppState::tunDeclined).
class TunDeclined final : public RuntimeNotifier<bool, &AppState::tunDeclined> {};

class ViewSize final : public RuntimeNotifier<vostrel::ViewSize, &AppState::viewSize> {};

class TotalTraffic final : public RuntimeNotifier<Traffic, &AppState::totalTraffic> {};

class Traffics final : public BoundedListNotifier<Traffic, &AppState::traffics> {
  public:
    void addTraffic(Traffic traffic) { append(std::move(traffic)); }
    // Publishes an emptied copy (the items the old value shares are emptied too).
    void clear();
};

class LocalIp final : public RuntimeNotifier<std::optional<std::string>, &AppState::localIp> {
  public:
    // Assigns, then writes the value into AppState again, also when it was no change.
    void set(std::optional<std::string> value);
};

class CurrentPageLabel final : public RuntimeNotifier<PageLabel, &AppState::pageLabel> {};

// Raised after each delay test so the proxy lists sort again.
class SortNum final : public RuntimeNotifier<std::int64_t, &AppState::sortNum> {
  public:
    // value := value + 1; gives the value before.
    std::int64_t add();
};

// True while a connect or disconnect is under way: the provider face of the global state's
// isConnecting flag, so widgets watch a provider. It follows the flag from its first watch until
// its disposal; nothing else assigns it.
// A provider face of an observable flag of the global state: follows the flag from its first
// watch until its disposal.
class FlagMirror : public MirroredNotifier<bool> {
  protected:
    bool follow(Ref& ref, const ObservableFlag& flag);
};

class IsConnecting final : public FlagMirror {
  protected:
    bool build(Ref& ref) override;
};

extern const reactive::NotifierProvider<AppBrightness> appBrightnessProvider;
extern const reactive::NotifierProvider<DelayDataSource> delayDataSourceProvider;
extern const reactive::NotifierProvider<Providers> providersProvider;
extern const reactive::NotifierProvider<Requests> requestsProvider;
extern const reactive::NotifierProvider<Logs> logsProvider;
extern const reactive::NotifierProvider<BackBlock> backBlockProvider;
extern const reactive::NotifierProvider<Version> versionProvider;
extern const reactive::NotifierProvider<Groups> groupsProvider;
extern const reactive::NotifierProvider<RunTime> runTimeProvider;
extern const reactive::NotifierProvider<Init> initProvider;
extern const reactive::NotifierProvider<CheckIpNum> checkIpNumProvider;
extern const reactive::NotifierProvider<RealTunEnable> realTunEnableProvider;
extern const reactive::NotifierProvider<TunDeclined> tunDeclinedProvider;
extern const reactive::NotifierProvider<ViewSize> viewSizeProvider;
extern const reactive::NotifierProvider<TotalTraffic> totalTrafficProvider;
extern const reactive::NotifierProvider<Traffics> trafficsProvider;
extern const reactive::NotifierProvider<LocalIp> localIpProvider;
extern const reactive::NotifierProvider<CurrentPageLabel> currentPageLabelProvider;
extern const reactive::NotifierProvider<SortNum> sortNumProvider;
extern const reactive::NotifierProvider<IsConnecting> isConnectingProvider;

// True while the window is in the foreground: the provider face of the global state's
// isForeground flag (the lifecycle manager sets it), followed like isConnecting.
class IsForeground final : public FlagMirror {
  protected:
    bool build(Ref& ref) override;
};
extern const reactive::NotifierProvider<IsForeground> isForegroundProvider;

// The exit-address detection as the dashboard's tile shows it. The application root's one
// detection assigns it on every change; without a detection it stays at its first value (not
// loading, no address). Kept while the container lives.
class ExitAddress final : public reactive::Notifier<NetworkDetectionState> {
  public:
    void set(NetworkDetectionState next) { setState(std::move(next)); }

  protected:
    NetworkDetectionState build(Ref&) override { return {}; }
};
extern const reactive::NotifierProvider<ExitAddress> exitAddressProvider;

// The last memory reading of the client and the core together, in bytes; none before the first.
// The dashboard's memory card reads and assigns it, so a card made again shows the last reading
// at once. Kept while the container lives.
class MemoryReading final : public reactive::Notifier<std::optional<std::int64_t>> {
  public:
    void set(std::int64_t bytes) { setState(bytes); }

  protected:
    std::optional<std::int64_t> build(Ref&) override { return std::nullopt; }
};
extern const reactive::NotifierProvider<MemoryReading> memoryReadingProvider;

// The width of the view.
extern const reactive::Provider<double> viewWidthProvider;
// The client has one layout at every width: always mobile.
extern const reactive::Provider<ViewMode> viewModeProvider;
// Always true (see viewModeProvider).
extern const reactive::Provider<bool> isMobileViewProvider;

// After a change of the current profile or a successful import: new empty connection and log
// lists that keep the newest 500 items each.
void renewRequestsAndLogs(reactive::Container& container);

// The diagnostic form of a delay key: (url="<url>", name="<name>"), "<EMPTY>" for an empty part,
// then " EMPTY_KEY!" when either part is empty.
std::string formatDelayKey(const std::string& url, const std::string& name);

}  // namespace vostrel::providers
