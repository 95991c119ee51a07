// Notifier providers: what counts as a change, the change handler inside the assignment, the
// order of what an assignment sets off, and errors raised along the way.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/reactive/reactive.h"
#include "tests/support/reactive/support.h"

namespace vostrel::reactive {
namespace {

using testing::ValueNotifier;
using testing::valueProvider;

// Equality is by contents, yet the test below expects a change when one shared object is replaced
// by another with equal contents. For shared pointers the identity of the object decides, not this
// operator.
struct Record {
    int a = 0;
    std::string b;
    bool operator==(const Record&) const = default;
};

// Kept apart so that a test can tell a change handler that ran from a listener that was notified.
struct Counts {
    int handler = 0;
    int listener = 0;
};

// Assigns `next` to a notifier that holds `initial` and counts what ran.
template <class T>
Counts assignOnce(T initial, T next) {
    Counts counts;
    auto provider =
        valueProvider<T>("valueProvider", std::move(initial), [&](const T&) { ++counts.handler; });
    Container container;
    // Subscribed without an immediate call, so the counter covers nothing but the single
    // assignment that follows.
    auto sub = container.listen(provider, [&](const auto&, const auto&) { ++counts.listener; });
    container.read(provider.notifier()).setState(std::move(next));
    return counts;
}

TEST(NotifierTest, AssignmentIsAChangeOnlyForANewObjectOrADifferentPlainValue) {
    // The first row passes this one pointer as both old and new value; the second copies its
    // contents into a separate object, so the two rows differ only in identity.
    auto record = std::make_shared<const Record>(Record{1, "x"});
    struct Row {
        const char* name;
        Counts counts;
        int expected;
    };
    // The assignments run while this array is being initialised, each in its own container; the
    // loop afterwards only compares the counts.
    const Row rows[] = {
        {"the very same shared object", assignOnce(record, record), 0},
        {"a new object with equal contents",
         assignOnce(record, std::make_shared<const Record>(*record)), 1},
        {"a null pointer replacing an object", assignOnce(record, std::shared_ptr<const Record>()),
         1},
        {"an equal integer", assignOnce(7, 7), 0},
        {"a different integer", assignOnce(7, 8), 1},
        {"an equal flag", assignOnce(true, true), 0},
        {"a different flag", assignOnce(true, false), 1},
        {"none replacing none", assignOnce<std::optional<int>>(std::nullopt, std::nullopt), 0},
        {"none replacing a number", assignOnce<std::optional<int>>(5, std::nullopt), 1},
        {"an equal text", assignOnce<std::string>("a", "a"), 0},
        {"a different text", assignOnce<std::string>("a", "b"), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both counts must match the same expectation: an assignment that is no change skips the
        // handler as well as the listeners.
        EXPECT_EQ(row.counts.handler, row.expected);
        EXPECT_EQ(row.counts.listener, row.expected);
    }
}

TEST(NotifierTest, ChangeHandlerHasRunWhenTheAssignmentReturns) {
    int repository = 0;
    // Starts at a value that is never assigned, so a handler that did not run cannot pass for one
    // that saw the state.
    int seenInsideHandler = -1;
    // The handler needs the notifier, which exists only once the container has made it. The
    // pointer is filled in before the first assignment, and the handler runs only for assignments,
    // so it is not null when used.
    ValueNotifier<int>* notifier = nullptr;
    auto provider = valueProvider<int>("settingProvider", 0, [&](const int& next) {
        repository = next;
        seenInsideHandler = notifier->state();
    });
    Container container;
    notifier = &container.read(provider.notifier());
    notifier->setState(4);
    EXPECT_EQ(repository, 4);
    EXPECT_EQ(seenInsideHandler, 4) << "the state is already the new value inside the handler";
    // The new value is computed from the current one, 4 * 10 = 40, and passes through the same
    // change handler as a direct assignment.
    notifier->updateState([](int v) { return v * 10; });
    EXPECT_EQ(repository, 40);
}

TEST(NotifierTest, ChangeHandlerDoesNotRunForTheStartingValue) {
    int handlerCalls = 0;
    auto provider = valueProvider<int>("startProvider", 3, [&](const int&) { ++handlerCalls; });
    Container container;
    // Reading creates the notifier and gives it its starting 3. That is a build, not an
    // assignment, so the handler stays silent.
    EXPECT_EQ(container.read(provider), 3);
    EXPECT_EQ(handlerCalls, 0);
}

TEST(NotifierTest, AssignmentRunsHandlerThenListenersUpstreamFirstThenReturns) {
    std::vector<std::string> log;
    auto source =
        valueProvider<int>("sourceProvider", 0, [&](const int&) { log.push_back("onUpdate"); });
    // With the source going from 0 to 1, middle goes from 1 to 2 and bottom from 2 to 4. Both
    // results differ, so both of their listeners have to be called.
    Provider<int> middle{"middleProvider", [&](Ref& ref) { return ref.watch(source) + 1; }};
    Provider<int> bottom{"bottomProvider", [&](Ref& ref) { return ref.watch(middle) * 2; }};
    Container container;
    // Subscribed bottom-up, so the order seen is the graph's, not the subscription order.
    auto s1 = container.listen(bottom, [&](const auto&, const int&) { log.push_back("bottom"); });
    auto s2 = container.listen(middle, [&](const auto&, const int&) { log.push_back("middle"); });
    // Two listeners on the same provider: between these the subscription order does count, so #1
    // comes before #2.
    auto s3 = container.listen(source, [&](const auto&, const int&) { log.push_back("source#1"); });
    auto s4 = container.listen(source, [&](const auto&, const int&) { log.push_back("source#2"); });

    container.read(source.notifier()).setState(1);
    // Logged after setState, so every entry ahead of it was produced synchronously inside the
    // assignment.
    log.push_back("returned");

    EXPECT_EQ(log, (std::vector<std::string>{"onUpdate", "source#1", "source#2", "middle", "bottom",
                                             "returned"}));
}

TEST(NotifierTest, ListenersRunUpstreamFirstWhateverOrderDependantsCameAndWent) {
    // Symptom guarded against: after a screen dropped a provider, a listener on a combined
    // value ran before the listener on one of its inputs, and acted on a half-updated state.
    std::vector<std::string> log;
    auto source = valueProvider<int>("sourceProvider", 0, {}, Lifetime::KeepAlive);
    // It becomes a dependant of the source first and is dropped later. Removing it alters the
    // source's set of dependants, which must not affect the order of those that remain.
    Provider<int> temporary{"temporaryProvider", [&](Ref& ref) { return ref.watch(source); }};
    Provider<int> input{"inputProvider", [&](Ref& ref) { return ref.watch(source) + 1; }};
    // Depends on the source both directly and through input, so it is reachable in one step but
    // must wait for input: source 1 gives input 2 and then combined 3.
    Provider<int> combined{"combinedProvider",
                           [&](Ref& ref) { return ref.watch(source) + ref.watch(input); }};
    Container container;
    // The empty callback is there only to keep the temporary provider in use until it is closed.
    auto t = container.listen(temporary, [](const auto&, const int&) {});
    // Subscribed before the listener on input, the reverse of the expected order, so the
    // subscription order cannot make the test pass.
    auto c =
        container.listen(combined, [&](const auto&, const int&) { log.push_back("combined"); });
    auto i = container.listen(input, [&](const auto&, const int&) { log.push_back("input"); });
    t.close();
    // Closing leaves the temporary provider without a user; this call removes it at a known point,
    // before the assignment under test.
    container.disposeUnused();

    container.read(source.notifier()).setState(1);

    EXPECT_EQ(log, (std::vector<std::string>{"input", "combined"}));
}

TEST(NotifierTest, ListenersStayOrderedAfterAnInputStartsDependingOnADeeperChain) {
    // Symptom guarded against: an input switched to a longer chain without changing its value,
    // and afterwards a listener downstream of it ran before a listener on that chain.
    std::vector<std::string> log;
    auto source = valueProvider<int>("sourceProvider", 0);
    auto viaChain = valueProvider<bool>("viaChainProvider", false);
    Provider<int> l1{"l1Provider", [&](Ref& ref) { return ref.watch(source); }};
    Provider<int> l2{"l2Provider", [&](Ref& ref) { return ref.watch(l1); }};
    Provider<int> l3{"l3Provider", [&](Ref& ref) { return ref.watch(l2); }};
    // While viaChain is false this sits one step below the source; once it is true it sits below
    // l1, l2 and l3. Which providers it depends on is decided anew by each compute.
    Provider<int> input{"inputProvider", [&](Ref& ref) {
                            return ref.watch(viaChain) ? ref.watch(l3) : ref.watch(source);
                        }};
    Provider<int> shown{"shownProvider", [&](Ref& ref) { return ref.watch(input) * 10; }};
    Container container;
    auto a = container.listen(l3, [&](const auto&, const int&) { log.push_back("chain"); });
    auto b = container.listen(shown, [&](const auto&, const int&) { log.push_back("shown"); });
    // Both branches yield 0 at this moment, so input keeps its value and only its place in the
    // graph moves. Whatever lies downstream, such as shown, has to move with it although no value
    // changed.
    container.read(viaChain.notifier()).setState(true);
    EXPECT_TRUE(log.empty()) << "the switch itself changed no value";

    // Now l3 becomes 1, input follows it to 1 and shown goes from 0 to 10. The listener on l3 has
    // to come first because shown now depends on it.
    container.read(source.notifier()).setState(1);

    EXPECT_EQ(log, (std::vector<std::string>{"chain", "shown"}));
}

TEST(NotifierTest, ListenersStayOrderedWhenAProviderSwitchesOntoADeeperChainInTheSameChange) {
    // Symptom guarded against: a provider that moved onto a longer chain during the change kept
    // its old place in the queue, so its listener ran before the listener at the chain's end.
    std::vector<std::string> log;
    auto a = valueProvider<int>("aProvider", 0);
    Provider<int> l1{"l1Provider", [&](Ref& ref) { return ref.watch(a); }};
    Provider<int> l2{"l2Provider", [&](Ref& ref) { return ref.watch(l1); }};
    Provider<int> l3{"l3Provider", [&](Ref& ref) { return ref.watch(l2); }};
    // The first compute sees 0 and watches only a. The dependency on l3 appears during the very
    // recompute caused by the change to 1, when the order of work has already been started.
    Provider<int> shown{"shownProvider", [&](Ref& ref) {
                            const int value = ref.watch(a);
                            return value > 0 ? ref.watch(l3) : value;
                        }};
    Container container;
    // Subscribed ahead of the l3 listener, so calling listeners in subscription order would give
    // the wrong result.
    auto first = container.listen(shown, [&](const auto&, const int&) { log.push_back("shown"); });
    auto second = container.listen(l3, [&](const auto&, const int&) { log.push_back("l3"); });

    // Both l3 and shown go from 0 to 1, but shown can only get there through the new l3, so l3's
    // listener is due first.
    container.read(a.notifier()).setState(1);

    EXPECT_EQ(log, (std::vector<std::string>{"l3", "shown"}));
}

TEST(NotifierTest, ListenerAssigningAgainIsSeenInOrderByEveryListener) {
    // Symptom guarded against: a listener that corrects a value made later listeners see the
    // corrected value first and the stale one afterwards.
    auto level = valueProvider<int>("levelProvider", 0);
    Container container;
    // Fetched before the listeners are set up, because the clamping callback assigns through this
    // reference.
    auto& notifier = container.read(level.notifier());
    auto clamp = container.listen(level, [&](const auto&, const int& next) {
        // The assignment happens while the change to 50 is being delivered. It ends there, as the
        // corrected 10 is not above the limit and does not trigger another one.
        if (next > 10) {
            notifier.setState(10);
        }
    });
    std::vector<std::pair<int, int>> seen;
    // Subscribed after the clamp, so it is the listener that could be handed the nested change
    // before the outer one.
    auto record = container.listen(level, [&](const std::optional<int>& prev, const int& next) {
        seen.emplace_back(*prev, next);
    });

    notifier.setState(5);
    notifier.setState(50);

    // The test leaves open whether 50 itself is reported: both 5->10 and 5->50 followed by 50->10
    // are accepted. What is fixed is that the last call brings 10 and that the calls form an
    // unbroken chain.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().second, 10);
    EXPECT_EQ(container.read(level), 10);
    // The provider's starting value, which the first recorded call must name as its previous one.
    int expectedPrev = 0;
    for (const auto& [prev, next] : seen) {
        EXPECT_EQ(prev, expectedPrev) << "each call starts where the previous one ended";
        expectedPrev = next;
    }
}

TEST(NotifierTest, FailingHandlerOrListenerDoesNotStopTheOthersAndIsRethrown) {
    struct Row {
        const char* name;
        bool handlerThrows;
        bool firstListenerThrows;
    };
    const Row rows[] = {
        {"change handler throws", true, false},
        {"first listener throws", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Throws from inside the assignment, at a point where the new value is already kept, as
        // the read of 1 further down checks.
        auto provider = valueProvider<int>("failingProvider", 0, [&](const int&) {
            if (row.handlerThrows) {
                throw std::runtime_error("handler failed");
            }
        });
        // Watches the failing provider, to check that the change also travels down the graph and
        // not just to the listeners next to the one that threw.
        Provider<int> dependant{"dependantProvider", [&](Ref& ref) { return ref.watch(provider); }};
        Container container;
        auto first = container.listen(provider, [&](const auto&, const int&) {
            if (row.firstListenerThrows) {
                throw std::runtime_error("listener failed");
            }
        });
        int secondCalls = 0;
        int dependantCalls = 0;
        auto second = container.listen(provider, [&](const auto&, const int&) { ++secondCalls; });
        auto third =
            container.listen(dependant, [&](const auto&, const int&) { ++dependantCalls; });

        // The error leaves setState, but only after the rest was delivered: the other listener and
        // the dependant's listener have each been called once by then.
        EXPECT_THROW(container.read(provider.notifier()).setState(1), std::runtime_error);
        EXPECT_EQ(container.read(provider), 1) << "the value stays assigned";
        EXPECT_EQ(secondCalls, 1);
        EXPECT_EQ(dependantCalls, 1);

        // The graph still works afterwards.
        if (!row.handlerThrows) {
            // The throwing listener has to be closed first, or the next assignment would throw
            // again. The change handler cannot be detached from its provider, which is why that
            // row skips this part.
            first.close();
            container.read(provider.notifier()).setState(2);
            EXPECT_EQ(secondCalls, 2);
            EXPECT_EQ(container.read(dependant), 2);
        }
    }
}

TEST(NotifierTest, AssignmentInsideAComputeIsRefusedWithAClearError) {
    auto target = valueProvider<int>("targetProvider", 0);
    // Gets the notifier with read rather than watch, so the refusal concerns the assignment alone.
    // The exception leaves the compute before it can return 1.
    Provider<int> sneaky{"sneakyProvider", [&](Ref& ref) {
                             ref.read(target.notifier()).setState(5);
                             return 1;
                         }};
    Container container;
    try {
        container.read(sneaky);
        FAIL() << "expected a ReactiveError";
    } catch (const ReactiveError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::ChangeWhileComputing);
        // The message names both the provider being changed and the one computing, so that the
        // offending compute can be found from the text.
        EXPECT_EQ(std::string(e.what()),
                  "cannot change targetProvider while sneakyProvider computes");
    }
    // The refusal comes before the value is stored, so the target still holds its starting 0.
    EXPECT_EQ(container.read(target), 0);
}

// Re-exports setState as public, and offers an operation that calls watch after build has
// finished, when no compute is there to record the dependency.
class WatchingOutsideBuild : public Notifier<int> {
  public:
    using Notifier<int>::setState;
    // The argument is evaluated first, so the refusal by watch is thrown before setState is
    // entered.
    void misuse(const Provider<int>& other) { setState(ref().watch(other)); }

  protected:
    int build(Ref&) override { return 0; }
};

TEST(NotifierTest, WatchFromANotifierOperationIsRefused) {
    Provider<int> other{"otherProvider", [](Ref&) { return 1; }};
    NotifierProvider<WatchingOutsideBuild> provider{"misuseProvider"};
    Container container;
    try {
        container.read(provider.notifier()).misuse(other);
        FAIL() << "expected a ReactiveError";
    } catch (const ReactiveError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::WatchOutsideCompute);
    }
}

// A notifier whose starting value follows another provider.
class Mirror : public Notifier<int> {
  public:
    // The counters belong to the test and are only pointed at, so they must outlive the container
    // that holds the notifier. The seed provider is kept as a copy.
    explicit Mirror(const NotifierProvider<ValueNotifier<int>>& seed, int* builds, int* handlers)
        : seed_(seed), builds_(builds), handlers_(handlers) {}
    using Notifier<int>::setState;

