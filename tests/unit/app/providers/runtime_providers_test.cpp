// The runtime providers over AppState: each field mirrored, the bounded lists, the delay table,
// the provider list, the run time's log line, the counters, the local address, the view mode and
// the face of the connecting flag.

#include <functional>

#include "tests/support/state/state_fixture.h"

namespace vostrel::state_test {
namespace {

using namespace providers;

// The check is held as a std::function so that rows for providers with different notifier and
// value types fit in one vector. Each row carries its own typed comparison, and the loop that runs
// the rows needs to know only the name.
struct FieldRow {
    const char* name;
    std::function<void(reactive::Container&, GlobalState&)> check;
};

// Checks the start value, assigns `changed`, checks AppState, then checks that a notifier built
// again after disposal starts from the mirrored value.
template <class N, class T>
FieldRow field(const char* name, const reactive::NotifierProvider<N>& provider, T AppState::*member,
               T changed) {
    // The provider is captured by reference and the member pointer and new value by copy, so the
    // provider object must outlive the row. Passing a temporary provider here would leave the
    // check with a dangling reference.
    return FieldRow{
        name, [&provider, member, changed](reactive::Container& container, GlobalState& state) {
            // A copy of the whole AppState is taken before the write, because the comparison below
            // is on the whole struct: the expected value is this copy with one member replaced. A
            // notifier that wrote to a second field as well would fail the check.
            const AppState before = state.appState();
            EXPECT_EQ(container.read(provider), before.*member);
            container.read(provider.notifier()).setState(changed);
            AppState expected = before;
            expected.*member = changed;
            EXPECT_EQ(state.appState(), expected);
            // Nothing listens to the provider here, so the container drops its notifier. The read
            // after it has to build a new one, which can only find the changed value in AppState,
            // since the old notifier's own state is gone.
            container.disposeUnused();
            EXPECT_FALSE(container.exists(provider));
            EXPECT_EQ(container.read(provider), changed);
        }};
}

// Sets just the name and the count and leaves the other fields at their defaults. Two results with
// the same name and different counts therefore stand for an old and a new version of one provider.
ExternalProvider externalProvider(std::string name, std::int64_t count) {
    ExternalProvider made;
    made.name = std::move(name);
    made.count = count;
    return made;
}

// The rows share one container and one AppState, and nothing is reset between them, so the changes
// pile up. When the delay map row runs, brightness is already dark, which is why each check
// compares with a snapshot of its own and not with a default AppState.
TEST_F(StateTest, EachRuntimeProviderMirrorsItsFieldAndOutlivesItsNotifier) {
    Group group;
    group.name = "Proxy";
    const std::vector<FieldRow> rows = {
        field("appBrightnessProvider", appBrightnessProvider, &AppState::brightness,
              std::optional<Brightness>(Brightness::dark)),
        field("delayDataSourceProvider", delayDataSourceProvider, &AppState::delayMap,
              DelayMap{{"https://t", {{"HK", 120}}}}),
        field("providersProvider", providersProvider, &AppState::providers,
              List<ExternalProvider>{externalProvider("sub", 3)}),
        field("requestsProvider", requestsProvider, &AppState::requests,
              std::make_shared<FixedList<Connection>>(7)),
        field("logsProvider", logsProvider, &AppState::logs, std::make_shared<FixedList<Log>>(7)),
        field("backBlockProvider", backBlockProvider, &AppState::backBlock, true),
        field("versionProvider", versionProvider, &AppState::version, std::int64_t{3}),
        field("groupsProvider", groupsProvider, &AppState::groups, List<Group>{group}),
        field("runTimeProvider", runTimeProvider, &AppState::runTime,
              std::optional<std::int64_t>(1200)),
        field("initProvider", initProvider, &AppState::isInit, true),
        field("checkIpNumProvider", checkIpNumProvider, &AppState::checkIpNum, std::int64_t{4}),
        field("realTunEnableProvider", realTunEnableProvider, &AppState::realTunEnable, true),
        field("tunDeclinedProvider", tunDeclinedProvider, &AppState::tunDeclined, true),
        field("viewSizeProvider", viewSizeProvider, &AppState::viewSize,
              vostrel::ViewSize{800, 600}),
        field("totalTrafficProvider", totalTrafficProvider, &AppState::totalTraffic,
              Traffic::withId(1, 10, 20)),
        field("trafficsProvider", trafficsProvider, &AppState::traffics,
              std::make_shared<FixedList<Traffic>>(7)),
        field("localIpProvider", localIpProvider, &AppState::localIp,
              std::optional<std::string>("10.0.0.2")),
        field("currentPageLabelProvider", currentPageLabelProvider, &AppState::pageLabel,
              PageLabel::tools),
        field("sortNumProvider", sortNumProvider, &AppState::sortNum, std::int64_t{2}),
    };
    // A row that is added or dropped has to change this number too. The assertion comes before the
    // state is started, so a wrong count ends the test at once.
    ASSERT_EQ(rows.size(), 19u);
    GlobalState& state = start();
    for (const FieldRow& row : rows) {
        SCOPED_TRACE(row.name);
        row.check(container(), state);
    }
}

// Each row is filled exactly to its capacity and then given one item more. The closures hide the
// different item types, so one loop can drive the logs, the requests and the traffic history.
TEST_F(StateTest, BoundedListsKeepTheNewestItemsAndEachAppendNotifies) {
    GlobalState& state = start();
    struct Row {
        const char* name;
        std::size_t capacity;
        std::function<void(int)> add;
        std::function<std::size_t()> size;
        // Reads the number back from the item at index 0, which is the oldest. The add closure
        // stores its argument as the log payload, the connection id or the traffic id, so the
        // result tells which append is still at the front.
        std::function<int()> oldest;
        std::function<std::size_t()> mirroredSize;
    };
    reactive::Container& c = container();
    const std::vector<Row> rows = {
        {"logs", 150,
         [&c](int i) { c.read(logsProvider.notifier()).addLog(Log::app(std::to_string(i))); },
         [&c] { return c.read(logsProvider)->size(); },
         [&c] { return std::stoi((*c.read(logsProvider))[0].payload); },
         [&state] { return state.appState().logs->size(); }},
        {"requests", 150,
         [&c](int i) {
             Connection connection;
             connection.id = std::to_string(i);
             c.read(requestsProvider.notifier()).addRequest(connection);
         },
         [&c] { return c.read(requestsProvider)->size(); },
         [&c] { return std::stoi((*c.read(requestsProvider))[0].id); },
         [&state] { return state.appState().requests->size(); }},
        {"traffics", 30,
         [&c](int i) { c.read(trafficsProvider.notifier()).addTraffic(Traffic::withId(i, i, i)); },
         [&c] { return c.read(trafficsProvider)->size(); },
         [&c] { return static_cast<int>((*c.read(trafficsProvider))[0].id()); },
         [&state] { return state.appState().traffics->size(); }},
    };
    // All three listeners raise the same counter, so it is set to zero at the start of each row.
    // This works because a row appends to one list only; a second list changing at the same time
    // would show up as extra changes.
    int changes = 0;
    auto counting = [&changes](const auto&, const auto&) { ++changes; };
    auto s1 = c.listen(logsProvider, counting);
    auto s2 = c.listen(requestsProvider, counting);
    auto s3 = c.listen(trafficsProvider, counting);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        changes = 0;
        for (int i = 0; i < static_cast<int>(row.capacity); ++i) {
            row.add(i);
        }
        // Capacity appends must give capacity notifications, for example 150 for the logs. An
        // append that changed the list without publishing it would leave the count short even
        // though the size is right.
        EXPECT_EQ(changes, static_cast<int>(row.capacity));
        EXPECT_EQ(row.size(), row.capacity);
        EXPECT_EQ(row.oldest(), 0);
        // This is the first append past the limit. With capacity 150 the items 0 to 149 are
        // stored, item 150 arrives, item 0 leaves, and the size stays 150 with item 1 at the
        // front.
        row.add(static_cast<int>(row.capacity));
        EXPECT_EQ(row.size(), row.capacity);
        EXPECT_EQ(row.oldest(), 1) << "the item past capacity removes the oldest";
        // The size is read through AppState this time, not through the provider, so the bounded
        // list must have reached the mirrored field as well.
        EXPECT_EQ(row.mirroredSize(), row.capacity);
    }

