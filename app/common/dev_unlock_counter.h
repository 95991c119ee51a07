#pragma once
// Counts taps on the settings title: five taps with no gap over 3 seconds (each gap measured from
// the previous tap) unlock developer mode. Time comes from the given clock (the current async
// clock by default). Main thread only.

#include <chrono>

#include "platform/async/clock.h"

namespace vostrel {

class DevUnlockCounter {
  public:
    static constexpr int kRequiredTaps = 5;
    static constexpr std::chrono::seconds kWindow{3};

    explicit DevUnlockCounter(const async::Clock* clock = nullptr) : clock_(clock) {}

    // True on the unlocking tap (the count then starts again).
    bool registerTap();

  private:
    const async::Clock* clock_;
    int count_ = 0;
    async::WallTime lastTap_{};
};

}  // namespace vostrel
