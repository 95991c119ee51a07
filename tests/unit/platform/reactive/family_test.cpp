// Families keyed by arguments, and the disposal of providers nobody uses any more.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/reactive/reactive.h"
#include "tests/support/reactive/support.h"

namespace vostrel::reactive {
namespace {

using testing::ManualQueue;
using testing::ValueNotifier;
using testing::valueProvider;

using DelayTable = std::map<std::string, int>;

// A delay lookup keyed like the client's: proxy name and an optional test address.
struct DelayFixture {
    // Holds the two entries the expectations rely on: 10 for the address x and 20 for the case
    // without an address.
    NotifierProvider<ValueNotifier<DelayTable>> table =
        valueProvider<DelayTable>("delayTableProvider", DelayTable{{"a@x", 10}, {"a@default", 20}});
    // Counts computes per key, which tells a reused member from one that was disposed and created
    // again.
    std::map<std::string, int> computes;
    std::vector<std::string> disposed;
    // The compute and its clean-up capture this fixture by pointer, and clean-ups still run while
    // a container is torn down. The fixture therefore has to be declared before the container and
    // must not move while the container lives.
    ProviderFamily<std::optional<int>, std::string, std::optional<std::string>> getDelay{
        "getDelayProvider",
        [this](Ref& ref, const std::string& name, const std::optional<std::string>& url) {
            // A missing address is written as default, so a lookup of a without one is recorded as
            // a@default.
            const std::string key = name + "@" + url.value_or("default");
            ++computes[key];
            ref.onDispose([this, key] { disposed.push_back(key); });
            // The table is watched before the search, so a name without an entry still depends on
            // it and can get a value later.
            const DelayTable t = ref.watch(table);
            auto it = t.find(key);
            return it == t.end() ? std::nullopt : std::optional<int>(it->second);
        }};
};

// Members are found by the value of their arguments. The table rows ask again with arguments built
// separately, including a string from another source, and the counts show that no second member
// was made.
TEST(FamilyTest, EqualArgumentsReachTheSameMemberAndOthersTheirOwn) {
    DelayFixture f;
    Container container;
    auto s1 = container.listen(f.getDelay("a", std::string("x")), [](const auto&, const auto&) {});
    auto s2 = container.listen(f.getDelay("a", std::nullopt), [](const auto&, const auto&) {});
    struct Row {
        const char* name;
        Provider<std::optional<int>> member;
        std::optional<int> expected;
    };
    const Row rows[] = {
        {"same name and address", f.getDelay("a", std::string("x")), 10},
        {"same name, no address", f.getDelay("a", std::nullopt), 20},
        {"address given as an equal text built elsewhere", f.getDelay(std::string("a"), "x"), 10},
        {"unknown name", f.getDelay("b", std::nullopt), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(container.read(row.member), row.expected);
    }
    // The single compute comes from the listeners above; the reads in the loop reuse it.
    EXPECT_EQ(f.computes["a@x"], 1) << "equal arguments share one member";
    EXPECT_EQ(f.computes["a@default"], 1);
    EXPECT_EQ(f.getDelay("a", std::nullopt).describe(), "getDelayProvider(\"a\", null)");
}

// Follows a member from its last listener leaving, through the disposal pass, to a new life. A
// second member that keeps its listener shows that the pass is selective.
TEST(FamilyTest, MemberIsDisposedWhenItsLastListenerLeavesAndRecreatedOnNextUse) {
    DelayFixture f;
    Container container;
    auto member = f.getDelay("a", std::string("x"));
    auto sub = container.listen(member, [](const auto&, const auto&) {});
    auto other = container.listen(f.getDelay("a", std::nullopt), [](const auto&, const auto&) {});

    sub.close();
    EXPECT_TRUE(container.exists(member)) << "disposal waits for the disposal pass";
    // The container was given no scheduler for disposal, so the pass is run by hand.
    container.disposeUnused();

    EXPECT_FALSE(container.exists(member));
    EXPECT_TRUE(container.exists(f.getDelay("a", std::nullopt))) << "still listened";
    EXPECT_EQ(f.disposed, (std::vector<std::string>{"a@x"}));

    // The disposed member can be used through the same handle. The read builds it again, which
    // raises its count to 2.
    EXPECT_EQ(container.read(member), 10);
    EXPECT_EQ(f.computes["a@x"], 2) << "created afresh";
}

TEST(FamilyTest, MemberIsDisposedWhenTheOnlyProviderWatchingItStopsWatching) {
    DelayFixture f;
    auto showDelay = valueProvider<bool>("showDelayProvider", true);
    Provider<std::string> badge{"badgeProvider", [&](Ref& ref) {
                                    // With the flag off the compute returns before it reaches the
                                    // member, so its new set of dependencies no longer holds the
                                    // member.
                                    if (!ref.watch(showDelay)) {
                                        return std::string("-");
                                    }
                                    auto d = ref.watch(f.getDelay("a", std::string("x")));
                                    return d ? std::to_string(*d) : "?";
                                }};
    Container container;
    auto sub = container.listen(badge, [](const auto&, const auto&) {});
    // This pass must spare the member: it has no listener of its own but is in use through the
    // badge.
    container.disposeUnused();
    EXPECT_TRUE(container.exists(f.getDelay("a", std::string("x"))));

    // The badge has a listener, so the assignment recomputes it and drops the dependency before
    // the pass below.
    container.read(showDelay.notifier()).setState(false);
    container.disposeUnused();

    EXPECT_FALSE(container.exists(f.getDelay("a", std::string("x"))));
    EXPECT_TRUE(container.exists(badge));
    EXPECT_EQ(f.disposed, (std::vector<std::string>{"a@x"}));
}

TEST(FamilyTest, DisposalCascadesUpstreamAndSparesKeepAliveProviders) {
    // Despite its name this counts the clean-ups of the middle provider, which registers the
    // callback.
    int sourceDisposals = 0;
    auto keptSource = valueProvider<int>("keptProvider", 1, {}, Lifetime::KeepAlive);
    auto source = valueProvider<int>("sourceProvider", 1);
    Provider<int> middle{"middleProvider", [&](Ref& ref) {
                             ref.onDispose([&] { ++sourceDisposals; });
                             return ref.watch(source) + ref.watch(keptSource);
                         }};
    Container container;
    {
        // The subscription ends with this inner scope, which leaves the middle provider unused
        // while the container lives on.
        auto sub = container.listen(middle, [](const auto&, const auto&) {});
    }
    // A single pass has to remove both: disposing the middle provider leaves the source unwatched,
    // and the source then goes too.
    container.disposeUnused();
    EXPECT_FALSE(container.exists(middle));
    EXPECT_FALSE(container.exists(source)) << "nothing watches it once middle is gone";
    EXPECT_TRUE(container.exists(keptSource));
    EXPECT_EQ(sourceDisposals, 1);
}

// Disposal is posted to a queue that runs only on demand, which leaves a gap between becoming
// unused and being disposed. A member picked up again in that gap has to survive with its state.
TEST(FamilyTest, ScheduledDisposalPassRunsLaterAndSparesAMemberWatchedAgainMeanwhile) {
    DelayFixture f;
    ManualQueue queue;
    ContainerOptions options;
    options.scheduleDisposal = queue.poster();
    Container container(options);
    auto member = f.getDelay("a", std::string("x"));
    auto dropped = f.getDelay("a", std::nullopt);

    auto sub = container.listen(member, [](const auto&, const auto&) {});
    auto sub2 = container.listen(dropped, [](const auto&, const auto&) {});
    sub.close();
    sub2.close();
    // The member is listened to again before the queue runs, so the pass must judge use at the
    // time it runs and not when the listener left.
    sub = container.listen(member, [](const auto&, const auto&) {});
    EXPECT_EQ(queue.pending(), 1u) << "one pass for everything that became unused";

    queue.runAll();

    EXPECT_TRUE(container.exists(member));
    EXPECT_FALSE(container.exists(dropped));
    // Still one compute, so the member was kept all along and not disposed and rebuilt.
    EXPECT_EQ(f.computes["a@x"], 1);
    EXPECT_EQ(f.disposed, (std::vector<std::string>{"a@default"}));
}

// A read leaves no lasting use behind: the member stays until the next pass and is then removed.
TEST(FamilyTest, BareReadOfAnUnwatchedProviderIsDisposedByTheNextPass) {
    DelayFixture f;
    Container container;
    EXPECT_EQ(container.read(f.getDelay("a", std::string("x"))), 10);
    EXPECT_TRUE(container.exists(f.getDelay("a", std::string("x"))));
    container.disposeUnused();
    EXPECT_FALSE(container.exists(f.getDelay("a", std::string("x"))));
}

// A counter whose first state comes from its constructor argument, so that members of a family can
// start at different values.
class Tally : public Notifier<int> {
  public:
    explicit Tally(int start) : start_(start) {}
    void add() { setState(state() + 1); }

  protected:
    int build(Ref&) override { return start_; }

  private:
    int start_;
};

TEST(FamilyTest, NotifierFamilyKeepsOneIndependentStatePerArgument) {
    // The factory gets the arguments of the member, so big starts at 1 * 100 and small at 1. One
    // add gives 101 and two adds give 3.
    NotifierProviderFamily<Tally, std::string, int> tally{
        "tallyProvider", [](const std::string& name, const int& start) {
            return std::make_unique<Tally>(name == "big" ? start * 100 : start);
        }};
    Container container;
    auto s1 = container.listen(tally("big", 1), [](const auto&, const auto&) {});
    auto s2 = container.listen(tally("small", 1), [](const auto&, const auto&) {});
    // Each call names the member again by its arguments, so the adds reach the same state only if
    // equal arguments lead to the same notifier.
    container.read(tally("big", 1).notifier()).add();
    container.read(tally("small", 1).notifier()).add();
    container.read(tally("small", 1).notifier()).add();
    EXPECT_EQ(container.read(tally("big", 1)), 101);
    EXPECT_EQ(container.read(tally("small", 1)), 3);
}

TEST(FamilyTest, OverrideOfOneMemberLeavesTheOthersComputed) {
    DelayFixture f;
    // The table has no entry for z, so 999 can only come from the override, while the member for a
    // still looks up its 10.
    Container container({f.getDelay("z", std::nullopt).overrideWithValue(999)});
    EXPECT_EQ(container.read(f.getDelay("z", std::nullopt)), 999);
    EXPECT_EQ(container.read(f.getDelay("a", std::string("x"))), 10);
}

// A provider's clean-up may still need what it watches, so the end of the container has to go from
// the top of the graph down to its inputs.
TEST(FamilyTest, ContainerTeardownDisposesDependantsFirst) {
    std::vector<std::string> order;
    auto source = valueProvider<int>("sourceProvider", 1, {}, Lifetime::KeepAlive);
    Provider<int> upper{"upperProvider", [&](Ref& ref) {
                            ref.onDispose([&] { order.push_back("upper"); });
                            return ref.watch(source);
                        }};
    Provider<int> top{"topProvider", [&](Ref& ref) {
                          ref.onDispose([&] { order.push_back("top"); });
                          return ref.watch(upper);
                      }};
    // Declared outside the inner scope so that it outlasts the container, which must mark it
    // inactive on its way out.
    Subscription outlives;
    {
        Container container;
        outlives = container.listen(top, [](const auto&, const auto&) {});
    }
    EXPECT_EQ(order, (std::vector<std::string>{"top", "upper"}));
    EXPECT_FALSE(outlives.active());
    outlives.close();  // harmless after the container is gone
}

TEST(FamilyTest, TeardownCleanUpsFindTheKeptAliveInputsStillThere) {
    // Symptom guarded against: an onDispose callback that read a kept-alive input during
    // teardown built a second instance of it, because the node table was already empty.
    int builds = 0;
    NotifierProvider<ValueNotifier<int>> input{"inputProvider",
                                               [&builds] {
                                                   ++builds;
                                                   return std::make_unique<ValueNotifier<int>>(1);
                                               },
                                               Lifetime::KeepAlive};
    std::optional<int> seenAtTeardown;
    Provider<int> reader{"readerProvider", [&](Ref& ref) {
                             // The clean-up runs long after the compute has returned, so it keeps
                             // its own copy of the ref. The lambda is mutable so that this copy
                             // can be used for a read.
                             ref.onDispose([ref, &input, &seenAtTeardown]() mutable {
                                 seenAtTeardown = ref.read(input);
                             });
                             return ref.watch(input);
                         }};
    {
        Container container;
        auto sub = container.listen(reader, [](const auto&, const auto&) {});
        // Moving the state from 1 to 7 tells the two outcomes apart: a rebuilt input would show 1
        // at teardown, the original shows 7.
        container.read(input.notifier()).setState(7);
    }
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(seenAtTeardown, 7);
}

TEST(FamilyTest, CleanUpsOfAComputeRunBeforeItsNextRecomputeAndAtDisposal) {
    // Symptom guarded against: clean-ups registered by each compute piled up across recomputes
    // (101 live after 100 changes).
    auto input = valueProvider<int>("inputProvider", 0);
    // Each compute adds one and its clean-up takes one away, so this is the number of computes not
    // yet cleaned up.
    int live = 0;
    Provider<int> tracked{"trackedProvider", [&](Ref& ref) {
                              ++live;
                              ref.onDispose([&live] { --live; });
                              return ref.watch(input);
                          }};
    {
        Container container;
        auto sub = container.listen(tracked, [](const auto&, const auto&) {});
        for (int i = 1; i <= 100; ++i) {
            container.read(input.notifier()).setState(i);
        }
        // The first compute and 100 changes make 101 computes, of which 100 have been cleaned up.
        EXPECT_EQ(live, 1);
    }
    // The last clean-up runs when the inner scope ends and takes the container with it.
    EXPECT_EQ(live, 0);
}

}  // namespace
}  // namespace vostrel::reactive
