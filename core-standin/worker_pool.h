#pragma once
// A bound on the background work of the stand-in core: at most `threads` jobs run at once, each
// on a worker thread; further jobs wait, in the order they came, for a running one to end. After
// each job the worker gives the heap memory it freed back to the system, so a large parse does
// not leave the core holding what it needed for a moment.
//
// Jobs follow async::runInBackground: they take copies, share nothing with the main thread and
// return one value. Main thread only; the pool outlives the jobs it runs.

#include <malloc.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <type_traits>
#include <utility>

#include "platform/async/future.h"
#include "platform/async/worker.h"

namespace vostrel::standin {

class WorkerPool {
  public:
    explicit WorkerPool(std::size_t threads) : threads_(threads) {}
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    template <class F, class... Args>
    auto run(F fn, Args... args) -> async::Future<std::invoke_result_t<F&, Args&...>> {
        auto waiting = slot();
        co_await waiting;
        Slot held(*this);
        auto working =
            async::runInBackground(&trimmed<F, Args...>, std::move(fn), std::move(args)...);
        auto result = co_await working;
        co_return result;
    }

    std::size_t running() const noexcept { return running_; }

  private:
    // Releases a slot when the job that held it ends, however it ends.
    class Slot {
      public:
        explicit Slot(WorkerPool& pool) : pool_(pool) {}
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { pool_.release(); }

      private:
        WorkerPool& pool_;
    };

    template <class F, class... Args>
    static std::invoke_result_t<F&, Args&...> trimmed(F fn, Args... args) {
        auto result = std::invoke(fn, args...);
        ::malloc_trim(0);
        return result;
    }

    async::Future<void> slot() {
        if (running_ < threads_) {
            ++running_;
            return async::Future<void>::ready();
        }
        waiting_.emplace_back();
        return waiting_.back().future();
    }

    void release() {
        if (waiting_.empty()) {
            --running_;
            return;
        }
        // The slot passes straight to the next job in line.
        async::Completer<void> next = std::move(waiting_.front());
        waiting_.pop_front();
        next.complete();
    }

    std::size_t threads_;
    std::size_t running_ = 0;
    std::deque<async::Completer<void>> waiting_;
};

}  // namespace vostrel::standin
