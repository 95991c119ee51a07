// Watchers: the tracking scope behind widget bindings, driven here by hand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/reactive/reactive.h"
#include "tests/support/reactive/support.h"

namespace vostrel::reactive {
namespace {

using testing::valueProvider;

TEST(WatcherTest, FirstChangeInvalidatesOnceUntilTheNextRun) {
    auto count = valueProvider<int>("countProvider", 0);
    Container container;
    int invalidations = 0;
    // The callback only reports that another run is due. It does not run the body, which is left
    // to the owner of the watcher.
    Watcher watcher = container.watcher([&] { ++invalidations; });
    std::vector<int> shown;
    auto update = [&](Ref& ref) { shown.push_back(ref.watch(count)); };
    watcher.run(update);
    auto& notifier = container.read(count.notifier());

    // Only the first of the three changes calls back. The watcher then stays invalidated, and the
    // next run reads the latest value, so 1 and 2 are never shown.
    notifier.setState(1);
    notifier.setState(2);
    notifier.setState(3);
    EXPECT_EQ(invalidations, 1) << "changes before the re-run are coalesced";
    EXPECT_TRUE(watcher.invalidated());

    // Running again clears the mark and arms the watcher for the next change, so the assignment of
    // 4 is reported.
    watcher.run(update);
    EXPECT_FALSE(watcher.invalidated());
    notifier.setState(4);
    EXPECT_EQ(invalidations, 2);
    // The body ran twice, seeing 0 and then 3. The 4 is missing because its invalidation was not
    // followed by a run.
    EXPECT_EQ(shown, (std::vector<int>{0, 3}));
}

TEST(WatcherTest, ChangeThatLeavesTheWatchedResultEqualDoesNotInvalidate) {
    auto count = valueProvider<int>("countProvider", 1);
    Provider<bool> odd{"oddProvider", [&](Ref& ref) { return ref.watch(count) % 2 == 1; }};
    auto settings = valueProvider<std::pair<int, int>>("pairProvider", {1, 2});
    Container container;
    int invalidations = 0;
    Watcher watcher = container.watcher([&] { ++invalidations; });
    // Both watches go through a derived result: the parity of the count and the first half of the
    // pair. Going from 1 to 3 stays odd and {1, 5} keeps the first half at 1, while {2, 5} changes
    // it.
    watcher.run([&](Ref& ref) {
        ref.watch(odd);
        ref.watch(settings.select([](const std::pair<int, int>& p) { return p.first; }));
    });
    container.read(count.notifier()).setState(3);
    container.read(settings.notifier()).setState({1, 5});
    EXPECT_EQ(invalidations, 0);
    container.read(settings.notifier()).setState({2, 5});
    EXPECT_EQ(invalidations, 1);
}

TEST(WatcherTest, EachRunReplacesWhatIsWatched) {
    auto tab = valueProvider<std::string>("tabProvider", "a");
    auto a = valueProvider<int>("aProvider", 0);
    auto b = valueProvider<int>("bProvider", 0);
    Container container;
    int invalidations = 0;
    Watcher watcher = container.watcher([&] { ++invalidations; });
    // The inner watch reads the tab and the outer one watches just the provider it selects, so a
    // run depends on tab and either a or b.
    auto update = [&](Ref& ref) { ref.watch(ref.watch(tab) == "a" ? a : b); };
    watcher.run(update);
    container.read(tab.notifier()).setState("b");
    // This run watches tab and b. Until it happens the watcher still holds a, so disposing earlier
    // would leave a in place.
    watcher.run(update);
    container.disposeUnused();
    EXPECT_FALSE(container.exists(a)) << "no longer watched";

    // Reading the notifier creates a afresh, but nothing watches the new one, so the assignment
    // does not reach the watcher.
    container.read(a.notifier()).setState(1);
    EXPECT_EQ(invalidations, 1) << "only the tab switch";
    container.read(b.notifier()).setState(1);
    EXPECT_EQ(invalidations, 2);
}

TEST(WatcherTest, ClosingDropsEverythingItWatched) {
    auto count = valueProvider<int>("countProvider", 0);
    Container container;
    int invalidations = 0;
    {
        // Lives in an inner block so that its destruction ends the watches while the container is
        // still there to be checked.
        Watcher watcher = container.watcher([&] { ++invalidations; });
        watcher.run([&](Ref& ref) { ref.watch(count); });
        container.read(count.notifier()).setState(1);
        EXPECT_EQ(invalidations, 1);
    }
    container.disposeUnused();
    EXPECT_FALSE(container.exists(count));
}

TEST(WatcherTest, BodyChangingWhatItWatchedAsksForAnotherRun) {
    // Symptom guarded against: a widget whose update fired a signal handler that wrote the
    // state it shows kept showing the old value until some unrelated change.
    auto checked = valueProvider<bool>("checkedProvider", false);
    Container container;
    int invalidations = 0;
    Watcher watcher = container.watcher([&] { ++invalidations; });
    bool first = true;
    watcher.run([&](Ref& ref) {
        ref.watch(checked);
        if (first) {
            // Limits the write to the first run, so that a repeated run would only read.
            first = false;
            // The body has already read false when this makes it true, so what it saw is out of
            // date before it ends. The run must therefore finish with the mark set instead of
            // clearing it.
            ref.read(checked.notifier()).setState(true);
        }
    });
    EXPECT_EQ(invalidations, 1);
    EXPECT_TRUE(watcher.invalidated());
}

TEST(WatcherTest, BodyErrorPropagatesAndItsWatchesStillCount) {
    auto count = valueProvider<int>("countProvider", 0);
    Container container;
    int invalidations = 0;
    Watcher watcher = container.watcher([&] { ++invalidations; });
    EXPECT_THROW(watcher.run([&](Ref& ref) {
        // The watch is recorded before the throw. That lets the change to 1 report that a new
        // attempt is due; without it, a body that failed once would not be woken again.
        if (ref.watch(count) == 0) {
            throw std::runtime_error("cannot show zero");
        }
    }),
                 std::runtime_error);
    container.read(count.notifier()).setState(1);
    EXPECT_EQ(invalidations, 1);
}

}  // namespace
}  // namespace vostrel::reactive