    // After a profile change the connection and log lists start empty and hold 500.
    renewRequestsAndLogs(c);
    // The 150 log lines from the loop above are still in the old list at this point, so a size of
    // 0 shows that the renewal really replaced or emptied it. The request list is checked through
    // AppState for its new limit.
    EXPECT_EQ(c.read(logsProvider)->size(), 0u);
    EXPECT_EQ(state.appState().requests->maxLength(), 500u);
    // The bounds are inclusive, so 501 items go in, numbered 0 to 500, and one is pushed out. Row
    // 0 is the logs row, and its closures read the provider again on each call, so they work on
    // the renewed list and not on the old one.
    for (int i = 0; i <= 500; ++i) {
        rows[0].add(i);
    }
    EXPECT_EQ(rows[0].size(), 500u);
    EXPECT_EQ(rows[0].oldest(), 1);
    EXPECT_EQ(c.read(trafficsProvider)->maxLength(), 30u) << "the traffic history keeps 30";
}

TEST_F(StateTest, TrafficsClearPublishesAnEmptiedList) {
    GlobalState& state = start();
    Traffics& traffics = container().read(trafficsProvider.notifier());
    traffics.addTraffic(Traffic::withId(1, 1, 1));
    // Holds on to the list object from before the clear. The first check compares object identity,
    // and keeping the old object alive means a new one cannot reuse its address and look the same.
    const auto before = traffics.state();
    traffics.clear();
    EXPECT_NE(traffics.state(), before) << "a new list object";
    EXPECT_TRUE(traffics.state()->empty());
    EXPECT_TRUE(before->empty()) << "the shared items are emptied too";
    EXPECT_TRUE(state.appState().traffics->empty());
}

// The steps build on one another in a single delay table, so their order matters: the second step
// is a repeat only because the first stored 10, and the third is a change only because 10 is still
// there.
TEST_F(StateTest, SetDelayNotifiesOnlyForANewValue) {
    start();
    struct Step {
        const char* name;
        Delay delay;
        bool notifies;
    };
    // A missing delay for a pair that has no entry counts as no change, so it neither notifies nor
    // adds anything. A delay of 0 is a real value and does notify, which keeps it apart from
    // having no delay.
    const std::vector<Step> steps = {
        {"first result", {"HK", "https://a", 10}, true},
        {"the same delay again", {"HK", "https://a", 10}, false},
        {"another delay", {"HK", "https://a", 20}, true},
        {"none where nothing is stored", {"HK", "https://b", std::nullopt}, false},
        {"a new address gets its own map", {"JP", "https://b", 0}, true},
        {"a second proxy under the first address", {"SG", "https://a", 30}, true},
    };
    int changes = 0;
    auto counting = container().listen(
        delayDataSourceProvider,
        [&changes](const std::optional<DelayMap>&, const DelayMap&) { ++changes; });
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int before = changes;
        container().read(delayDataSourceProvider.notifier()).setDelay(step.delay);
        EXPECT_EQ(changes - before, step.notifies ? 1 : 0);
    }
    // HK under the first address holds 20, the last of its values, and SG stands beside it without
    // replacing it. The second address holds JP alone, so the step without a delay left no HK
    // entry behind.
    const DelayMap expected{{"https://a", {{"HK", 20}, {"SG", 30}}}, {"https://b", {{"JP", 0}}}};
    EXPECT_EQ(container().read(delayDataSourceProvider), expected);
}

