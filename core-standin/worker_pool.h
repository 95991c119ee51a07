#pragma once
// A bound on the background work of the stand-in core: at most `threads` jobs run at once, each
// on a worker thread; further jobs wait, in the order they came, for a running one to end. Once
// the pool has been idle for `trimAfter`, the heap memory the jobs freed is given back to the
// system, so a large parse does not leave the core holding what it needed for a moment, while
// requests that follow each other closely reuse the memory without faulting it in again.
//
// Jobs follow async::runInBackground: they take copies, share nothing with the main thread and
// return one value. Main thread only; the pool outlives the jobs it runs.

#include <malloc.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <type_traits>
#include <utility>

#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/async/worker.h"

namespace vostrel::standin {

class WorkerPool {
  public:
    explicit WorkerPool(std::size_t threads,
                        std::chrono::milliseconds trimAfter = std::chrono::milliseconds(300))
        : threads_(threads), trimAfter_(trimAfter) {}
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    template <class F, class... Args>
    auto run(F fn, Args... args) -> async::Future<std::invoke_result_t<F&, Args&...>> {
        auto waiting = slot();
        co_await waiting;
        Slot held(*this);
        auto working = async::runInBackground(std::move(fn), std::move(args)...);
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

    static int trim() { return ::malloc_trim(0); }

    async::Future<void> slot() {
        idleTrim_.cancel();
        if (running_ < threads_) {
            ++running_;
            return async::Future<void>::ready();
        }
        waiting_.emplace_back();
        return waiting_.back().future();
    }

    void release() {
        if (waiting_.empty()) {
            if (--running_ == 0) {
                idleTrim_ = async::Timer::oneShot(
                    trimAfter_, [] { async::spawn(async::runInBackground(&WorkerPool::trim)); });
            }
            return;
        }
        // The slot passes straight to the next job in line.
        async::Completer<void> next = std::move(waiting_.front());
        waiting_.pop_front();
        next.complete();
    }

    std::size_t threads_;
    std::chrono::milliseconds trimAfter_;
    std::size_t running_ = 0;
    async::Timer idleTrim_;
    std::deque<async::Completer<void>> waiting_;
};

}  // namespace vostrel::standin
