// The command runner against real programs: argument vectors without a shell, standard input,
// exit statuses, missing programs, and a program that ignores its input.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/async/test_loop.h"
#include "platform/services/process/command_runner.h"

namespace vostrel::services {
namespace {

CommandResult run(std::vector<std::string> argv, std::string input = {}) {
    auto runner = makeProcessCommandRunner();
    auto running = runner->run(std::move(argv), std::move(input));
    async::runUntilCompleted(running);
    return running.value();
}

TEST(CommandRunner, ArgumentsReachTheProgramAsTheyAre) {
    auto result = run({"printf", "%s|", "a b", "$(id)", "'q'", ";", "*"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "a b|$(id)|'q'|;|*|");
}

TEST(CommandRunner, InputOutputAndStatus) {
    auto echoed = run({"cat"}, "line one\nline two\n");
    EXPECT_EQ(echoed.standardOutput, "line one\nline two\n");
    auto failed = run({"sh", "-c", "echo oops >&2; exit 3"});
    EXPECT_EQ(failed.exitStatus, 3);
    EXPECT_EQ(failed.standardError, "oops\n");
    auto killed = run({"sh", "-c", "kill -9 $$"});
    EXPECT_EQ(killed.exitStatus, -1);
}

TEST(CommandRunner, MissingProgramFailsToStart) {
    auto runner = makeProcessCommandRunner();
    auto running = runner->run({"vostrel-no-such-program"});
    async::runUntilCompleted(running);
    EXPECT_THROW(running.value(), ProcessStartError);
    auto nothing = runner->run({});
    async::runUntilCompleted(nothing);
    EXPECT_THROW(nothing.value(), ProcessStartError);
}

// A program that hangs is killed at its time limit and the caller hears of it at once, also when
// a grandchild keeps the output pipe open; a program that ends in time is not affected.
TEST(CommandRunner, TimeLimitKillsAHangingProgram) {
    auto runner = makeProcessCommandRunner();
    const RunOptions limit{std::chrono::milliseconds(200)};
    for (std::vector<std::string> argv :
         {std::vector<std::string>{"sleep", "30"},
          std::vector<std::string>{"sh", "-c", "sleep 30 & sleep 30"}}) {
        SCOPED_TRACE(argv.back());
        auto running = runner->run(argv, {}, limit);
        async::runUntilCompleted(running, std::chrono::seconds(10));
        try {
            running.value();
            ADD_FAILURE() << "a hanging program was reported as finished";
        } catch (const CommandTimeoutError& error) {
            EXPECT_EQ(std::string(error.what()), argv.front() + " did not finish within 200 ms");
        }
    }
    auto quick = runner->run({"true"}, {}, limit);
    async::runUntilCompleted(quick);
    EXPECT_EQ(quick.value().exitStatus, 0);
}

// A program that exits without reading a large input must not take this process down.
TEST(CommandRunner, ProgramThatIgnoresItsInput) {
    auto result = run({"true"}, std::string(4 << 20, 'x'));
    EXPECT_EQ(result.exitStatus, 0);
}

// The runner ignores SIGPIPE for itself; its children start with the default action.
TEST(CommandRunner, ChildrenKeepTheDefaultSigpipeAction) {
    auto result = run({"grep", "^SigIgn:", "/proc/self/status"});
    ASSERT_EQ(result.exitStatus, 0);
    std::string mask =
        result.standardOutput.substr(result.standardOutput.find_first_of("0123456789abcdef", 7));
    unsigned long long bits = std::stoull(mask, nullptr, 16);
    EXPECT_EQ(bits & (1ULL << (13 - 1)), 0u) << result.standardOutput;
}

}  // namespace
}  // namespace vostrel::services
