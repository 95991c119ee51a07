/*
 * Runs a script in a separate helper process and turns what it prints into a JSON object. evaluate
 * starts the process and its reads at once while a worker frames the input; write then sends that
 * input, and settle decides the result once the exit and the ends of both output pipes have been
 * seen, or the exit alone after end has recorded a failure. Framing and parsing run on workers,
 * the rest on the loop, so Run's flags need no lock. A Run lives through the references its
 * pending GIO callbacks hold, and the evaluator keeps only weak ones.
 */
#include "app/services/helper_script_evaluator.h"

#include <gio/gio.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/async/microtask.h"
#include "platform/async/timer.h"
#include "platform/async/worker.h"
#include "platform/common/nesting_limit.h"

namespace vostrel {

using async::Future;
using Json = nlohmann::ordered_json;

namespace {

constexpr gsize kReadChunk = 64 * 1024;

// Cuts white space at the end only. Text that is all white space becomes empty, which makes settle
// report the exit status instead.
std::string trimmed(std::string text) {
    const auto end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// Rounds up to whole MiB: 1,572,864 bytes (1.5 MiB) give 2 MiB, and exactly 1,048,576 give 1 MiB.
std::string mebibytes(std::size_t bytes) {
    return std::to_string((bytes + (std::size_t(1) << 20) - 1) >> 20) + " MiB";
}

}  // namespace

// One evaluation, from the started helper to the completed future. It carries its own copy of the
// options, so it can finish after the evaluator is gone.
struct HelperScriptEvaluator::Run : std::enable_shared_from_this<Run> {
    // The helper's input, written as it was made: the configuration's length on a line, the
    // configuration, the script (joining them would copy the configuration once more).
    struct Input {
        std::string header;
        std::string config;
        std::string script;
        std::size_t size() const { return header.size() + config.size() + script.size(); }
        // Uses explicit_bzero because the compiler may not drop it, even though the strings are
        // not read again.
        void wipe() {
            explicit_bzero(config.data(), config.size());
            explicit_bzero(script.data(), script.size());
        }
    };

    HelperScriptEvaluatorOptions options;
    GSubprocess* process = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    Input input;
    // The asynchronous write uses this array and the strings in input until onWritten, so both are
    // members, kept alive by that callback's reference.
    GOutputVector parts[3] = {};
    std::string output;
    std::string errors;
    bool outputDone = false;
    bool errorsDone = false;
    bool exited = false;
    // Set when the run was ended on purpose (time-out, flood, evaluator gone): the error reported.
    std::optional<std::string> failure;
    async::Timer timer;
    async::Completer<Json> completer;

    ~Run() {
        input.wipe();
        g_object_unref(cancellable);
        g_clear_object(&process);
    }

    // A reference for a GIO callback (released by the callback).
    gpointer hold() { return new std::shared_ptr<Run>(shared_from_this()); }
    // Frees the box made by hold and returns its reference, which keeps the Run alive until the
    // callback returns. Each hold needs exactly one take, or the Run leaks or is released twice.
    static std::shared_ptr<Run> take(gpointer data) {
        std::unique_ptr<std::shared_ptr<Run>> box(static_cast<std::shared_ptr<Run>*>(data));
        return *box;
    }

    void start() {
        // The timer is a member of Run, so a strong reference in its callback would keep the Run
        // alive through itself.
        auto self = weak_from_this();
        timer = async::Timer::oneShot(options.timeLimit, [self] {
            if (auto run = self.lock()) {
                run->end(scriptTimeoutMessage(run->options.timeLimit));
            }
        });
        readNext(g_subprocess_get_stdout_pipe(process), onOutput);
        readNext(g_subprocess_get_stderr_pipe(process), onErrors);
        // Takes no cancellable, because settle needs the exit even for a run that was ended. Both
        // reads are started before any input is sent, so a helper that prints early does not block
        // on a full pipe.
        g_subprocess_wait_async(process, nullptr, onExited, hold());
    }

    // Writes the framed input (made on a worker while the helper starts) to the helper.
    void write(Input framed) {
        input = std::move(framed);
        // The answer is usually about as large as the configuration.
        output.reserve(std::min(input.size(), options.outputLimit));
        // The run may have failed before the worker was done; the input then stays unsent and is
        // wiped with the Run.
        if (completer.isCompleted()) {
            return;
        }
        GOutputStream* in = g_subprocess_get_stdin_pipe(process);
        parts[0] = GOutputVector{input.header.data(), input.header.size()};
        parts[1] = GOutputVector{input.config.data(), input.config.size()};
        parts[2] = GOutputVector{input.script.data(), input.script.size()};
        g_output_stream_writev_all_async(in, parts, G_N_ELEMENTS(parts), G_PRIORITY_DEFAULT,
                                         cancellable, onWritten, hold());
    }

