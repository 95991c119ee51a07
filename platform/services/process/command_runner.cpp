#include "platform/services/process/command_runner.h"

#include <gio/gio.h>
#include <signal.h>
#include <string.h>

#include <chrono>
#include <utility>

#include "platform/async/timer.h"

namespace vostrel::services {

namespace {

using async::Completer;
using async::Future;

struct Run {
    std::string input;
    GSubprocess* process = nullptr;
    Completer<CommandResult> completer;
    std::string program;
    // Kills the program when its time limit passes; cancelled when it ends first.
    async::Timer deadline;
    bool timedOut = false;
    ~Run() {
        explicit_bzero(input.data(), input.size());
        g_clear_object(&process);
    }
};

std::string textOf(GBytes* bytes) {
    if (bytes == nullptr) {
        return {};
    }
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes, &size);
    std::string text(static_cast<const char*>(data), size);
    g_bytes_unref(bytes);
    return text;
}

void onCommunicated(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Run> run(static_cast<Run*>(data));
    GBytes* out = nullptr;
    GBytes* err = nullptr;
    GError* error = nullptr;
    CommandResult done;
    if (!g_subprocess_communicate_finish(run->process, result, &out, &err, &error)) {
        // The pipes broke (the program closed its input early and died): the exit still counts.
        g_clear_error(&error);
        g_subprocess_wait(run->process, nullptr, nullptr);
    }
    run->deadline.cancel();
    done.standardOutput = textOf(out);
    done.standardError = textOf(err);
    if (run->timedOut) {
        return;  // the caller already has the time-out
    }
    if (g_subprocess_get_if_exited(run->process)) {
        done.exitStatus = g_subprocess_get_exit_status(run->process);
    }
    run->completer.complete(std::move(done));
}

class ProcessCommandRunner final : public CommandRunner {
  public:
    // A program that exits without reading its input must not end this process with SIGPIPE
    // while the input is written; the write then fails with EPIPE instead. Children start with
    // the default action again (GLib resets it when it spawns).
    ProcessCommandRunner() { ::signal(SIGPIPE, SIG_IGN); }

    Future<CommandResult> run(std::vector<std::string> argv, std::string input,
                              RunOptions options) override {
        if (argv.empty()) {
            return Future<CommandResult>::failed(ProcessStartError("no program given"));
        }
        std::vector<const gchar*> args;
        for (const auto& arg : argv) {
            args.push_back(arg.c_str());
        }
        args.push_back(nullptr);
        GError* error = nullptr;
        auto flags = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                   G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                   G_SUBPROCESS_FLAGS_STDERR_PIPE);
        GSubprocess* process = g_subprocess_newv(args.data(), flags, &error);
        if (process == nullptr) {
            std::string reason = argv.front() + ": " + (error != nullptr ? error->message : "");
            g_clear_error(&error);
            explicit_bzero(input.data(), input.size());
            return Future<CommandResult>::failed(ProcessStartError(reason));
        }
        auto* call = new Run{std::move(input), process, {}, argv.front(), {}, false};
        auto future = call->completer.future();
        if (options.timeLimit) {
            const auto limitMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(*options.timeLimit).count();
            // The caller hears of the time-out at once, even when a grandchild keeps the pipes
            // open; the call, which owns this timer, is freed once the pipes close.
            call->deadline = async::Timer::oneShot(*options.timeLimit, [call, limitMs] {
                call->timedOut = true;
                g_subprocess_force_exit(call->process);
                call->completer.completeError(CommandTimeoutError(
                    call->program + " did not finish within " + std::to_string(limitMs) + " ms"));
            });
        }
        // The input bytes stay owned (and wiped) by the call; GIO only borrows them.
        GBytes* stdinBytes = g_bytes_new_static(call->input.data(), call->input.size());
        g_subprocess_communicate_async(process, stdinBytes, nullptr, onCommunicated, call);
        g_bytes_unref(stdinBytes);
        return future;
    }
};

}  // namespace

std::shared_ptr<CommandRunner> makeProcessCommandRunner() {
    return std::make_shared<ProcessCommandRunner>();
}

}  // namespace vostrel::services
