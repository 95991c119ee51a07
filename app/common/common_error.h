#pragma once
// Typed errors of the shared timing helpers. what() is the stable text callers show or match.

#include <stdexcept>
#include <string>

namespace vostrel {

enum class CommonErrorKind {
    // retry() ran its task three times and the last result still asked for another try.
    retryExhausted,
    // FutureExt::guardWithTimeout() gave up waiting; what() is the caller's message.
    guardTimedOut,
};

class CommonError : public std::runtime_error {
  public:
    CommonError(CommonErrorKind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    CommonErrorKind kind() const noexcept { return kind_; }

  private:
    CommonErrorKind kind_;
};

}  // namespace vostrel
