// listen(): immediate first call, projections, and subscriptions that change while a
// notification is being delivered.

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/reactive/reactive.h"
#include "tests/support/reactive/support.h"

namespace vostrel::reactive {
namespace {

using testing::valueProvider;

// The defaulted equality compares fields, but the tests store this type behind ProxyPtr, so a
// provider sees pointers and a freshly made Proxy counts as a change even when one unrelated field
// differs.
struct Proxy {
    bool isStart = false;
    bool systemProxy = false;
    int port = 7890;
    bool operator==(const Proxy&) const = default;
};
using ProxyPtr = std::shared_ptr<const Proxy>;

// Edits a copy and wraps it in a new pointer, so whoever holds the old ProxyPtr keeps an unchanged
// object. The pointer must not be null, and because edit is a plain function pointer the lambdas
// passed in cannot capture anything.
ProxyPtr with(const ProxyPtr& p, void (*edit)(Proxy&)) {
    Proxy next = *p;
    edit(next);
    return std::make_shared<const Proxy>(next);
}

TEST(ListenTest, FireImmediatelyCallsOnceWithNoPreviousValue) {
    struct Row {
        const char* name;
        bool fireImmediately;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"fire immediately", true, {"none->1", "1->2"}},
        {"only later changes", false, {"1->2"}},
    };
    // Provider and container are made anew for each row; otherwise the second row would start from
    // the 2 assigned by the first and see no change.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto provider = valueProvider<int>("countProvider", 1);
        Container container;
        std::vector<std::string> calls;
        auto sub = container.listen(
            provider,
            [&](const std::optional<int>& prev, const int& next) {
                // The previous value is empty only in the immediate call, which has nothing before
                // it, hence "none->1". Later calls carry the value before the change.
                calls.push_back((prev ? std::to_string(*prev) : "none") + "->" +
                                std::to_string(next));
            },
            row.fireImmediately);
        container.read(provider.notifier()).setState(2);
        EXPECT_EQ(calls, row.expected);
    }
}

TEST(ListenTest, SelectNotifiesOnlyWhenTheProjectionChanges) {
    auto state = valueProvider<ProxyPtr>("proxyStateProvider", std::make_shared<const Proxy>());
    Container container;
    std::vector<std::pair<bool, bool>> seen;
    // The callback dereferences prev without a check. That holds because no immediate call is
    // requested: the projection at subscription time, false, is the baseline handed to the first
    // call.
    auto sub = container.listen(
        select(state, [](const ProxyPtr& p) { return p->isStart && p->systemProxy; }),
        [&](const std::optional<bool>& prev, const bool& next) { seen.emplace_back(*prev, next); });
    auto& notifier = container.read(state.notifier());

    // Each step installs a new Proxy, so the provider itself changes four times. The projection
    // goes false, false, true, true, and only the third assignment crosses from false to true.
    notifier.setState(with(notifier.state(), [](Proxy& p) { p.port = 1; }));
    notifier.setState(with(notifier.state(), [](Proxy& p) { p.isStart = true; }));
    EXPECT_TRUE(seen.empty()) << "the projection stayed false";
    notifier.setState(with(notifier.state(), [](Proxy& p) { p.systemProxy = true; }));
    notifier.setState(with(notifier.state(), [](Proxy& p) { p.port = 2; }));

    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{false, true}}));
    // The last port edit did reach the provider even though the listener was not told of it. Here
    // the projection is used for a single read rather than a subscription.
    EXPECT_EQ(container.read(state.select([](const ProxyPtr& p) { return p->port; })), 2);
}

