// Propagation of one assignment to 1,000 dependants. Target: under 1 ms per assignment,
// listeners and recomputes included.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/reactive/reactive.h"

namespace {

using namespace vostrel::reactive;

// Also the length of Wide::fields, so watcher i and field i pair up in the select benchmark and
// indices run from 0 to 999.
constexpr int kDependants = 1000;
constexpr const char* kTarget = "target < 1 ms";

class Counter : public Notifier<int> {
  public:
    // The new value differs from the old one on every call, so no iteration assigns an unchanged
    // state.
    void add() { setState(state() + 1); }

  protected:
    int build(Ref&) override { return 0; }
};

struct Wide {
    std::vector<int> fields = std::vector<int>(kDependants, 0);
    bool operator==(const Wide&) const = default;
};

class WideState : public Notifier<std::shared_ptr<const Wide>> {
  public:
    // The published record is const and shared, so a change copies all 1,000 ints and publishes a
    // new pointer; that copy is part of the measured time. The index is not checked: field must be
    // in 0..999.
    void bump(int field) {
        auto next = *state();
        ++next.fields[field];
        setState(std::make_shared<const Wide>(std::move(next)));
    }

  protected:
    std::shared_ptr<const Wide> build(Ref&) override { return std::make_shared<const Wide>(); }
};

// One notifier, 1,000 derived providers watching it, each with a listener.
void BM_FanOutToListenedDerived(benchmark::State& state) {
    NotifierProvider<Counter> source{"sourceProvider"};
    std::vector<Provider<int>> dependants;
    dependants.reserve(kDependants);
    for (int i = 0; i < kDependants; ++i) {
        // Each dependant adds its own index, so their values differ: with the counter at 5,
        // dependant 3 yields 8.
        dependants.emplace_back("dependant" + std::to_string(i),
                                [source, i](Ref& ref) { return ref.watch(source) + i; });
    }
    Container container;
    long long delivered = 0;
    // Holds the subscriptions until the function ends, past the timed loop and the count check.
    std::vector<Subscription> subs;
    for (const auto& d : dependants) {
        subs.push_back(container.listen(d, [&](const auto&, const int&) { ++delivered; }));
    }
    Counter& counter = container.read(source.notifier());
    for (auto _ : state) {
        counter.add();
    }
    // Exact equality catches both missed and duplicate deliveries: 200 iterations must give
    // 200,000 calls. A call made while subscribing would also break it.
    if (delivered != static_cast<long long>(state.iterations()) * kDependants) {
        state.SkipWithError("not every dependant was notified");
    }
    state.SetLabel(kTarget);
}
BENCHMARK(BM_FanOutToListenedDerived)->Unit(benchmark::kMillisecond);

// A chain of 1,000 derived providers, the last one listened.
void BM_ChainOfDerived(benchmark::State& state) {
    NotifierProvider<Counter> source{"sourceProvider"};
    std::vector<Provider<int>> chain;
    chain.reserve(kDependants);
    chain.emplace_back("link0", [source](Ref& ref) { return ref.watch(source) + 1; });
    for (int i = 1; i < kDependants; ++i) {
        // A copy for the lambda to own, so the link does not refer to an element of the vector.
        Provider<int> previous = chain.back();
        chain.emplace_back("link" + std::to_string(i),
                           [previous](Ref& ref) { return ref.watch(previous) + 1; });
    }
    Container container;
    int last = 0;
    auto sub = container.listen(chain.back(), [&](const auto&, const int& v) { last = v; });
    Counter& counter = container.read(source.notifier());
    for (auto _ : state) {
        counter.add();
    }
    // Each of the 1,000 links adds 1, so after three assignments the counter is 3 and the last
    // link must have delivered 1003.
    if (last != counter.state() + kDependants) {
        state.SkipWithError("the chain did not reach its end");
    }
    state.SetLabel(kTarget);
}
BENCHMARK(BM_ChainOfDerived)->Unit(benchmark::kMillisecond);

// 1,000 widget-like watchers, each selecting one field of a record; one field changes, so
// every watcher checks its projection and one is invalidated and runs again.
void BM_SelectByThousandWatchers(benchmark::State& state) {
    NotifierProvider<WideState> wide{"wideProvider"};
    Container container;
    std::vector<Watcher> watchers;
    std::vector<std::function<void(Ref&)>> bodies;
    std::vector<int> dirty;
    watchers.reserve(kDependants);
    for (int i = 0; i < kDependants; ++i) {
        bodies.emplace_back([wide, i](Ref& ref) {
            benchmark::DoNotOptimize(ref.watch(
                wide.select([i](const std::shared_ptr<const Wide>& w) { return w->fields[i]; })));
        });
        // The callback only notes the index; the timed loop runs the body again once bump has
        // returned.
        watchers.push_back(container.watcher([&dirty, i] { dirty.push_back(i); }));
        // This first run makes the watcher watch its field; without it a bump would have nothing
        // to invalidate.
        watchers.back().run(bodies.back());
    }
    WideState& notifier = container.read(wide.notifier());
    int field = 0;
    for (auto _ : state) {
        notifier.bump(field);
        for (int i : dirty) {
            watchers[i].run(bodies[i]);
        }
        // bump(7) changes only field 7, so dirty must be exactly {7}; an empty list or a second
        // entry means the selection failed.
        if (dirty.size() != 1) {
            state.SkipWithError("expected exactly one watcher to run again");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        dirty.clear();
        // Moves the change to another watcher each time and wraps from 999 to 0.
        field = (field + 1) % kDependants;
    }
    state.SetLabel(kTarget);
}
BENCHMARK(BM_SelectByThousandWatchers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
