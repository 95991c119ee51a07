// Derived providers: laziness, suppression of equal results, recomputation once per change in
// topological order, selections, cycles and errors.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/reactive/reactive.h"
#include "tests/support/reactive/support.h"

namespace vostrel::reactive {
namespace {

using testing::valueProvider;

// Equality is by contents, while two shared pointers compare equal only if they hold the same
// address. The tests that rebuild this record rely on the contents being compared. The defaults
// matter too: port 7890 and closed logs are the starting values the later expectations build on.
struct Settings {
    bool openLogs = false;
    int port = 7890;
    std::string locale;
    bool operator==(const Settings&) const = default;
};
using SettingsPtr = std::shared_ptr<const Settings>;

// Follows one derived provider through its life without any listener: not computed, computed on
// the first read, reused, marked stale, then computed again on the next read. Both providers are
// kept alive so that being unused plays no part in the counts.
TEST(DerivedTest, ComputedOnFirstUseAndOnlyWhenReadOrListened) {
    int computes = 0;
    auto source = valueProvider<int>("sourceProvider", 1, {}, Lifetime::KeepAlive);
    Provider<int> doubled{"doubledProvider",
                          [&](Ref& ref) {
                              ++computes;
                              return ref.watch(source) * 2;
                          },
                          Lifetime::KeepAlive};
    Container container;
    auto& notifier = container.read(source.notifier());
    // This change happens before the first compute, so the first read sees 2 and gives 4.
    notifier.setState(2);
    EXPECT_EQ(computes, 0) << "nobody used it yet";

    EXPECT_EQ(container.read(doubled), 4);
    EXPECT_EQ(computes, 1);
    EXPECT_EQ(container.read(doubled), 4);
    EXPECT_EQ(computes, 1) << "a second read reuses the value";

    // Two changes in a row cost a single recompute, which sees only the latest value: 4 * 2 = 8.
    notifier.setState(3);
    notifier.setState(4);
    EXPECT_EQ(computes, 1) << "without listeners a change only marks it stale";
    EXPECT_EQ(container.read(doubled), 8);
    EXPECT_EQ(computes, 2);
}

// Runs two graphs in which the source is assigned but the derived result stays equal. In both, the
// change has to stop before it reaches a listener or a provider further down.
TEST(DerivedTest, EqualResultNotifiesNobodyDownstream) {
    struct Row {
        const char* name;
        std::function<int(Container&, int*, int*)> run;  // returns listener calls
    };
    // parity of a counter: 1 -> 3 keeps it odd.
    auto parityRun = [](Container& container, int* downstreamComputes, int* listenerCalls) {
        // The lambdas capture by value, so each provider carries its own copy of the provider it
        // watches and of the counter pointers.
        auto counter = valueProvider<int>("counterProvider", 1);
        Provider<bool> odd{"oddProvider", [=](Ref& ref) { return ref.watch(counter) % 2 == 1; }};
        Provider<std::string> label{"labelProvider", [=](Ref& ref) {
                                        ++*downstreamComputes;
                                        return ref.watch(odd) ? std::string("odd") : "even";
                                    }};
        // Listening computes the chain at once, so the one downstream compute expected later has
        // already happened before the change below.
        auto sub = container.listen(label, [=](const auto&, const auto&) { ++*listenerCalls; });
        // The parity provider runs again and gives true again, so the label that watches it must
        // not run a second time.
        container.read(counter.notifier()).setState(3);
        return *listenerCalls;
    };
    // a record rebuilt as a new object with equal contents.
    auto recordRun = [](Container& container, int* downstreamComputes, int* listenerCalls) {
        auto settings =
            valueProvider<SettingsPtr>("settingsProvider", std::make_shared<const Settings>());
        // Every compute here allocates a new object, so comparing addresses would report a change
        // even when the contents are the same.
        Provider<SettingsPtr> copy{
            "copyProvider",
            [=](Ref& ref) { return std::make_shared<const Settings>(*ref.watch(settings)); }};
        Provider<int> port{"portProvider", [=](Ref& ref) {
                               ++*downstreamComputes;
                               return ref.watch(copy)->port;
                           }};
        auto sub = container.listen(copy, [=](const auto&, const auto&) { ++*listenerCalls; });
        // The empty listener is there to get the port computed and kept in use, so that a needless
        // recompute would show in its counter.
        auto sub2 = container.listen(port, [](const auto&, const auto&) {});
        auto& notifier = container.read(settings.notifier());
        // The state is replaced by an equal copy at a new address. Whether the change stops at the
        // notifier or at the copy is left open; the row only requires that neither the listener
        // nor the port provider notices.
        notifier.setState(std::make_shared<const Settings>(*notifier.state()));
        return *listenerCalls;
    };
    const Row rows[] = {{"plain value", parityRun}, {"shared record", recordRun}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh container per row keeps the nodes and counts of one graph away from the other.
        Container container;
        int downstreamComputes = 0;
        int listenerCalls = 0;
        EXPECT_EQ(row.run(container, &downstreamComputes, &listenerCalls), 0);
        EXPECT_EQ(downstreamComputes, 1) << "only the first compute; the change stopped upstream";
    }
}

// Two providers read the same source and a third adds them up. If the bottom ran after only one
// side was updated, it would see a mixed pair: going from 1 to 2, a new left of 3 with an old
// right of 10 breaks the relation checked below, since (3 - 1) * 10 is 20.
TEST(DerivedTest, DiamondRecomputesItsBottomOncePerChangeAndNeverSeesAMixedState) {
    int leftComputes = 0;
    int rightComputes = 0;
    int bottomComputes = 0;
    // Records each pair the bottom computes with, so that a passing mixed state is caught even if
    // a later recompute corrects the sum.
    std::vector<std::pair<int, int>> bottomInputs;
    auto source = valueProvider<int>("sourceProvider", 1);
    Provider<int> left{"leftProvider", [&](Ref& ref) {
                           ++leftComputes;
                           return ref.watch(source) + 1;
                       }};
    Provider<int> right{"rightProvider", [&](Ref& ref) {
                            ++rightComputes;
                            return ref.watch(source) * 10;
                        }};
    Provider<int> bottom{"bottomProvider", [&](Ref& ref) {
                             ++bottomComputes;
                             int l = ref.watch(left);
                             int r = ref.watch(right);
                             bottomInputs.emplace_back(l, r);
                             return l + r;
                         }};
    Container container;
    int listenerCalls = 0;
    auto s1 = container.listen(bottom, [&](const auto&, const auto&) { ++listenerCalls; });
    // Listening to both sides as well makes them observed in their own right, not only through the
    // bottom. The counts must still rise by one per change.
    auto s2 = container.listen(left, [](const auto&, const auto&) {});
    auto s3 = container.listen(right, [](const auto&, const auto&) {});
    auto& notifier = container.read(source.notifier());

    for (int value = 2; value <= 4; ++value) {
        notifier.setState(value);
    }

    // Each provider computes once when first listened to and once for each of the values 2, 3 and
    // 4. The listener hears only the three changes, not the initial value.
    EXPECT_EQ(leftComputes, 4);
    EXPECT_EQ(rightComputes, 4);
    EXPECT_EQ(bottomComputes, 4);
    EXPECT_EQ(listenerCalls, 3);
    // Left is the source plus 1 and right is the source times 10, so undoing the left side must
    // lead to the right one. For the source value 4 the pair is (5, 40).
    for (const auto& [l, r] : bottomInputs) {
        EXPECT_EQ((l - 1) * 10, r) << "inputs of the same change";
    }
    EXPECT_EQ(container.read(bottom), 5 + 40);
}

// Each of the 50 links adds 1 to the one before it, so a source of 100 must arrive at the end as
// 150.
TEST(DerivedTest, LongChainPropagatesToItsEnd) {
    auto source = valueProvider<int>("sourceProvider", 0);
    std::vector<Provider<int>> chain;
    chain.reserve(50);
    for (int i = 0; i < 50; ++i) {
        if (i == 0) {
            chain.emplace_back("link0", [&](Ref& ref) { return ref.watch(source) + 1; });
        } else {
            // The previous link is copied into the lambda. Looking up the back of the vector at
            // compute time would instead find the last link, which would then watch itself.
            const Provider<int> previous = chain.back();
            chain.emplace_back("link" + std::to_string(i),
                               [previous](Ref& ref) { return ref.watch(previous) + 1; });
        }
    }
    Container container;
    // Empty until the listener runs, so a lost notification differs from a wrong value.
    std::optional<int> last;
    auto sub = container.listen(chain.back(), [&](const auto&, const int& v) { last = v; });
    container.read(source.notifier()).setState(100);
    EXPECT_EQ(last, 150);
}

// The level depends on a projection of the settings, not on the whole record, so only a change of
// that projection may run it again.
TEST(DerivedTest, SelectionRecomputesOnlyWhenTheSelectedFieldChanges) {
    int computes = 0;
    auto settings =
        valueProvider<SettingsPtr>("settingsProvider", std::make_shared<const Settings>());
    Provider<std::string> level{
        "logLevelProvider", [&](Ref& ref) {
            ++computes;
            bool open =
                ref.watch(settings.select([](const SettingsPtr& s) { return s->openLogs; }));
            return open ? std::string("info") : "error";
        }};
    Container container;
    std::vector<std::string> seen;
    auto sub =
        container.listen(level, [&](const auto&, const std::string& v) { seen.push_back(v); });
    auto& notifier = container.read(settings.notifier());

    // The state points to a const record, so a change copies the record, edits the copy and wraps
    // it in a new pointer. The old state stays intact for comparison.
    notifier.updateState([](const SettingsPtr& s) {
        auto next = *s;
        next.port = 1;
        return std::make_shared<const Settings>(next);
    });
    EXPECT_EQ(computes, 1) << "another field changed";

    notifier.updateState([](const SettingsPtr& s) {
        auto next = *s;
        next.openLogs = true;
        return std::make_shared<const Settings>(next);
    });
    EXPECT_EQ(computes, 2);
    // The initial result was error, but the listener is not called for it, so only the later
    // change to info is recorded.
    EXPECT_EQ(seen, (std::vector<std::string>{"info"}));
}

TEST(DerivedTest, SelectionsSeenAtTheAssignmentStillRecomputeWhenReadLater) {
    // Guards against a provider keeping a stale value when the projection that changed was
    // compared as the notifier was assigned, and the provider itself was read only afterwards.
    int computes = 0;
    auto settings =
        valueProvider<SettingsPtr>("settingsProvider", std::make_shared<const Settings>());
    Provider<std::string> summary{
        "summaryProvider", [&](Ref& ref) {
            ++computes;
            bool open =
                ref.watch(settings.select([](const SettingsPtr& s) { return s->openLogs; }));
            int port = ref.watch(settings.select([](const SettingsPtr& s) { return s->port; }));
            return std::to_string(port) + (open ? " info" : " error");
        }};
    Container container;
    auto& notifier = container.read(settings.notifier());
    // Sets both fields on every call, so a step that repeats a field's current value leaves that
    // selection equal.
    auto change = [&notifier](int port, bool openLogs) {
        notifier.updateState([port, openLogs](const SettingsPtr& s) {
            auto next = *s;
            next.port = port;
            next.openLogs = openLogs;
            return std::make_shared<const Settings>(next);
        });
    };
    EXPECT_EQ(container.read(summary), "7890 error");
    // The counts in the steps are running totals that start from this first compute, so going on
    // with another number would make them all meaningless.
    ASSERT_EQ(computes, 1);

    struct Step {
        const char* name;
        int port;
        bool openLogs;
        std::string value;
        int computes;
    };
    // The steps build on one another. The first repeats the initial values and must not compute,
    // the second changes only the port, the third changes both selections yet costs one compute,
    // and the last turns only the logs off again. The total therefore goes 1, 2, 3, 4.
    const std::vector<Step> steps = {
        {"nothing it selects", 7890, false, "7890 error", 1},
        {"the second selection", 7, false, "7 error", 2},
        {"both selections", 8, true, "8 info", 3},
        {"the first selection", 8, false, "8 error", 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        change(step.port, step.openLogs);
        // A second assignment before the read must not hide the first one's change.
        notifier.updateState(
            [](const SettingsPtr& s) { return std::make_shared<const Settings>(*s); });
        // The value is read before the count is checked, because with no listener the recompute
        // happens during the read.
        EXPECT_EQ(container.read(summary), step.value);
        EXPECT_EQ(computes, step.computes);
    }
}

// A provider depends only on what its latest compute watched. While the flag is false the detail
// is never reached, so changing it costs nothing; once the flag is true, each change of the detail
// counts.
TEST(DerivedTest, DependenciesFollowTheBranchTheComputeTook) {
    int expensiveComputes = 0;
    auto useDetail = valueProvider<bool>("useDetailProvider", false);
    auto detail = valueProvider<int>("detailProvider", 1);
    Provider<int> view{"viewProvider", [&](Ref& ref) {
                           ++expensiveComputes;
                           return ref.watch(useDetail) ? ref.watch(detail) : -1;
                       }};
    Container container;
    auto sub = container.listen(view, [](const auto&, const auto&) {});
    auto& detailNotifier = container.read(detail.notifier());
    // The detail becomes 2 unnoticed, yet the later switch of the flag has to pick up this value
    // and not the initial 1.
    detailNotifier.setState(2);
    EXPECT_EQ(expensiveComputes, 1) << "the detail was not watched";
    container.read(useDetail.notifier()).setState(true);
    EXPECT_EQ(container.read(view), 2);
    detailNotifier.setState(3);
    // The three computes are the first one, the flag's change and the detail's change to 3. The
    // count is checked before the read, so the recompute must come from the assignment, because
    // the view has a listener.
    EXPECT_EQ(expensiveComputes, 3);
    EXPECT_EQ(container.read(view), 3);
}

TEST(DerivedTest, CycleIsReportedAndTheGraphRecoversWhenItIsBroken) {
    auto loop = valueProvider<bool>("loopProvider", true);
    // The two providers refer to each other, so the first reaches the second through this pointer.
    // It is captured by reference and has to be set before anything is computed.
    Provider<int>* bPtr = nullptr;
    Provider<int> a{"aProvider", [&](Ref& ref) { return ref.watch(loop) ? ref.watch(*bPtr) : 1; }};
    Provider<int> b{"bProvider", [&](Ref& ref) { return ref.watch(a) + 1; }};
    bPtr = &b;
    Container container;
    auto sub = container.listen(loop, [](const auto&, const auto&) {});
    try {
        // Computing a needs b, and b needs a, which is still being computed. The message names the
        // whole path and ends with the provider it began with.
        container.read(a);
        FAIL() << "expected a cycle";
    } catch (const ReactiveError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Cycle);
        EXPECT_EQ(std::string(e.what()), "provider cycle: aProvider -> bProvider -> aProvider");
    }
    // The first provider watched the flag before it entered the cycle, so switching the flag can
    // bring it back. It then gives 1 without touching b, and b gives 1 + 1 = 2.
    container.read(loop.notifier()).setState(false);
    EXPECT_EQ(container.read(a), 1);
    EXPECT_EQ(container.read(b), 2);
}

// Follows a failed compute through the graph: the error is kept like a value, passed on to the
// provider that depends on it, kept away from a sibling that only shares the input, and replaced
// once the input is valid again.
TEST(DerivedTest, ComputeErrorIsStoredRethrownDownstreamAndRecoverable) {
    int faultyComputes = 0;
    auto input = valueProvider<int>("inputProvider", 1);
    Provider<int> checked{"checkedProvider", [&](Ref& ref) {
                              ++faultyComputes;
                              // The input is watched before the throw, so the failed compute still
                              // depends on it and runs again when it changes.
                              int v = ref.watch(input);
                              if (v < 0) {
                                  throw std::invalid_argument("negative input");
                              }
                              return v;
                          }};
    Provider<int> plusOne{"plusOneProvider", [&](Ref& ref) { return ref.watch(checked) + 1; }};
    Provider<int> sibling{"siblingProvider", [&](Ref& ref) { return ref.watch(input) * 2; }};
    Container container;
    std::vector<std::string> events;
    auto s1 = container.listen(
        plusOne,
        [&](const std::optional<int>& prev, const int& next) {
            events.push_back(std::to_string(prev.value_or(0)) + "->" + std::to_string(next));
        },
        false,
        [&](std::exception_ptr e) {
            // An exception pointer can be examined only by rethrowing it. Catching the exact type
            // also shows that the error came through the second provider without being wrapped.
            try {
                std::rethrow_exception(e);
            } catch (const std::invalid_argument& error) {
                events.push_back(std::string("error: ") + error.what());
            }
        });
    int siblingCalls = 0;
    auto s2 = container.listen(sibling, [&](const auto&, const auto&) { ++siblingCalls; });
    auto& notifier = container.read(input.notifier());

    notifier.setState(-1);
    EXPECT_THROW(container.read(checked), std::invalid_argument);
    EXPECT_THROW(container.read(plusOne), std::invalid_argument);
    // One compute gave the initial value and one failed on -1. The reads above add none, even
    // though each of them throws.
    EXPECT_EQ(faultyComputes, 2) << "readers get the stored error, not a new compute";
    // The sibling went from 2 to -2, so its listener ran despite the failure next to it.
    EXPECT_EQ(siblingCalls, 1);

    notifier.setState(4);
    EXPECT_EQ(container.read(plusOne), 5);
    // The previous value after the recovery is 2, the last good result, so an error does not clear
    // what the listener is told it had before.
    EXPECT_EQ(events, (std::vector<std::string>{"error: negative input", "2->5"}));
}

// The listener below passes no error callback, so the container's handler is the only place where
// the failure can be seen.
TEST(DerivedTest, ListenerWithoutErrorCallbackSendsTheErrorToTheUncaughtHandler) {
    std::vector<std::string> uncaught;
    // The handler is set before the options are passed to the container. The list it fills is
    // declared earlier than the container and therefore outlives it.
    ContainerOptions options;
    options.onUncaughtError = [&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& error) {
            uncaught.emplace_back(error.what());
        }
    };
    // Starting at 0 makes the first compute succeed, so the error comes from the change to 1 and
    // not from the call that begins listening.
    auto input = valueProvider<int>("inputProvider", 0);
    Provider<int> failing{"failingProvider", [&](Ref& ref) {
                              if (ref.watch(input) == 1) {
                                  throw std::runtime_error("bad input");
                              }
                              return 0;
                          }};
    Container container(options);
    auto sub = container.listen(failing, [](const auto&, const auto&) {});
    container.read(input.notifier()).setState(1);
    EXPECT_EQ(uncaught, (std::vector<std::string>{"bad input"}));
}

// The override is read through a second provider, which shows that watching it gives the
// replacement as well. The counter staying at 0 proves that the real compute was not run even
// once.
TEST(DerivedTest, OverriddenProviderAnswersTheGivenValueWithoutComputing) {
    int computes = 0;
    Provider<std::string> platform{"platformProvider", [&](Ref&) {
                                       ++computes;
                                       return std::string("real");
                                   }};
    Provider<std::string> greeting{"greetingProvider",
                                   [&](Ref& ref) { return "on " + ref.watch(platform); }};
    Container container({platform.overrideWithValue("fake")});
    EXPECT_EQ(container.read(greeting), "on fake");
    EXPECT_EQ(computes, 0);
}

}  // namespace
}  // namespace vostrel::reactive
