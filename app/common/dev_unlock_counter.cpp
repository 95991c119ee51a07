/*
 * Counts closely spaced taps: at 0, 2, 4, 6 and 8 seconds, the fifth unlocks.
 */
#include "app/common/dev_unlock_counter.h"

namespace vostrel {

bool DevUnlockCounter::registerTap(async::WallTime now) {
    // A gap of exactly 3 seconds still counts.
    if (now - lastTap_ > kWindow) {
        count_ = 0;
    }
    lastTap_ = now;
    if (++count_ >= kRequiredTaps) {
        count_ = 0;
        return true;
    }
    return false;
}

}  // namespace vostrel
