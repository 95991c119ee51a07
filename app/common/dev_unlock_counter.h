#pragma once
// Counts taps on the settings title: five taps with no gap over 3 seconds (each gap measured from
// the previous tap) unlock developer mode. Each tap brings its time (the caller's clock). Main
// thread only.

#include <chrono>

#include "platform/async/clock.h"

namespace vostrel {

class DevUnlockCounter {
  public:
    static constexpr int kRequiredTaps = 5;
    static constexpr std::chrono::seconds kWindow{3};

    // True on the unlocking tap, made at `now` (the count then starts again).
    bool registerTap(async::WallTime now);

  private:
    int count_ = 0;
    async::WallTime lastTap_{};
};

}  // namespace vostrel
