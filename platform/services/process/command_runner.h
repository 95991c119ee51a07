#pragma once
// Runs a program to its end: an argument vector (the program is looked up on PATH; no shell ever
// sees the arguments), optional bytes for its standard input (written, then the input is closed),
// and its exit status with what it printed.
//
// Threading: main thread only; the result arrives on the default main context.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/async/clock.h"
#include "platform/async/future.h"

namespace vostrel::services {

struct CommandResult {
    // The exit status; -1 when the program was ended by a signal.
    int exitStatus = -1;
    std::string standardOutput;
    std::string standardError;
};

// The program could not be started (missing, not executable): "ProcessStartError: <reason>".
class ProcessStartError : public std::runtime_error {
  public:
    explicit ProcessStartError(const std::string& message)
        : std::runtime_error("ProcessStartError: " + message) {}
};

// The program did not end within its time limit and was killed:
// "<program> did not finish within <N> ms".
class CommandTimeoutError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct RunOptions {
    // Kill the program and fail with CommandTimeoutError when it has not ended by then (on the
    // current scheduler's clock); none waits as long as the program runs.
    std::optional<async::Duration> timeLimit;
};

class CommandRunner {
  public:
    virtual ~CommandRunner() = default;
    // Fails with ProcessStartError when the program cannot be started. `input` is wiped from
    // memory once written (it may hold a password).
    virtual async::Future<CommandResult> run(std::vector<std::string> argv, std::string input = {},
                                             RunOptions options = {}) = 0;
};

// Child processes through GSubprocess.
std::shared_ptr<CommandRunner> makeProcessCommandRunner();

}  // namespace vostrel::services
