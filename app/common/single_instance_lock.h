#pragma once
// One client process per user: an exclusive lock on home/vostrel.lock, taken without waiting and
// held until the process ends or release() gives it up (a start-up that fails on its way out). Only
// the first acquire() does any work; later calls give the same result. Any failure counts as
// "another instance runs"; a failure for any other reason than a lock held elsewhere is logged with
// its reason.
//
// Threading: main thread only. The application environment owns the client's instance.

#include <optional>

#include "platform/async/future.h"

namespace vostrel {

class AppPath;
class CommonPrint;

class SingleInstanceLock {
  public:
    SingleInstanceLock(const AppPath& paths, CommonPrint& print);
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when this process holds the lock.
    async::Future<bool> acquire();
    // Gives the lock up at once, so a new launch can start while this process is still ending.
    // Later acquire() calls answer false. Does nothing when the lock is not held.
    void release();

  private:
    const AppPath& paths_;
    CommonPrint& print_;
    // The outcome of the first call, shared by every later one.
    std::optional<async::Future<bool>> result_;
    // The descriptor that carries the lock; closed only by release().
    int handle_ = -1;

    static async::Future<bool> lock(SingleInstanceLock* self);
};

}  // namespace vostrel