  protected:
    // Watching the seed makes the container run build again when the seed changes, and the result
    // replaces whatever was assigned in the meantime.
    int build(Ref& ref) override {
        ++*builds_;
        return ref.watch(seed_);
    }
    // Counts assignments only; neither the first build nor a later one goes through here.
    void onUpdate(const int&) override { ++*handlers_; }

  private:
    NotifierProvider<ValueNotifier<int>> seed_;
    int* builds_;
    int* handlers_;
};

TEST(NotifierTest, BuildRunsAgainWhenWhatItWatchedChangesWithoutTheHandler) {
    int builds = 0;
    int handlers = 0;
    auto seed = valueProvider<int>("seedProvider", 1);
    // The factory captures the test's locals by reference and runs when a container creates the
    // notifier, so both containers and counters stay within this scope.
    NotifierProvider<Mirror> mirror{
        "mirrorProvider", [&] { return std::make_unique<Mirror>(seed, &builds, &handlers); }};
    Container container;
    std::vector<int> seen;
    auto sub =
        container.listen(mirror, [&](const auto&, const int& next) { seen.push_back(next); });

    // The assignment moves the value from 1 to 7 and runs the handler once. The seed change then
    // rebuilds to 2, which discards the 7; the listener hears both but the handler count stays at
    // one.
    container.read(mirror.notifier()).setState(7);
    EXPECT_EQ(handlers, 1);
    container.read(seed.notifier()).setState(2);

    EXPECT_EQ(builds, 2);
    EXPECT_EQ(handlers, 1) << "a rebuilt value is not an assignment";
    EXPECT_EQ(seen, (std::vector<int>{7, 2}));
}

TEST(NotifierTest, FailingBuildIsStoredAndRethrownToEveryReader) {
    class Broken : public Notifier<int> {
      protected:
        // Fails during build, so the notifier never gets a starting value.
        int build(Ref&) override { throw std::runtime_error("no configuration yet"); }
    };
    NotifierProvider<Broken> broken{"brokenProvider"};
    Provider<int> reader{"readerProvider", [&](Ref& ref) { return ref.watch(broken) + 1; }};
    Container container;
    // The same error reaches a reader of the value, a caller asking for the notifier and a
    // provider that watches it. A notifier whose build failed therefore cannot be fetched in order
    // to assign to it.
    EXPECT_THROW(container.read(broken), std::runtime_error);
    EXPECT_THROW(container.read(broken.notifier()), std::runtime_error);
    EXPECT_THROW(container.read(reader), std::runtime_error);
}

TEST(NotifierTest, OverriddenNotifierStartsFromTheGivenValueAndStillChanges) {
    int builds = 0;
    int handlers = 0;
    auto seed = valueProvider<int>("seedProvider", 1);
    NotifierProvider<Mirror> mirror{
        "mirrorProvider", [&] { return std::make_unique<Mirror>(seed, &builds, &handlers); }};
    // The override supplies the value in place of build but keeps the Mirror itself, so its
    // handler still runs for assignments. As build is the only place that watches the seed,
    // nothing here depends on the seed.
    Container container({mirror.overrideWithValue(42)});
    EXPECT_EQ(container.read(mirror), 42);
    EXPECT_EQ(builds, 0);
    container.read(mirror.notifier()).setState(43);
    EXPECT_EQ(container.read(mirror), 43);
    EXPECT_EQ(handlers, 1);
}

}  // namespace
}  // namespace vostrel::reactive
