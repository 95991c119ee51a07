#pragma once
// PacedBatch: items made during a turn of the main loop, handed over together on a later turn.
//
// A hand-over that costs much (a store that rebuilds a map of ten thousand entries and wakes its
// listeners) spaces out the next one by nine times its own length, so hand-overs take at most
// about a tenth of the loop's time however fast items come, and the cost of a long burst grows
// with its length instead of with its square. Cheap hand-overs still happen on the next turn. The
// cost is read from the current clock: under a test clock every hand-over is on the next turn.
//
// Threading: main thread only. Destroying the batch (or clear()) drops what waits, with its timer;
// the batch must outlive its hand-over callback's run.

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/timer.h"

namespace vostrel::async {

template <class T>
class PacedBatch {
  public:
    using HandOver = std::function<void(std::vector<T>)>;

    explicit PacedBatch(HandOver handOver) : handOver_(std::move(handOver)) {}
    PacedBatch(const PacedBatch&) = delete;
    PacedBatch& operator=(const PacedBatch&) = delete;

    void add(T item) {
        waiting_.push_back(std::move(item));
        if (!timer_.isActive()) {
            timer_ = Timer::oneShot(spacing_, [this] { handOverNow(); });
        }
    }

    // Hands over what waits at once, whatever the pacing (a run that ends stores its last).
    void handOverNow() {
        timer_.cancel();
        if (waiting_.empty()) {
            return;
        }
        std::vector<T> batch = std::move(waiting_);
        waiting_.clear();
        const MonotonicTime start = currentClock().monotonicNow();
        handOver_(std::move(batch));
        const Duration took = currentClock().monotonicNow() - start;
        spacing_ = std::min<Duration>(took * kOtherWorkShare, kLongestSpacing);
    }

    void clear() {
        timer_.cancel();
        waiting_.clear();
    }

  private:
    // Nine parts of the loop's time left to everything else.
    static constexpr int kOtherWorkShare = 9;
    // One slow hand-over (a page fault, a busy machine) holds the next one back no longer.
    static constexpr Duration kLongestSpacing = std::chrono::milliseconds(500);

    HandOver handOver_;
    std::vector<T> waiting_;
    Timer timer_;
    Duration spacing_{0};
};

}  // namespace vostrel::async