TEST(ListenTest, AfterAnErrorTheNextValueIsAChangeForEveryListener) {
    // Symptom guarded against: a select listener that had seen an error was not told when the
    // provider recovered to a value with the same projection.
    auto input = valueProvider<int>("inputProvider", 2);
    // A negative input makes the compute throw, which turns the provider's result into an error
    // and sends listeners to their error callback instead of the value callback.
    Provider<int> checked{"checkedProvider", [input](Ref& ref) {
                              const int value = ref.watch(input);
                              if (value < 0) {
                                  throw std::runtime_error("negative");
                              }
                              return value;
                          }};
    Container container;
    std::vector<std::string> log;
    // Builds one error callback per listener. The name is copied as a pointer, which is enough
    // because both callers pass string literals; the log is shared by reference.
    auto onError = [&log](const char* who) {
        return [&log, who](std::exception_ptr) { log.push_back(std::string(who) + " error"); };
    };
    // An empty previous value would show up as -99. The expected "plain 2->4" therefore proves
    // that the last good value outlives the error in between.
    auto plain = container.listen(
        checked,
        [&](const std::optional<int>& prev, const int& next) {
            log.push_back("plain " + std::to_string(prev.value_or(-99)) + "->" +
                          std::to_string(next));
        },
        false, onError("plain"));
    auto even = container.listen(
        checked.select([](const int& v) { return v % 2 == 0; }),
        [&](const std::optional<bool>& prev, const bool& next) {
            log.push_back(std::string("even ") + (prev ? (*prev ? "true" : "false") : "none") +
                          "->" + (next ? "true" : "false"));
        },
        false, onError("even"));
    auto& notifier = container.read(input.notifier());

    // With -1 both listeners get the error. With 4 the parity is the same as for the starting 2,
    // yet the even listener must still hear "true->true", since it last heard of an error.
    notifier.setState(-1);
    notifier.setState(4);

    EXPECT_EQ(log, (std::vector<std::string>{"plain error", "even error", "plain 2->4",
                                             "even true->true"}));
}

TEST(ListenTest, ListenerClosedDuringANotificationIsNotCalledAgain) {
    auto provider = valueProvider<int>("valueProvider", 0);
    Container container;
    std::vector<std::string> calls;
    // Declared ahead of the first listener because that listener's callback closes it by
    // reference. It is assigned before any change is made, so the callback finds the real
    // subscription.
    Subscription second;
    Subscription first = container.listen(provider, [&](const auto&, const int& v) {
        calls.push_back("first " + std::to_string(v));
        second.close();
    });
    second = container.listen(provider, [&](const auto&, const int& v) {
        calls.push_back("second " + std::to_string(v));
    });
    // Default-constructed and assigned afterwards, so that the callback can refer to its own
    // subscription and close it while it is being called.
    Subscription selfClosing;
    selfClosing = container.listen(provider, [&](const auto&, const int& v) {
        calls.push_back("self " + std::to_string(v));
        selfClosing.close();
    });
    auto& notifier = container.read(provider.notifier());

    notifier.setState(1);
    notifier.setState(2);

    // On the first change the first listener closes the second before its turn comes, so "second
    // 1" must not appear, and the third one runs once and closes itself. On the second change only
    // the first listener is left.
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "self 1", "first 2"}));
    EXPECT_FALSE(second.active());
    EXPECT_TRUE(first.active());
}

TEST(ListenTest, ListenerAddedDuringANotificationStartsWithTheNextChange) {
    auto provider = valueProvider<int>("valueProvider", 0);
    Container container;
    std::vector<std::string> calls;
    Subscription late;
    auto first = container.listen(provider, [&](const auto&, const int&) {
        // A default-constructed subscription is not active, so the first change subscribes; on the
        // second change the guard stops a duplicate subscription.
        if (!late.active()) {
            // Subscribing in the middle of the change to 1 takes 1 as the baseline. The new
            // listener is skipped for that change and its first call is "1->2", so prev is set
            // when it is dereferenced.
            late = container.listen(provider, [&](const std::optional<int>& prev, const int& v) {
                calls.push_back("late " + std::to_string(*prev) + "->" + std::to_string(v));
            });
        }
    });
    auto& notifier = container.read(provider.notifier());
    notifier.setState(1);
    EXPECT_TRUE(calls.empty());
    notifier.setState(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"late 1->2"}));
}

TEST(ListenTest, ListenerOnADerivedProviderReceivesEachDistinctResult) {
    auto running = valueProvider<std::optional<int>>("runTimeProvider", std::nullopt);
    Provider<bool> isStart{"isStartProvider",
                           [&](Ref& ref) { return ref.watch(running).has_value(); }};
    Container container;
    std::vector<bool> seen;
    // The immediate call records the starting false, as the optional is empty at first.
    auto sub = container.listen(
        isStart, [&](const auto&, const bool& v) { seen.push_back(v); }, true);
    auto& notifier = container.read(running.notifier());
    // The inputs 1000, 3000, none and 5 compute to true, true, false and true. Going from 1000 to
    // 3000 changes the source but not the derived flag, so four assignments add only three
    // entries.
    for (std::optional<int> v : {std::optional<int>(1000), std::optional<int>(3000),
                                 std::optional<int>(), std::optional<int>(5)}) {
        notifier.setState(v);
    }
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false, true}));
}

}  // namespace
}  // namespace vostrel::reactive