// The notifier is not reset between rows, so the first two rows must leave the list untouched for
// the third to start from a and b with count 1. The match is by name: b with count 9 takes the
// place of b with count 1, and the order stays.
TEST_F(StateTest, SetProviderReplacesOnlyAListedProvider) {
    start();
    Providers& providers = container().read(providersProvider.notifier());
    providers.setState(List<ExternalProvider>{externalProvider("a", 1), externalProvider("b", 1)});
    struct Row {
        const char* name;
        std::optional<ExternalProvider> given;
        List<ExternalProvider> expected;
    };
    const std::vector<Row> rows = {
        {"none", std::nullopt, {externalProvider("a", 1), externalProvider("b", 1)}},
        {"not listed",
         externalProvider("c", 9),
         {externalProvider("a", 1), externalProvider("b", 1)}},
        {"listed", externalProvider("b", 9), {externalProvider("a", 1), externalProvider("b", 9)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        providers.setProvider(row.given);
        EXPECT_EQ(container().read(providersProvider), row.expected);
    }
}

// The log line depends on whether a value is present and not on which one it is. Going from null
// to 1000 logs, 1000 to 3000 is silent because both are set, and going back to null logs again.
TEST_F(StateTest, RunTimeLogsOnlyWhenAConnectionStartsOrStops) {
    start();
    RunTime& runTime = container().read(runTimeProvider.notifier());
    struct Step {
        std::optional<std::int64_t> value;
        std::vector<std::string> lines;
    };
    const std::vector<Step> steps = {
        {1000, {"[vostrel] [runtime] null -> set"}},
        {3000, {}},
        {std::nullopt, {"[vostrel] [runtime] set -> null"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.value ? std::to_string(*step.value) : "none");
        // Clearing before each step means the comparison sees only the lines this one assignment
        // wrote, and none from the start of the fixture or from an earlier step.
        lines_.clear();
        runTime.setState(step.value);
        EXPECT_EQ(lines_, step.lines);
        EXPECT_EQ(runTime.isStart(), step.value.has_value());
    }
}

// The raise returns the old value, so the first call gives 0 and leaves 1. The IP check counter is
// raised twice, giving 0 and then 1, and AppState must then hold 2.
TEST_F(StateTest, CountersGiveTheValueBeforeTheRaise) {
    GlobalState& state = start();
    EXPECT_EQ(container().read(sortNumProvider.notifier()).add(), 0);
    EXPECT_EQ(container().read(sortNumProvider), 1);
    EXPECT_EQ(container().read(checkIpNumProvider.notifier()).add(), 0);
    EXPECT_EQ(container().read(checkIpNumProvider.notifier()).add(), 1);
    EXPECT_EQ(state.appState().checkIpNum, 2);
}

TEST_F(StateTest, LocalIpRewritesAppStateAlsoWithoutAChange) {
    GlobalState& state = start();
    int changes = 0;
    auto counting = container().listen(
        localIpProvider, [&changes](const std::optional<std::optional<std::string>>&,
                                    const std::optional<std::string>&) { ++changes; });
    // AppState is changed directly, past the notifier, so the two disagree: the notifier still
    // holds null while the mirrored field says "stale".
    state.updateAppState([](AppState& app) { app.localIp = "stale"; });
    // Setting null matches what the notifier already holds, so listeners hear nothing, yet the
    // mirrored field is written all the same. Skipping the write for an equal value would leave
    // "stale" in AppState.
    container().read(localIpProvider.notifier()).set(std::nullopt);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(state.appState().localIp, std::nullopt);
}

TEST_F(StateTest, TheFlagProvidersFollowTheStateFlagsUntilTheirNotifiersAreDisposed) {
    GlobalState& state = start();
    // Exactly one of the two provider pointers is set in each row, because the notifier types
    // differ and cannot share one pointer. The helpers below pick the one that is not null, so a
    // row with both null would dereference a null pointer.
    struct Row {
        const char* name;
        const reactive::NotifierProvider<IsConnecting>* connecting;
        const reactive::NotifierProvider<IsForeground>* foreground;
        std::function<void(bool)> set;
    };
    const std::vector<Row> rows = {
        {"isConnecting", &isConnectingProvider, nullptr,
         [&state](bool value) { state.setConnecting(value); }},
        {"isForeground", nullptr, &isForegroundProvider,
         [&state](bool value) { state.setForeground(value); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto read = [&] {
            return row.connecting ? container().read(*row.connecting)
                                  : container().read(*row.foreground);
        };
        const auto exists = [&] {
            return row.connecting ? container().exists(*row.connecting)
                                  : container().exists(*row.foreground);
        };
        // Puts the flag into a known state before anything listens, so that the later change to
        // true is a real change whatever the flag was at the start.
        row.set(false);
        std::vector<bool> seen;
        {
            const auto record = [&seen](const std::optional<bool>&, const bool& next) {
                seen.push_back(next);
            };
            // The subscription lives only in this inner block. Its end leaves the provider without
            // a listener, which is what lets disposeUnused remove the notifier further down.
            auto watching = row.connecting ? container().listen(*row.connecting, record)
                                           : container().listen(*row.foreground, record);
            EXPECT_FALSE(read());
            row.set(true);
            EXPECT_TRUE(read());
            row.set(false);
        }
        // Only the two changes are recorded. The false that was there when listening began is not
        // reported, otherwise the list would start with an extra false.
        EXPECT_EQ(seen, (std::vector<bool>{true, false}));
        container().disposeUnused();
        ASSERT_FALSE(exists());
        // The disposed notifier no longer listens: a change reaches no freed notifier.
        row.set(true);
        EXPECT_TRUE(read()) << "a new notifier starts from the flag";
    }
}

// The widths include zero, 600 and a value just above it, and a wide 1920. The width provider
// follows each new view size, while the mode stays mobile and so does the flag derived from it.
TEST_F(StateTest, TheViewIsMobileAtEveryWidth) {
    start();
    for (double width : {0.0, 600.0, 600.5, 1920.0}) {
        SCOPED_TRACE(width);
        container().read(viewSizeProvider.notifier()).setState(vostrel::ViewSize{width, 720});
        EXPECT_EQ(container().read(viewWidthProvider), width);
        EXPECT_EQ(container().read(viewModeProvider), ViewMode::mobile);
        EXPECT_TRUE(container().read(isMobileViewProvider));
    }
}

// An empty url or an empty name is written as <EMPTY>, and either one is enough to add the
// EMPTY_KEY! mark at the end. A key with both parts filled gets no mark.
TEST(FormatDelayKey, NamesEmptyPartsAndFlagsTheKey) {
    struct Row {
        std::string url;
        std::string name;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"https://t", "HK", "(url=\"https://t\", name=\"HK\")"},
        {"https://t", "", "(url=\"https://t\", name=\"<EMPTY>\") EMPTY_KEY!"},
        {"", "HK", "(url=\"<EMPTY>\", name=\"HK\") EMPTY_KEY!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(formatDelayKey(row.url, row.name), row.text);
    }
}

}  // namespace
}  // namespace vostrel::state_test
