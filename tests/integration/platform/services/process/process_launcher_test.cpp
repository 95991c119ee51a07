// The process launcher against real programs: the exact argument vector and environment, the
// output and exit of the child, signals, and start failures that carry the error code.

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/async/test_loop.h"
#include "platform/services/process/process_launcher.h"
#include "tests/support/temp_files.h"

namespace vostrel::services {
namespace {

// `exits` is a list, not a single number, so that a second exit report shows up as an extra
// element instead of overwriting the first.
struct Run {
    std::string output;
    std::vector<int> exits;
    std::shared_ptr<LaunchedProcess> child;
};

// Starts `program` with `arguments`, hands the child to `during`, and waits for its exit and the
// end of its output.
std::shared_ptr<Run> launchAndWait(const std::string& program, std::vector<std::string> arguments,
                                   std::vector<std::string> environment,
                                   const std::function<void(LaunchedProcess&)>& during = {}) {
    // The state is shared because both callbacks capture it: output may still arrive after this
    // function has returned, and the string it is appended to must be alive then.
    auto run = std::make_shared<Run>();
    LaunchRequest request;
    request.program = program;
    request.arguments = std::move(arguments);
    request.environment = std::move(environment);
    request.onOutput = [run](std::string_view text) { run->output += text; };
    request.onExit = [run](int code) { run->exits.push_back(code); };
    run->child = makeSpawnProcessLauncher()->launch(std::move(request));
    // Runs before the loop is driven below, so a signal sent from `during` reaches the child
    // before anyone waits for its exit.
    if (during) {
        during(*run->child);
    }
    async::runUntilCompleted(run->child->exited());
    return run;
}

TEST(ProcessLauncher, TheChildGetsExactlyItsArgumentsAndEnvironmentAndItsExitIsReported) {
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> arguments;
        bool terminate;
        std::string output;
        int exit;
    };
    // In the first row printf repeats its format for each argument: the three arguments give `a
    // b|$(id)|*|`, and `$ONLY` adds `set|`. In the last row `exec` replaces the shell with sleep,
    // so the signal hits the only process there is. Death by a signal is expected as the negated
    // signal number, apart from ordinary statuses such as 3.
    const Case cases[] = {
        {"arguments and environment",
         R"(printf '%s|' "$@" "$ONLY"; exit 3)",
         {"a b", "$(id)", "*"},
         false,
         "a b|$(id)|*|set|",
         3},
        {"output on both streams", "echo out; echo err >&2", {}, false, "out\nerr\n", 0},
        {"ended by a signal", "exec sleep 30", {}, true, "", -SIGTERM},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // With `sh -c`, the word after the script becomes `$0`. Without the extra "sh" the first
        // row argument would land there and be lacking from `$@`.
        std::vector<std::string> arguments{"-c", row.script, "sh"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        auto run = launchAndWait("/bin/sh", arguments, {"ONLY=set"}, [&](LaunchedProcess& child) {
            if (row.terminate) {
                child.signal(SIGTERM);
            }
        });
        // The output may trail the exit by a loop turn.
        async::runUntil([&] { return run->output.size() >= row.output.size(); });
        // The wait above uses `>=`, so surplus output ends it and fails in this comparison; with
        // an empty expected output it ends at once.
        EXPECT_EQ(run->output, row.output);
        EXPECT_EQ(run->exits, std::vector<int>{row.exit});
        EXPECT_EQ(run->child->exitCode(), row.exit);
        EXPECT_GT(run->child->pid(), 0);
    }
}

TEST(ProcessLauncher, AProgramThatCannotStartCarriesItsPathAndErrorCode) {
    test_support::TempDir dir;
    const std::string missing = (dir.path() / "missing").string();
    const std::string plain = (dir.path() / "plain").string();
    // The temporary stream closes at the end of the statement, so the script is complete before
    // the launch. A file created this way has no execute permission, hence EACCES rather than
    // ENOENT.
    std::ofstream(plain) << "#!/bin/sh\n";
    for (const auto& [path, code] : {std::pair{missing, ENOENT}, std::pair{plain, EACCES}}) {
        SCOPED_TRACE(path);
        try {
            LaunchRequest request;
            request.program = path;
            (void)makeSpawnProcessLauncher()->launch(std::move(request));
            // Reached only if launch returns: a start failure has to be thrown by the call itself,
            // with no loop turn in between.
            ADD_FAILURE() << "started";
        } catch (const ProcessLaunchError& error) {
            EXPECT_EQ(error.path(), path);
            EXPECT_EQ(error.osErrorCode(), code);
        }
    }
}

}  // namespace
}  // namespace vostrel::services
