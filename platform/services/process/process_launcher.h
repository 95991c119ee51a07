#pragma once
// ProcessLauncher: starts a long-running child process and watches it. posix_spawn, so a start
// failure carries the operating system's error code; g_child_watch for the exit (the child is
// reaped whether or not anybody still listens); its standard output and standard error share one
// pipe that is drained for as long as the child writes. No shell, no PATH search.
//
// LaunchedProcess is one started child: its id, its exit once known, and signals to it.
//
// Threading: main thread only. The callbacks run on the default main context, each as a loop
// callback (the microtask queue is drained after it); they may outlive whoever asked for the
// launch, so they must hold their owner weakly.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"

namespace vostrel::services {

// The program could not be started; the path and the operating system's error code.
class ProcessLaunchError : public std::runtime_error {
  public:
    ProcessLaunchError(std::string path, int osErrorCode);
    const std::string& path() const noexcept { return path_; }
    int osErrorCode() const noexcept { return osErrorCode_; }

  private:
    std::string path_;
    int osErrorCode_;
};

struct LaunchRequest {
    // The executable's path.
    std::string program;
    // The arguments after the program's own name.
    std::vector<std::string> arguments;
    // The whole environment of the child, "NAME=value" each.
    std::vector<std::string> environment;
    // Each chunk the child writes, made valid UTF-8, not split into lines.
    std::function<void(std::string_view)> onOutput;
    // The exit code, or minus the number of the signal that ended the child. Called once the
    // child is reaped, before the waiters of LaunchedProcess::exited() resume.
    std::function<void(int)> onExit;
};

class LaunchedProcess {
  public:
    explicit LaunchedProcess(pid_t pid);
    LaunchedProcess(const LaunchedProcess&) = delete;
    LaunchedProcess& operator=(const LaunchedProcess&) = delete;

    pid_t pid() const noexcept { return pid_; }
    // Set once the child has been reaped.
    const std::optional<int>& exitCode() const noexcept { return exitCode_; }
    // Completes when the child has been reaped.
    async::Future<void> exited() const { return exited_.future(); }
    // Sends `signal` unless the child has been reaped (its id may belong to another process).
    void signal(int signal) const;
    // Records the exit; called by the launcher (or a fake).
    void recordExit(int code);

  private:
    pid_t pid_;
    std::optional<int> exitCode_;
    async::Completer<void> exited_;
};

class ProcessLauncher {
  public:
    virtual ~ProcessLauncher() = default;
    // Starts the child; throws ProcessLaunchError when it cannot be started.
    virtual std::shared_ptr<LaunchedProcess> launch(LaunchRequest request) = 0;
};

// Children through posix_spawn, watched on the default main context.
std::shared_ptr<ProcessLauncher> makeSpawnProcessLauncher();

}  // namespace vostrel::services
