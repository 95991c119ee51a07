/*
 * Each run is recorded before its program is looked up, so a run that fails for want of an answer
 * still shows in `calls`.
 */
#include "tests/support/fakes/recording_command_runner.h"

#include <utility>

namespace vostrel::fakes {

using async::Future;
using services::CommandResult;

Future<CommandResult> RecordingCommandRunner::run(std::vector<std::string> argv, std::string input,
                                                  services::RunOptions options) {
    // Copied before argv is moved into the record; an empty argv must not reach front().
    const std::string program = argv.empty() ? std::string() : argv.front();
    calls.push_back({std::move(argv), std::move(input), options});
    auto found = answers_.find(program);
    if (found == answers_.end()) {
        return Future<CommandResult>::failed(
            services::ProcessStartError("no such program: " + program));
    }
    return Future<CommandResult>::ready(found->second);
}

}  // namespace vostrel::fakes
