/*
 * Starts a child with posix_spawn and follows it through two independent sources on the default
 * main context: one waits for the exit, the other drains the pipe that carries its output. Each
 * source owns its callback and frees it when the source goes. As the two are not ordered, output
 * may still arrive after the exit was reported.
 */
#include "platform/services/process/process_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <glib-unix.h>
#include <glib.h>

#include "platform/async/microtask.h"

namespace vostrel::services {

namespace {

// Borrows the strings' buffers and ends the list with the null that posix_spawn expects; `texts`
// must stay alive and unchanged while the result is used.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

void watchExit(std::shared_ptr<LaunchedProcess> child, std::function<void(int)> onExit) {
    struct Watch {
        std::shared_ptr<LaunchedProcess> child;
        std::function<void(int)> onExit;
    };
    // Read before `child` is moved into the Watch below, which keeps the object alive until the
    // exit is recorded.
    const pid_t pid = child->pid();
    g_child_watch_add_full(
        G_PRIORITY_DEFAULT, pid,
        [](GPid, gint status, gpointer data) {
            auto* watch = static_cast<Watch*>(data);
            // An exit with status 3 gives 3; an end by SIGKILL (9) gives -9.
            int code = WIFEXITED(status) ? WEXITSTATUS(status)
                                         : (WIFSIGNALED(status) ? -WTERMSIG(status) : status);
            async::runLoopCallback([watch, code] {
                // Recorded first, so onExit already finds exitCode() set and signal() sends
                // nothing.
                watch->child->recordExit(code);
                if (watch->onExit) {
                    watch->onExit(code);
                }
            });
        },
        new Watch{std::move(child), std::move(onExit)},
        [](gpointer data) { delete static_cast<Watch*>(data); });
}

void watchOutput(int fd, std::function<void(std::string_view)> onOutput) {
    using Handler = std::function<void(std::string_view)>;
    g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint source, GIOCondition, gpointer data) -> gboolean {
            char buffer[64 * 1024];
            ssize_t count = ::read(source, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) {
                return G_SOURCE_CONTINUE;
            }
            // Zero means every write end is closed, including copies that the child's own children
            // inherited.
            if (count <= 0) {
                ::close(source);
                return G_SOURCE_REMOVE;
            }
            char* text = g_utf8_make_valid(buffer, count);
            auto* handler = static_cast<Handler*>(data);
            // `text` is freed right after this, so a handler must copy what it wants to keep.
            async::runLoopCallback([handler, text] {
                if (*handler) {
                    (*handler)(text);
                }
            });
            g_free(text);
            return G_SOURCE_CONTINUE;
        },
        new Handler(std::move(onOutput)),
        [](gpointer data) { delete static_cast<Handler*>(data); });
}

class SpawnProcessLauncher final : public ProcessLauncher {
  public:
    std::shared_ptr<LaunchedProcess> launch(LaunchRequest request) override {
        std::vector<std::string> arguments{request.program};
        arguments.insert(arguments.end(), request.arguments.begin(), request.arguments.end());
        std::vector<char*> argv = pointers(arguments);
        std::vector<char*> envp = pointers(request.environment);

        int output[2];
        // Close-on-exec keeps the pipe's own descriptors out of the started program; the dup2
        // copies on its standard output and error lack the flag and stay open. The parent closes
        // its write end after the spawn, or the read end would never reach end of file.
        if (::pipe2(output, O_CLOEXEC) != 0) {
            throw ProcessLaunchError(request.program, errno);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
        pid_t pid = -1;
        // posix_spawn returns the error code instead of setting errno.
        const int code = ::posix_spawn(&pid, request.program.c_str(), &actions, nullptr,
                                       argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        if (code != 0) {
            ::close(output[0]);
            throw ProcessLaunchError(request.program, code);
        }
        auto child = std::make_shared<LaunchedProcess>(pid);
        watchExit(child, std::move(request.onExit));
        watchOutput(output[0], std::move(request.onOutput));
        return child;
    }
};

}  // namespace

// The base class is initialised first, so the message is built before `path` is moved from.
ProcessLaunchError::ProcessLaunchError(std::string path, int osErrorCode)
    : std::runtime_error("process could not be started: " + path + ": " +
                         std::strerror(osErrorCode)),
      path_(std::move(path)),
      osErrorCode_(osErrorCode) {}

LaunchedProcess::LaunchedProcess(pid_t pid) : pid_(pid) {}

void LaunchedProcess::signal(int signal) const {
    if (!exitCode_) {
        ::kill(pid_, signal);
    }
}

void LaunchedProcess::recordExit(int code) {
    // The first exit stands, and the completer is completed only once.
    if (exitCode_) {
        return;
    }
    exitCode_ = code;
    exited_.complete();
}

std::shared_ptr<ProcessLauncher> makeSpawnProcessLauncher() {
    return std::make_shared<SpawnProcessLauncher>();
}

}  // namespace vostrel::services
