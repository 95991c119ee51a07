#pragma once
// Test support: replaces the process-wide uncaught-error handler for one test and restores the
// previous one when the test ends, so a failing test cannot leak its handler into the next.

#include <utility>

#include "platform/async/future.h"

namespace vostrel::async {

class HandlerGuard {
  public:
    explicit HandlerGuard(UncaughtErrorHandler handler)
        : previous_(setUncaughtErrorHandler(std::move(handler))) {}
    ~HandlerGuard() { setUncaughtErrorHandler(previous_); }
    HandlerGuard(const HandlerGuard&) = delete;
    HandlerGuard& operator=(const HandlerGuard&) = delete;

  private:
    UncaughtErrorHandler previous_;
};

}  // namespace vostrel::async