    void readNext(GInputStream* stream, GAsyncReadyCallback callback) {
        g_input_stream_read_bytes_async(stream, kReadChunk, G_PRIORITY_DEFAULT, cancellable,
                                        callback, hold());
    }

    // Ends the helper and fails the evaluation with `text` (the first reason wins).
    void end(std::string text) {
        if (!failure) {
            failure = std::move(text);
        }
        // The helper is killed here, but the future fails only when onExited reports the exit. If
        // the helper has already exited and another process still holds a pipe open, settle
        // completes at once.
        if (!exited) {
            g_subprocess_force_exit(process);
        }
        settle();
    }

    static void onWritten(GObject* source, GAsyncResult* result, gpointer data) {
        auto run = take(data);
        // A helper that exits without reading all its input breaks the pipe; its exit tells why.
        g_output_stream_writev_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
        run->input.wipe();
        // Gives the helper its end of input; the frame states no length for the script, so this
        // alone marks where the script stops.
        g_output_stream_close(G_OUTPUT_STREAM(source), nullptr, nullptr);
    }

    static void onOutput(GObject* source, GAsyncResult* result, gpointer data) {
        auto run = take(data);
        async::runLoopCallback([&] {
            run->received(G_INPUT_STREAM(source), result, run->output, run->outputDone,
                          run->options.outputLimit, "output", onOutput);
        });
    }

    static void onErrors(GObject* source, GAsyncResult* result, gpointer data) {
        auto run = take(data);
        async::runLoopCallback([&] {
            run->received(G_INPUT_STREAM(source), result, run->errors, run->errorsDone,
                          run->options.errorLimit, "error output", onErrors);
        });
    }

    void received(GInputStream* stream, GAsyncResult* result, std::string& into, bool& done,
                  std::size_t limit, const char* what, GAsyncReadyCallback again) {
        GError* error = nullptr;
        GBytes* bytes = g_input_stream_read_bytes_finish(stream, result, &error);
        // No bytes means a failed or cancelled read, and an empty block means the end of the
        // stream. Both count as done, and the exit status and the parser judge what had arrived.
        if (bytes == nullptr || g_bytes_get_size(bytes) == 0) {
            g_clear_error(&error);
            if (bytes != nullptr) {
                g_bytes_unref(bytes);
            }
            done = true;
            settle();
            return;
        }
        gsize size = 0;
        const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // Checked before appending, so the text never grows past the limit: with a limit of 100
        // and 90 held, 10 more bytes are accepted and 11 end the run, with no further read
        // started.
        if (into.size() + size > limit) {
            g_bytes_unref(bytes);
            done = true;
            end(std::string("the script's ") + what + " exceeds the limit of " +
                (limit >= (std::size_t(1) << 20) ? mebibytes(limit)
                                                 : std::to_string(limit) + " bytes"));
            return;
        }
        into.append(chunk, size);
        g_bytes_unref(bytes);
        readNext(stream, again);
    }

    static void onExited(GObject*, GAsyncResult* result, gpointer data) {
        auto run = take(data);
        async::runLoopCallback([&] {
            g_subprocess_wait_finish(run->process, result, nullptr);
            run->exited = true;
            run->settle();
        });
    }

    // Completes once the helper has exited and its answer is read (or the run was ended).
    void settle() {
        // Called from each event that may finish the run, in whatever order they come. Output can
        // still be in the pipe when the exit is reported, so a run without a failure waits for
        // both ends.
        if (completer.isCompleted() || !exited || (!failure && !(outputDone && errorsDone))) {
            return;
        }
        timer.cancel();
        // Ends reads and writes still pending, so their callbacks run and give back their
        // references.
        g_cancellable_cancel(cancellable);
        if (failure) {
            completer.completeError(ScriptEvaluationError(*failure));
            return;
        }
        // Asked first, because the exit status is defined only for a process that exited by
        // itself.
        if (g_subprocess_get_if_signaled(process)) {
            const int number = g_subprocess_get_term_sig(process);
            completer.completeError(ScriptEvaluationError(
                "the script ended abnormally (signal " + std::to_string(number) + ": " +
                strsignal(number) + "); its memory is limited to " +
                std::to_string(options.memoryLimitMib) + " MiB"));
            return;
        }
        const int status = g_subprocess_get_exit_status(process);
        if (status != 0) {
            std::string text = trimmed(errors);
            completer.completeError(ScriptEvaluationError(
                text.empty() ? "the script failed (exit status " + std::to_string(status) + ")"
                             : text));
            return;
        }
        // A large configuration takes tens of milliseconds to parse: not on the loop.
        completer.completeWith(async::runInBackground(parseAnswer, std::move(output)));
    }

