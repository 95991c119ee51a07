// Cost of awaiting futures: the figure is the time per iteration, the target is in the label.

#include <benchmark/benchmark.h>

#include "platform/async/future.h"
#include "platform/async/microtask.h"

namespace {

using vostrel::async::Completer;
using vostrel::async::drainMicrotasks;
using vostrel::async::Future;

Future<long> awaitMany(Future<int> ready, long count) {
    long total = 0;
    for (long i = 0; i < count; ++i) {
        int v = co_await ready;
        total += v;
    }
    co_return total;
}

// One co_await of an already completed future inside a running coroutine, timed in batches of
// 1000 awaits (the figure is time_per_await, in seconds with an SI suffix: 20n is 20 ns).
void BM_AwaitCompletedFutureBatch(benchmark::State& state) {
    Future<int> ready = Future<int>::ready(1);
    const long batch = 1000;
    for (auto _ : state) {
        Future<long> sum = awaitMany(ready, batch);
        benchmark::DoNotOptimize(sum.value());
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["time_per_await"] =
        benchmark::Counter(static_cast<double>(state.iterations() * batch),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel("target: time_per_await under 1 us");
}
BENCHMARK(BM_AwaitCompletedFutureBatch);

Future<int> awaitOne(Future<int> pending) {
    int v = co_await pending;
    co_return v + 1;
}

// A coroutine suspends on a pending future, which is completed later; the waiter is resumed from
// the microtask queue.
void BM_AwaitPendingFutureCompletedLater(benchmark::State& state) {
    for (auto _ : state) {
        Completer<int> completer;
        Future<int> result = awaitOne(completer.future());
        completer.complete(1);
        drainMicrotasks();
        benchmark::DoNotOptimize(result.value());
    }
    state.SetLabel("target: Time under 5 us (5000 ns)");
}
BENCHMARK(BM_AwaitPendingFutureCompletedLater);

}  // namespace

BENCHMARK_MAIN();
