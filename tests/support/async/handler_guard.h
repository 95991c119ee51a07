#pragma once
// Test support: replaces the process-wide uncaught-error handler for one test and restores the
// previous one when the test ends, so a failing test cannot leak its handler into the next.

#include <exception>
#include <string>
#include <utility>
#include <vector>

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

// Collects the what() texts of the errors that reach the uncaught-error handler while it lives.
class ReportedErrors {
  public:
    ReportedErrors()
        : guard_([this](std::exception_ptr error) {
              try {
                  std::rethrow_exception(error);
              } catch (const std::exception& e) {
                  texts_.emplace_back(e.what());
              } catch (...) {
                  texts_.emplace_back("(not a std::exception)");
              }
          }) {}
    const std::vector<std::string>& texts() const noexcept { return texts_; }

  private:
    std::vector<std::string> texts_;
    HandlerGuard guard_;
};

}  // namespace vostrel::async