    static Json parseAnswer(const std::string& text) {
        // Copying or comparing the tree recurses once per level: a deep answer is refused first.
        if (!jsonWithinLimits(text)) {
            throw ScriptEvaluationError("the script's answer is nested deeper than " +
                                        std::to_string(kMaxNestingDepth) + " levels");
        }
        Json answer = Json::parse(text, nullptr, false);
        if (answer.is_discarded()) {
            throw ScriptEvaluationError("the script's answer is not JSON");
        }
        if (!answer.is_object()) {
            throw ScriptEvaluationError(
                std::string("main must return a configuration object, not ") +
                (answer.is_array() ? "an array" : answer.type_name()));
        }
        return answer;
    }

    // The helper's input: the configuration's length on a line, the configuration, the script.
    static Input frame(const Json& config, std::string script) {
        Input framed;
        // Invalid UTF-8 is replaced instead of raising an exception. The length is then taken from
        // the written text, in bytes: {"a":1} gives the header 7 and a line feed.
        framed.config = config.dump(-1, ' ', false, Json::error_handler_t::replace);
        framed.header = std::to_string(framed.config.size()) + "\n";
        framed.script = std::move(script);
        return framed;
    }
};

HelperScriptEvaluator::HelperScriptEvaluator(HelperScriptEvaluatorOptions options)
    : options_(std::move(options)) {
    // A helper that exits before reading its input must not end this process by SIGPIPE; the
    // write fails instead and the helper's exit tells what happened.
    ::signal(SIGPIPE, SIG_IGN);
}

HelperScriptEvaluator::~HelperScriptEvaluator() {
    // A helper still running is killed, and its future fails only when the loop later reports the
    // exit.
    for (const auto& weak : runs_) {
        if (auto run = weak.lock()) {
            run->end("the script evaluator was shut down");
        }
    }
}

Future<Json> HelperScriptEvaluator::evaluate(std::string script, Json config) {
    // Runs that have ended leave expired entries; dropping them here keeps the list from growing
    // with each evaluation.
    std::erase_if(runs_, [](const auto& weak) { return weak.expired(); });
    const std::string memoryArgument =
        "--memory-limit-mib=" + std::to_string(options_.memoryLimitMib);
    const char* argv[] = {options_.helperPath.c_str(), memoryArgument.c_str(), nullptr};
    GError* error = nullptr;
    GSubprocess* process =
        g_subprocess_newv(argv,
                          static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                        G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                        G_SUBPROCESS_FLAGS_STDERR_PIPE),
                          &error);
    if (process == nullptr) {
        std::string reason = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return Future<Json>::failed(
            ScriptEvaluationError("the script helper could not be started: " + reason));
    }

    auto run = std::make_shared<Run>();
    run->options = options_;
    run->process = process;
    auto future = run->completer.future();
    runs_.push_back(run);
    // From here the pending callbacks keep the Run alive; the local reference goes away on return.
    run->start();
    // The helper starts its engine while a worker writes the configuration out.
    auto framed = async::runInBackground(
        [](const Json& tree, const std::string& text) {
            return std::make_shared<Run::Input>(Run::frame(tree, text));
        },
        std::move(config), std::move(script));
    framed.onComplete([weak = std::weak_ptr<Run>(run), framed] {
        if (auto current = weak.lock()) {
            if (framed.hasError()) {
                current->end("the configuration could not be written for the script");
                return;
            }
            current->write(std::move(*framed.value()));
        }
    });
    return future;
}

std::string scriptTimeoutMessage(async::Duration limit) {
    // Whole seconds are given in s and the rest in ms: 5000 ms reads 5s, 1500 ms reads 1500ms. A
    // part below a millisecond is cut off.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    std::string amount =
        millis % 1000 == 0 ? std::to_string(millis / 1000) + "s" : std::to_string(millis) + "ms";
    return "script evaluation timed out (" + amount + ")";
}

std::string defaultScriptHelperPath() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        return "vostrel-script";
    }
    std::string self(buffer, std::size_t(length));
    // The helper is expected next to the executable: /opt/app/client gives
    // /opt/app/vostrel-script.
    const auto slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) +
           "/vostrel-script";
}

}  // namespace vostrel
