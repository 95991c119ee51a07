#pragma once

// Errors of the provider container itself (misuse of the graph), as opposed to errors thrown by
// a provider's own compute, which the container stores and rethrows unchanged.

#include <stdexcept>
#include <string>

namespace vostrel::reactive {

enum class ErrorKind {
    Cycle,                 // a provider depends on itself, directly or through others
    ChangeWhileComputing,  // a notifier was assigned while a provider computes
    WatchOutsideCompute,   // watch() outside a compute, a notifier build or a watcher run
    NotifierNotReady,      // a notifier's state used before its build finished
};

class ReactiveError : public std::logic_error {
  public:
    ReactiveError(ErrorKind kind, const std::string& message)
        : std::logic_error(message), kind_(kind) {}
    ErrorKind kind() const noexcept { return kind_; }

  private:
    ErrorKind kind_;
};

}  // namespace vostrel::reactive
