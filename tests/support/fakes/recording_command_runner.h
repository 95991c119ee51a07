#pragma once
// A command runner that starts nothing: it records each argument vector with its input and
// answers from a table keyed by the program name (the first argument). A program without an
// answer fails with ProcessStartError, as a missing program does.

#include <map>
#include <string>
#include <vector>

#include "platform/services/process/command_runner.h"

namespace vostrel::fakes {

class RecordingCommandRunner final : public services::CommandRunner {
  public:
    struct Call {
        std::vector<std::string> argv;
        std::string input;
        services::RunOptions options;
    };

    async::Future<services::CommandResult> run(std::vector<std::string> argv,
                                               std::string input = {},
                                               services::RunOptions options = {}) override;

    // The answer of every later run of `program`.
    void answer(std::string program, services::CommandResult result) {
        answers_[std::move(program)] = std::move(result);
    }

    std::vector<Call> calls;

  private:
    std::map<std::string, services::CommandResult> answers_;
};

}  // namespace vostrel::fakes
