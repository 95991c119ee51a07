/*
 * Launches the core process, takes its connect-back on a local socket, and turns method calls into
 * lines written to the core and reply lines into completed futures. The readiness machine drives
 * the boot by calling back into steps defined here, while connections and deaths are reported to
 * it. A connection must pass the hello check before it fills the connection slot; from then on a
 * read loop passes its lines to the pending-call table or the event hub. Calls made before that
 * wait and are written once a connection is admitted. Process exit and socket loss meet in one
 * death handler, which compares them with the current attempt.
 */
#include "app/clash/clash_service.h"

#include <nlohmann/json.hpp>

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "app/clash/clash_message.h"
#include "app/clash/core_connection.h"
#include "app/clash/core_reply.h"
#include "app/clash/core_socket_server.h"
#include "app/clash/pending_calls.h"
#include "app/common/app_path.h"
#include "app/common/utils.h"
#include "app/models/core_protocol.h"
#include "app/ports/core_errors.h"
#include "platform/async/clock.h"
#include "platform/async/combinators.h"
#include "platform/async/line_stream.h"
#include "platform/async/microtask.h"
#include "platform/async/timer.h"
#include "platform/async/worker.h"
#include "platform/common/memory.h"
#include "platform/common/text.h"
#include "platform/services/process/process_launcher.h"

// POSIX leaves this declaration to the program; startProcess builds the core's environment from it
// and the home directory.
extern char** environ;

namespace vostrel {

using async::Completer;
using async::Future;

namespace {

// A null attempt reads as zeros, so a log line keeps its shape when no attempt is known.
std::string attemptText(const AttemptRef& attempt) {
    return attempt ? fmt::format("gen={} attempt={}", attempt->generation, attempt->attempt)
                   : "gen=0 attempt=0";
}

constexpr const char* kGone = "core bridge is gone";

// How long the lines read at once from the core are handled before the loop gets a turn.
constexpr auto kLineSlice = std::chrono::milliseconds(2);

// Completes on a later turn of the main loop, once what it draws and lays out has run: below
// GTK's layout and redraw, above its plain idle work.
Future<void> laterTurn() {
    // The future is taken first, because the completer itself moves into the source below, which
    // then owns it.
    Completer<void> completer;
    Future<void> turn = completer.future();
    GSource* source = g_idle_source_new();
    // In GLib a larger number runs later. G_PRIORITY_HIGH_IDLE is 100, so this source runs at 130:
    // after GTK's resize at 110 and redraw at 120, before default idle work at 200.
    g_source_set_priority(source, G_PRIORITY_HIGH_IDLE + 30);
    g_source_set_name(source, "vostrel-core-line-slice");
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* waiting = static_cast<Completer<void>*>(data);
            async::runLoopCallback([waiting] { waiting->complete(); });
            // Removal makes the source one-shot and triggers the destroy notify, which frees the
            // completer.
            return G_SOURCE_REMOVE;
        },
        new Completer<void>(std::move(completer)),
        [](gpointer data) { delete static_cast<Completer<void>*>(data); });
    g_source_attach(source, g_main_context_default());
    // The main context holds its own reference after the attach, so giving up the creator's one
    // leaves the source alive until it fires.
    g_source_unref(source);
    return turn;
}

using ConnectionRef = std::shared_ptr<CoreConnection>;
using ProcessRef = std::shared_ptr<services::LaunchedProcess>;

// What ties a connect-back to one launch. The token is made before the launch and passed to the
// core; startProcess sets `pid` right before it completes `spawned`, so a coroutine that waited
// for `spawned` reads a filled pid. A launch that fails puts its error into `spawned` instead.
struct LaunchIdentity {
    std::string runToken;
    Completer<void> spawned;
    std::optional<pid_t> pid;
};

// What a call answers on time-out when its caller gave no handler. Json gets an empty object,
// since a default-built one would be null; FreshPayload gets the same with nullopt beside it; the
// rest get T{}, such as false for bool and an empty std::string.
template <class T>
T defaultValue() {
    if constexpr (std::is_same_v<T, Json>) {
        return Json::object();
    } else if constexpr (std::is_same_v<T, FreshPayload>) {
        return FreshPayload{AnyValue(Json::object()), std::nullopt};
    } else {
        return T{};
    }
}

// A call whose time-out came while a large line was being parsed: that line may be its reply,
// which reached the client in time. The call waits for the parse, then gives that reply when the
// line carried it, else what its time-out gives.
template <class T>
Future<T> answerAfterParse(Future<void> parsed, Future<T> answer, std::function<T()> timedOut) {
    try {
        co_await parsed;
    } catch (...) {
        // The service went while the line was parsed: the time-out decides.
    }
    // An entry that left with the time-out abandons its answer: that is a time-out too.
    if (answer.hasValue() ||
        (answer.hasError() &&
         !async::isAsyncError(answer.error(), async::AsyncErrorKind::Abandoned))) {
        // A real error takes this way too, so a call that failed during the parse reports that
        // failure and not a time-out.
        co_return answer.value();
    }
    co_return timedOut();
}

}  // namespace

// The bridge's state, composed of the socket server, the process launcher and the pending-call
// table; it holds the hello check, the connection slot and the death rules. Its coroutines hold
// it weakly and re-check it after every wait: nothing resumes in it once the service is gone.
struct ClashService::Impl : std::enable_shared_from_this<Impl> {
    // The service's constructor fills in an empty log, socket path, launcher and clock and refuses
    // a null hub, so the code below uses them unchecked.
    ClashServiceOptions options;
    std::unique_ptr<CoreReadinessMachine> machine;
    std::unique_ptr<CoreSocketServer> server;
    std::unique_ptr<PendingCalls> pendingCalls;
    // Set by the first start() and not lowered again, so later start() calls do nothing. reStart()
    // does not look at it.
    bool started = false;

    // Attempts and processes.
    std::map<AttemptRef, std::shared_ptr<LaunchIdentity>> launchIdentities;
    // Set together with `processAttempt` after a launch and cleared together with it by the
    // teardown. onCoreDeath accepts an exit only when both match.
    ProcessRef process;
    AttemptRef processAttempt;
    // Raised by a teardown, or by shutdown() when there is no attempt, and lowered when the next
    // spawn begins. While it is raised, a death of the current attempt is logged and otherwise
    // ignored.
    bool tearingDown = false;
    // The attempt whose unexpected death was already handled. One dying core can be noticed twice,
    // first as a closed socket and then as a process exit, and the second notice must not run the
    // handler again. The next spawn clears it.
    AttemptRef lastDeathAttempt;

    // Connection slot.
    Completer<ConnectionRef> socketReady;
    // Filled together with `socketAttempt` and `socketReady` when a hello is admitted. Writers
    // wait on `socketReady`; it is renewed only if it was completed, so writers queued before a
    // connect-back are served by the next connection.
    ConnectionRef socket;
    AttemptRef socketAttempt;

    // Read when the machine's initialize step runs, so it must be set by then: an empty one fails
    // the attempt with initializerMissing.
    StrictInitializer strictInitializer;
    std::function<void(const std::string&)> onUnexpectedDeath;
    // Restarted by every large line; when it fires, the freed memory goes back to the system.
    async::Timer memoryRelease;
    // Completed once the large line being parsed on a worker is handled; none between them.
    std::optional<Completer<void>> largeLineParse;

    void log(std::string_view line) const { options.log(line); }
    ClashMessage& hub() const { return *options.hub; }
    std::weak_ptr<Impl> weak() { return weak_from_this(); }

    // For steps whose caller must learn that the service went. The returned pointer keeps the
    // whole state alive, so a coroutine has to let it go before its next wait. Code with nobody to
    // tell locks the weak pointer itself and returns.
    static std::shared_ptr<Impl> lockOrThrow(const std::weak_ptr<Impl>& weakSelf) {
        auto self = weakSelf.lock();
        if (!self) {
            throw CoreStateError(CoreBridgeErrorKind::gone, kGone);
        }
        return self;
    }

    // --- connect-back ------------------------------------------------------------------------

    // One incoming connection: a candidate for the attempt waiting for its connect-back, or a
    // stale one, closed at once.
    Future<void> admitConnection(ConnectionRef connection) {
        const AttemptRef current = machine->currentAttempt();
        const CoreBootPhase phase = machine->phase();
        // The attempt must belong to the live generation. The spawning phase counts as well as
        // waitingForConnect, since a connection can come in before the machine has moved on;
        // acceptCandidateSocket then waits for the launch.
        if (!current || current->generation != machine->generation() ||
            (phase != CoreBootPhase::spawning && phase != CoreBootPhase::waitingForConnect)) {
            log(fmt::format("[core-bridge] stale/unexpected connect-back ignored gen={}",
                            current ? current->generation : 0));
            connection->close();
            return Future<void>::ready();
        }
        return acceptCandidateSocket(weak(), std::move(connection), current);
    }

    // Reads the first line as the hello and fills the connection slot when it passes. A failure on
    // the way, such as a time-out or a refused hello, closes the connection and reports the
    // attempt as failed. If the service went meanwhile, the connection is only closed.
    static Future<void> acceptCandidateSocket(std::weak_ptr<Impl> weakSelf,
                                              ConnectionRef connection, AttemptRef attempt) {
        std::shared_ptr<LaunchIdentity> identity;
        CoreTimings timings;
        {
            // The identity and time limits are copied out in this block, so nothing here holds the
            // state while the hello is awaited.
            auto self = weakSelf.lock();
            if (!self) {
                connection->close();
                co_return;
            }
            auto found = self->launchIdentities.find(attempt);
            if (found == self->launchIdentities.end()) {
                connection->close();
                self->machine->reportAttemptFailure(
                    attempt, std::make_exception_ptr(
                                 CoreBridgeHandshakeException("spawn identity is absent")));
                co_return;
            }
            identity = found->second;
            timings = self->options.timings;
        }
        std::exception_ptr failure;
        try {
            Future<std::optional<std::string>> firstLine =
                async::withTimeout(connection->reader->readLine(), timings.helloTimeout);
            std::optional<std::string> hello = co_await firstLine;
            if (!hello) {
                throw CoreBridgeHandshakeException("socket closed before hello");
            }
            // A connection can be admitted before startProcess has recorded the pid. Waiting here
            // gives the checks below a set value to compare with, and a failed launch arrives
            // through the same future.
            Future<void> spawned =
                async::withTimeout(identity->spawned.future(), timings.spawnSignalTimeout);
            co_await spawned;
            auto self = lockOrThrow(weakSelf);
            CoreBridgeExpectation expectation{identity->runToken, identity->pid};
            // Both waits above may have let a restart through, so the attempt is compared with the
            // machine's current one again, here and in canAcceptConnection. The peer check then
            // sets the socket's peer against the launched pid and this process's user id.
            admitCoreBridgeHello(attempt, self->machine->currentAttempt(), expectation, *hello);
            admitCorePeer(connection->peer(), identity->pid, ::getuid());
            if (!self->machine->canAcceptConnection(attempt)) {
                throw CoreBridgeHandshakeException("late hello for stale attempt");
            }
            // Closes an older connection and renews a completed `socketReady`, so the completion
            // below is the first on its completer. A `socketReady` still open is kept, and
            // completing it releases the writers that waited.
            self->destroySocket();
            self->socketAttempt = attempt;
            self->socket = connection;
            self->socketReady.complete(connection);
            // The slot is filled before the machine is told, so calls made in answer to this step
            // already find a connection. If the machine refuses, the handler below closes it and
            // fails the attempt.
            if (!self->machine->acceptConnection(attempt)) {
                throw CoreBridgeHandshakeException("readiness rejected hello");
            }
            // The read loop starts only after the hello was taken from the same reader, so it sees
            // replies and events only. Its outcome can be ignored because it reports its end
            // through onCoreDeath.
            ignoreOutcome(listenToSocket(weakSelf, connection, attempt));
            self->log(fmt::format(
                "[boot] connect-back ok [core-bridge] core connected back gen={} attempt={}",
                attempt->generation, attempt->attempt));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            connection->close();
            if (auto self = weakSelf.lock()) {
                self->machine->reportAttemptFailure(attempt, failure);
            }
        }
    }

    // --- process -----------------------------------------------------------------------------

    static Future<void> spawnAttempt(std::weak_ptr<Impl> weakSelf, AttemptRef attempt) {
        auto identity = std::make_shared<LaunchIdentity>();
        identity->runToken = generateCoreRunToken();
        // The launch can fail while no connection waits on `spawned`; ignoring the outcome here
        // covers that case.
        ignoreOutcome(identity->spawned.future());
        Future<void> bound;
        {
            auto self = lockOrThrow(weakSelf);
            // A new spawn ends the teardown state and forgets the last death, so a death of this
            // attempt counts again. The identity is stored before the launch because
            // acceptCandidateSocket fails an attempt that has none.
            self->tearingDown = false;
            self->lastDeathAttempt.reset();
            self->launchIdentities[attempt] = identity;
            bound = self->server->ready();
        }
        std::exception_ptr failure;
        try {
            // The core is given the socket path and connects back to it, so the server has to be
            // bound before the launch.
            co_await bound;
            Future<std::string> homeFuture;
            {
                auto self = lockOrThrow(weakSelf);
                self->log(
                    fmt::format("[core-bridge] spawn gen={} attempt={} arg={} helperReady=false",
                                attempt->generation, attempt->attempt, self->options.socketPath));
                homeFuture = self->options.homeDirPath();
            }
            std::string home = co_await homeFuture;
            auto self = lockOrThrow(weakSelf);
            self->log(fmt::format("[boot] direct-spawn gen={} attempt={}", attempt->generation,
                                  attempt->attempt));
            self->startProcess(attempt, identity, home);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Failing `spawned` ends a waiting candidate at once instead of leaving it to run into
            // spawnSignalTimeout. The check covers a failure that comes after startProcess
            // completed it; the rethrow then gives the machine the same error.
            if (!identity->spawned.isCompleted()) {
                identity->spawned.completeError(failure);
            }
            std::rethrow_exception(failure);
        }
    }

    // Has no wait between the launch and the completed `spawned`, so for other work on the main
    // loop `process`, `processAttempt` and the pid change as one step.
    void startProcess(const AttemptRef& attempt, const std::shared_ptr<LaunchIdentity>& identity,
                      const std::string& home) {
        services::LaunchRequest request;
        request.program = options.corePath;
        // The hello is later checked against this same token, which ties a connection to this
        // launch and not to an earlier core.
        request.arguments = {options.socketPath, "--run-token", identity->runToken};
        request.environment = coreProcessEnvironment(environ, home);
        // The core may outlive this service: its output and exit reach the service only while
        // the service exists.
        std::weak_ptr<Impl> owner = weak();
        // The exit handler must name its process, but the request is built before that process
        // exists. This shared slot is filled once launch() returns. The pointer in it is weak, so
        // the handler does not keep the process object alive.
        auto launched = std::make_shared<std::weak_ptr<services::LaunchedProcess>>();
        request.onOutput = [owner](std::string_view text) {
            if (auto self = owner.lock()) {
                self->options.log(text);
            }
        };
        request.onExit = [owner, launched, attempt](int code) {
            ProcessRef exited = launched->lock();
            if (auto self = owner.lock(); self && exited) {
                self->onCoreDeath(attempt, fmt::format("process exit code={}", code), exited,
                                  nullptr);
            }
        };
        ProcessRef child;
        try {
            child = options.launcher->launch(std::move(request));
        } catch (const services::ProcessLaunchError& error) {
            throw CoreStartError(error.path(), error.osErrorCode());
        }
        *launched = child;
        process = child;
        processAttempt = attempt;
        identity->pid = child->pid();
        identity->spawned.complete();
        log(fmt::format("[core-bridge] core process spawned pid={}", child->pid()));
    }

    // --- line protocol -----------------------------------------------------------------------

    void noteLineLength(std::size_t length) {
        // Counts both directions: sendMessage and the read loop call it. A length equal to the
        // limit is already large, as in the read loop's own test.
        if (length >= options.largeLineBytes) {
            releaseMemorySoon();
        }
    }

    // The pending-call table asks for this too, after a burst of calls. Assigning a new timer
    // drops the one that waits, so the delay counts from the last request: with a delay of 200 ms,
    // requests at 0 and 50 ms give one release at 250 ms.
    void releaseMemorySoon() {
        // Only the release function is captured: the timer dies with this object.
        std::function<void()> release = options.releaseFreedMemory;
        if (!release) {
            release = [] { releaseFreedMemory(); };
        }
        memoryRelease = async::Timer::oneShot(options.releaseDelay, std::move(release));
    }

    // Empties the connection slot. Reading stops first, then the connection held by `socketReady`
    // is closed and a fresh completer takes its place, so later writes wait for the next
    // connection. An open `socketReady` stays with its waiting writers, and an empty slot is left
    // as it was.
    void destroySocket() {
        if (socket) {
            socket->stopReading();
        }
        if (socketReady.isCompleted()) {
            Future<ConnectionRef> held = socketReady.future();
            if (held.hasValue()) {
                held.value()->close();
            }
            socketReady = Completer<ConnectionRef>();
        }
        socket.reset();
        socketAttempt.reset();
    }

    // Reads a line, parses it, handles it, and only then reads the next. The state is locked only
    // between waits. The loop ends silently when the service or the reader is gone; a closed
    // socket, a read error or a line that cannot be parsed leaves the loop and is reported as a
    // death of this attempt.
    static Future<void> listenToSocket(std::weak_ptr<Impl> weakSelf, ConnectionRef connection,
                                       AttemptRef attempt) {
        std::string reason = "bridge socket closed";
        auto sliceStart = std::chrono::steady_clock::now();
        for (;;) {
            // The loop holds its own reference, so the reader outlives the wait below even if the
            // connection drops it meanwhile.
            std::shared_ptr<async::LineReader> reader = connection->reader;
            if (!reader) {
                co_return;  // the slot was emptied: nobody listens to this connection any more
            }
            std::optional<std::string> line;
            bool bad = false;
            try {
                Future<std::optional<std::string>> next = reader->readLine();
                // A read that is already complete means the line was buffered, so the loop got no
                // turn and the slice goes on. With 2 ms per slice, lines met at 0.5 and 1.5 ms are
                // handled at once; one met at 2.1 ms waits for a later turn, and the next slice
                // starts there.
                if (!next.isCompleted()) {
                    // Waiting for the core: the lines that follow start a slice of their own.
                    line = co_await std::move(next);
                    sliceStart = std::chrono::steady_clock::now();
                } else if (std::chrono::steady_clock::now() - sliceStart >= kLineSlice) {
                    // A burst of replies (a thousand delay tests answering at once) is handled
                    // over several turns of the loop, which draws and lays out between them.
                    Future<void> turn = laterTurn();
                    co_await turn;
                    sliceStart = std::chrono::steady_clock::now();
                    line = co_await std::move(next);
                } else {
                    line = co_await std::move(next);
                }
            } catch (...) {
                bad = true;
            }
            // The service is checked before the result of the read: once it is gone, there is
            // nobody to report an error to.
            auto self = weakSelf.lock();
            if (!self) {
                co_return;
            }
            if (bad) {
                reason = "bridge socket error";
                break;
            }
            // An empty result is the end of the stream, so the reason set at the top, a closed
            // socket, stands.
            if (!line) {
                break;
            }
            std::optional<DigestedReply> reply;
            // Taken now because the text is moved or freed before noteLineLength needs its size.
            const std::size_t length = line->size();
            const bool large = length >= self->options.largeLineBytes;
            if (large) {
                // From here a call's time-out waits for this parse instead of answering, and the
                // table's own expiries are held back as well. `parseHandled` below ends both.
                self->largeLineParse.emplace();
                self->pendingCalls->holdExpiries();
            }
            // The calls that hold their data already; usually none.
            KnownPayloads known = self->pendingCalls->knownPayloads();
            // Released before the parse, so that a wait for the worker does not keep the state of
            // a destroyed service alive.
            self.reset();
            try {
                if (large) {
                    // The proxy list of ten thousand proxies takes the parser seconds on a slow
                    // machine: parsed on a worker, the loop keeps drawing meanwhile. The next line
                    // is read only once this one is handled, so the order stays.
                    Future<DigestedReply> parsing = async::runInBackground(
                        [](const std::string& text, const KnownPayloads& calls) {
                            return parseCoreReplyLine(text, calls);
                        },
                        std::move(*line), std::move(known));
                    reply = co_await parsing;
                } else {
                    reply = parseCoreReplyLine(*line, known);
                }
                // Frees the text before the reply is handled, so the line and its parsed form are
                // not both held during that work. On the worker path the text has already moved
                // away.
                line.reset();
            } catch (...) {
                bad = true;
            }
            self = weakSelf.lock();
            if (!self) {
                co_return;
            }
            // Moved out of the state before the reply is handled: a later time-out no longer waits
            // for this parse, while calls already waiting hold this completer's future.
            std::optional<Completer<void>> parsed =
                std::exchange(self->largeLineParse, std::nullopt);
            // Must run after handleReply, so that a call waiting in answerAfterParse finds its
            // answer set when it wakes. It runs for a bad line too, or those calls would go on
            // waiting and the expiries would stay held. For a small line it does nothing.
            const auto parseHandled = [&self, &parsed] {
                if (parsed) {
                    parsed->complete();
                    self->pendingCalls->releaseExpiries();
                }
            };
            if (bad) {
                parseHandled();
                reason = "bridge socket error";
                break;
            }
            Future<void> handled = self->handleReply(std::move(*reply));
            parseHandled();
            self->noteLineLength(length);
            self.reset();
            co_await handled;
        }
        if (auto self = weakSelf.lock()) {
            self->onCoreDeath(attempt, reason, nullptr, connection);
        }
    }

    // Wraps a finished result so that it takes the same route as a line from the socket, with the
    // extra fields of a digested reply left empty.
    Future<void> handleResult(ActionResult result) {
        return handleReply(DigestedReply{std::move(result), std::nullopt, false});
    }

    // Routes a reply by method and id. An event goes to the hub, and a call that shares its id is
    // acknowledged with true instead of the event's data. For other methods the call's handler for
    // digested replies is preferred to the plain one. A reply without an id, or with one that has
    // left the table, is dropped without a log line.
    Future<void> handleReply(DigestedReply parsed) {
        const ActionResult& result = parsed.reply;
        PendingCalls::Call* call = result.id ? pendingCalls->find(*result.id) : nullptr;
        try {
            if (result.method == ActionMethod::message) {
                if (!result.data.isObject()) {
                    throw CoreCallError("event data is not a Map");
                }
                hub().add(result.data.json());
                if (call != nullptr) {
                    ActionResult ack = result;
                    ack.data = AnyValue(Json(true));
                    ack.code = ResultType::success;
                    call->deliver(ack);
                }
            } else if (call != nullptr && call->deliverDigested) {
                call->deliverDigested(parsed);
            } else if (call != nullptr) {
                call->deliver(result);
            }
        } catch (const std::exception& error) {
            // A reply its call cannot use fails that call alone; the read loop and the connection
            // go on. The isCompleted check keeps a call that was already answered from being
            // completed a second time.
            log(fmt::format("{} error {} | code={} dataType={} data={}", result.id.value_or(""),
                            error.what(), enumWireNumber(result.code),
                            jsonKindName(result.data.json()), result.data.toString()));
            if (call != nullptr && !call->isCompleted()) {
                call->fail(std::current_exception());
            }
        }
        return Future<void>::ready();
    }

    // The future completes once the line is handed to the connection, not when the core answers.
    // Without a connection it stays open until a hello is admitted.
    Future<void> sendMessage(std::string line) {
        noteLineLength(line.size());
        Future<ConnectionRef> ready = socketReady.future();
        return writeWhenReady(std::move(ready), std::move(line));
    }

    // Static, with all it needs passed in, so it touches no service state after the wait. The
    // newline ends a line for the reader on the other side, so the text must not contain one
    // itself.
    static Future<void> writeWhenReady(Future<ConnectionRef> ready, std::string line) {
        ConnectionRef connection = co_await ready;
        line.push_back('\n');
        connection->write(std::move(line));
    }

    // `known` is for a FreshPayload call only: the digest of the data the caller holds.
    template <class T>
    Future<T> invoke(ActionMethod method, std::optional<std::string> data, async::Duration timeout,
                     std::function<T()> onTimeout, std::optional<PayloadDigest> known = {}) {
        // The id is the method's name, a '#' and a generated part. The reply brings it back, and
        // handleReply finds the waiting call by it.
        std::string id = std::string(enumName(method)) + "#" + Utils().id();
        Completer<T> completer;
        if constexpr (std::is_same_v<T, FreshPayload>) {
            pendingCalls->addKnowing(id, completer, known, timeout);
        } else {
            pendingCalls->add(id, completer, timeout);
        }
        Action action{.method = method,
                      .data = data ? AnyValue(Json(std::move(*data))) : AnyValue(),
                      .id = id};
        // The call entered the table above before its line is sent, so the reply cannot overtake
        // it. The outcome of the send is ignored because a call whose line is not written still
        // ends by its time-out.
        ignoreOutcome(sendMessage(action.toJsonText()));
        std::function<T()> timedOut = [onTimeout = std::move(onTimeout)]() -> T {
            return onTimeout ? onTimeout() : defaultValue<T>();
        };
        Future<T> answer = completer.future();
        // A time-out that comes while a large line is parsed waits for that line: the parse is
        // the client's time, not the core's.
        return async::withTimeout(
            answer, timeout, [weak = weak(), answer, timedOut]() -> Future<T> {
                std::shared_ptr<Impl> self = weak.lock();
                // With a limit of 5 s and a large line parsed from second 4 to second 7, a reply
                // in that line is given at 7 s; if the line held another reply, the time-out value
                // comes then. When no parse runs, it comes at 5 s.
                if (self && self->largeLineParse) {
                    return answerAfterParse<T>(self->largeLineParse->future(), answer, timedOut);
                }
                return Future<T>::ready(timedOut());
            });
    }

    // --- death and teardown ------------------------------------------------------------------

    void onCoreDeath(const AttemptRef& attempt, const std::string& reason,
                     const ProcessRef& sourceProcess, const ConnectionRef& sourceSocket) {
        // The exit handler and the read loop both end here, each naming its own source and passing
        // null for the other. A source that no longer fills its slot is dropped; a stale attempt
        // or an expected teardown is only logged; a death before the ready phase fails the boot
        // attempt. Only the first death of a ready attempt goes on to the handler.
        if ((sourceProcess && (sourceProcess != process || attempt != processAttempt)) ||
            (sourceSocket && (sourceSocket != socket || attempt != socketAttempt))) {
            return;
        }
        if (!machine->isCurrent(attempt)) {
            log(fmt::format("[core-bridge] stale death ignored {}: {}", attemptText(attempt),
                            reason));
            return;
        }
        if (tearingDown) {
            log(fmt::format("[core-bridge] core teardown ({}) — expected, ignoring", reason));
            return;
        }
        if (machine->phase() != CoreBootPhase::ready) {
            log(fmt::format("[core-bridge] boot attempt died {}: {}", attemptText(attempt),
                            reason));
            machine->reportAttemptFailure(attempt, std::make_exception_ptr(CoreStateError(
                                                       CoreBridgeErrorKind::coreDied, reason)));
            return;
        }
        if (lastDeathAttempt == attempt) {
            return;
        }
        lastDeathAttempt = attempt;
        log("[core-bridge] core died unexpectedly: " + reason);
        // A fresh completer makes later calls wait for the next core instead of writing to the
        // dead connection. `process` and `socketAttempt` stay set, so the teardown of this attempt
        // still finds them.
        if (socketReady.isCompleted()) {
            socketReady = Completer<ConnectionRef>();
        }
        socket.reset();
        // Called last, once the slot is empty, so a handler that restarts the core or sends a call
        // meets settled state.
        if (onUnexpectedDeath) {
            onUnexpectedDeath(reason);
        }
    }

    // Asks the attempt's process to exit, waits up to teardownExitTimeout, then clears what still
    // belongs to the attempt. The flag goes up before the signal, so the exit it causes is not
    // taken for an unexpected death. With no process of this attempt the wait is skipped and only
    // the cleanup runs.
    static Future<void> teardownAttempt(std::weak_ptr<Impl> weakSelf, AttemptRef attempt) {
        ProcessRef child;
        async::Duration limit{};
        {
            auto self = lockOrThrow(weakSelf);
            self->tearingDown = true;
            if (self->process && self->processAttempt == attempt) {
                child = self->process;
                limit = self->options.timings.teardownExitTimeout;
            }
        }
        if (child) {
            child->signal(SIGTERM);
            Future<bool> exit =
                async::withTimeout(exitAsBool(child->exited()), limit, [] { return false; });
            bool exited = co_await exit;
            if (!exited) {
                // Reported as a failure below; the core must still not keep its ports and TUN
                // device after the client goes.
                child->signal(SIGKILL);
                throw CoreStateError(
                    CoreBridgeErrorKind::teardown,
                    fmt::format("direct core did not exit after kill gen={} attempt={}",
                                attempt->generation, attempt->attempt));
            }
        }
        auto self = lockOrThrow(weakSelf);
        // The wait may have let another attempt start. Its process and connection are left alone
        // because both are compared before they are cleared.
        if (child && self->process == child) {
            self->process.reset();
            self->processAttempt.reset();
        }
        if (self->socketAttempt == attempt) {
            self->destroySocket();
        }
        self->launchIdentities.erase(attempt);
    }

    // Turns an exit into true, so that withTimeout can answer false when the limit passes first.
    static Future<bool> exitAsBool(Future<void> exited) {
        co_await exited;
        co_return true;
    }
};

// ---------------------------------------------------------------------------------------------

ClashService::ClashService(ClashServiceOptions options) : impl_(std::make_shared<Impl>()) {
    // Checks and completes the options, then builds the table, the machine and the server. The
    // server comes last because a connection it accepts asks the machine at once. Nothing is
    // launched here; that takes start() or reStart().
    Impl& impl = *impl_;
    impl.options = std::move(options);
    if (impl.options.corePath.empty() || !impl.options.homeDirPath || impl.options.hub == nullptr) {
        throw std::invalid_argument("ClashService needs the core path, home and event hub");
    }
    if (!impl.options.log) {
        impl.options.log = [](std::string_view) {};
    }
    if (impl.options.socketPath.empty()) {
        impl.options.socketPath = unixSocketPath();
    }
    if (!impl.options.launcher) {
        impl.options.launcher = services::makeSpawnProcessLauncher();
    }
    if (impl.options.clock == nullptr) {
        impl.options.clock = &async::currentClock();
    }
    impl.pendingCalls =
        std::make_unique<PendingCalls>(impl.options.timings.pendingCallGrace, *impl.options.clock);
    // The table lives in the Impl and calls this only from its own expiry timer.
    impl.pendingCalls->onBurstExpired(impl.options.releaseAfterCalls,
                                      [raw = &impl] { raw->releaseMemorySoon(); });
    // The machine and the server store the callbacks below and are owned by the Impl, so a strong
    // reference in them would form a cycle and keep the state alive.
    std::weak_ptr<Impl> weak = impl_;
    CoreReadinessMachine::Steps steps{
        .bindGeneration = [weak](int generation) -> Future<void> {
            auto self = Impl::lockOrThrow(weak);
            return bindGeneration(self->server->ready(), self->options.log, generation);
        },
        .spawnAttempt = [weak](AttemptRef attempt) -> Future<void> {
            return Impl::spawnAttempt(weak, std::move(attempt));
        },
        .initializeAttempt = [weak](AttemptRef attempt) -> Future<void> {
            return initializeAttempt(Impl::lockOrThrow(weak)->strictInitializer,
                                     std::move(attempt));
        },
        .teardownAttempt = [weak](AttemptRef attempt) -> Future<void> {
            return Impl::teardownAttempt(weak, std::move(attempt));
        },
    };
    impl.machine = std::make_unique<CoreReadinessMachine>(
        std::move(steps), bootLogObservers(impl.options.log), impl.options.timings);
    impl.server = std::make_unique<CoreSocketServer>(impl.options.socketPath,
                                                     impl.options.maxLineLength, impl.options.log);
    impl.server->serve([weak](std::shared_ptr<CoreConnection> connection) -> Future<void> {
        auto self = weak.lock();
        if (!self) {
            connection->close();
            return Future<void>::ready();
        }
        return self->admitConnection(std::move(connection));
    });
}

ClashService::~ClashService() {
    // Stop taking connections, close the installed one and ask the running core to stop: a core
    // must not keep its ports after its bridge is gone. The readiness machine goes with the
    // state: its generations end with the gone error.
    impl_->server->close();
    impl_->destroySocket();
    if (impl_->process) {
        // Sent without waiting for the exit: a destructor cannot await as teardownAttempt does.
        impl_->process->signal(SIGTERM);
    }
}

// Static and given its own copies, so the wait for the bind does not depend on the service. A
// failed bind becomes the failure of this step.
Future<void> ClashService::bindGeneration(Future<void> serverReady,
                                          std::function<void(std::string_view)> log,
                                          int generation) {
    co_await serverReady;
    log(fmt::format("[core-bridge] generation={} bridge=0", generation));
}

// A false answer becomes an error that names the phase, generation and attempt; an exception from
// the initializer passes through unchanged. The initializer is taken by value, so
// setStrictInitializer can replace it during the wait.
Future<void> ClashService::initializeAttempt(StrictInitializer initializer, AttemptRef attempt) {
    if (!initializer) {
        throw CoreStateError(CoreBridgeErrorKind::initializerMissing,
                             "strict core initializer is not configured");
    }
    Future<bool> healthy = initializer();
    bool ok = co_await healthy;
    if (!ok) {
        throw CoreBootException(
            CoreBootPhase::initializing, attempt->generation, attempt->attempt,
            std::make_exception_ptr(CoreStateError(CoreBridgeErrorKind::initRefused,
                                                   "strict init/health roundtrip returned false")));
    }
}

// Nobody waits for this first restart here; a caller that needs the result uses ensureCoreReady.
void ClashService::start() {
    if (impl_->started) {
        return;
    }
    impl_->started = true;
    ignoreOutcome(reStart());
}

Future<void> ClashService::reStart() {
    return impl_->machine->restart();
}

Future<void> ClashService::ensureCoreReady(async::Duration timeout) {
    return impl_->machine->ensureReady(timeout);
}

Future<void> ClashService::recoverPoisonedTunGeneration() {
    return impl_->machine->recoverPoisonedGeneration();
}

Future<bool> ClashService::preload() {
    return preloadServer(impl_->server->ready(), impl_->options.log,
                         impl_->options.timings.preloadTimeout);
}

// Answers false for a failed bind and for a time-out, and logs which it was, so the caller can go
// on without a core. The time-out handler lets the wait end normally and only sets the shared
// flag, which keeps the two cases apart.
Future<bool> ClashService::preloadServer(Future<void> serverReady,
                                         std::function<void(std::string_view)> log,
                                         async::Duration limit) {
    auto timedOut = std::make_shared<bool>(false);
    Future<void> bounded = async::withTimeout(serverReady, limit, [timedOut] { *timedOut = true; });
    std::exception_ptr failure;
    try {
        co_await bounded;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log("[bridge] desktop server preload failed — booting UI without a live core bridge: " +
            errorText(failure));
        co_return false;
    }
    if (*timedOut) {
        log("[bridge] desktop server preload timed out after 15s — booting UI without a live core "
            "bridge");
        co_return false;
    }
    co_return true;
}

// With no attempt there is no process to wait for: only the slot is emptied. Otherwise this runs
// the same teardown as the machine's step, so a core that misses the exit limit comes out as an
// exception and not as false.
Future<bool> ClashService::shutdown() {
    AttemptRef current = impl_->machine->currentAttempt();
    if (!current) {
        impl_->tearingDown = true;
        impl_->destroySocket();
        return Future<bool>::ready(true);
    }
    return shutdownAttempt(impl_->weak(), std::move(current));
}

Future<bool> ClashService::shutdownAttempt(std::weak_ptr<Impl> impl, AttemptRef attempt) {
    Future<void> teardown = Impl::teardownAttempt(std::move(impl), std::move(attempt));
    co_await teardown;
    co_return true;
}

Future<bool> ClashService::destroy() {
    return destroyServer(impl_->weak(), impl_->server->ready());
}

// Waits for the bind first, so that the close and the file's removal follow it; a bind that failed
// ends this future with its error.
Future<bool> ClashService::destroyServer(std::weak_ptr<Impl> impl, Future<void> bound) {
    co_await bound;
    // A service destroyed meanwhile has closed its server; its path may already serve another.
    if (auto self = impl.lock()) {
        self->server->close();
        self->server->deleteSocketFile();
    }
    co_return true;
}

template <class T>
Future<T> ClashService::invoke(ActionMethod method, std::optional<std::string> data,
                               async::Duration timeout, std::function<T()> onTimeout) {
    return impl_->invoke<T>(method, std::move(data), timeout, std::move(onTimeout));
}

// The template's body is in this file, so a result type used elsewhere needs an explicit
// instantiation here; without one the program does not link.
template Future<bool> ClashService::invoke<bool>(ActionMethod, std::optional<std::string>,
                                                 async::Duration, std::function<bool()>);
template Future<std::string> ClashService::invoke<std::string>(ActionMethod,
                                                               std::optional<std::string>,
                                                               async::Duration,
                                                               std::function<std::string()>);
template Future<Json> ClashService::invoke<Json>(ActionMethod, std::optional<std::string>,
                                                 async::Duration, std::function<Json()>);
template Future<AnyValue> ClashService::invoke<AnyValue>(ActionMethod, std::optional<std::string>,
                                                         async::Duration,
                                                         std::function<AnyValue()>);
template Future<Result<AnyValue>> ClashService::invoke<Result<AnyValue>>(
    ActionMethod, std::optional<std::string>, async::Duration, std::function<Result<AnyValue>()>);

// Gives no time-out handler, so a time-out answers with the empty object from defaultValue. The
// digest is registered with the call, and the read loop takes the table's known payloads to the
// parser with each line.
Future<FreshPayload> ClashService::invokeKnowing(ActionMethod method,
                                                 std::optional<PayloadDigest> known,
                                                 async::Duration timeout) {
    return impl_->invoke<FreshPayload>(method, std::nullopt, timeout, {}, known);
}

Future<void> ClashService::sendMessage(std::string line) {
    return impl_->sendMessage(std::move(line));
}

Future<void> ClashService::handleResult(ActionResult result) {
    return impl_->handleResult(std::move(result));
}

Future<bool> ClashService::crash() {
    return invoke<bool>(ActionMethod::crash);
}

void ClashService::setStrictInitializer(StrictInitializer initializer) {
    impl_->strictInitializer = std::move(initializer);
}

void ClashService::setOnUnexpectedDeath(std::function<void(const std::string&)> handler) {
    impl_->onUnexpectedDeath = std::move(handler);
}

// The reference is valid only while the service exists.
CoreReadinessMachine& ClashService::machine() {
    return *impl_->machine;
}
const CoreTimings& ClashService::timings() const {
    return impl_->options.timings;
}
const std::string& ClashService::socketPath() const {
    return impl_->options.socketPath;
}
Future<void> ClashService::serverBound() const {
    return impl_->server->ready();
}
std::size_t ClashService::pendingCallCount() const {
    return impl_->pendingCalls->size();
}
// True from a large line or an expired burst of calls until the release timer fires.
bool ClashService::memoryReleasePending() const {
    return impl_->memoryRelease.isActive();
}
// True while a large line is with the worker; already false when its reply is handled.
bool ClashService::parsingLargeLine() const {
    return impl_->largeLineParse.has_value();
}
// After an unexpected death this still gives the old pid until the teardown clears `process`, so a
// value does not prove that the core runs.
std::optional<pid_t> ClashService::corePid() const {
    return impl_->process ? std::optional<pid_t>(impl_->process->pid()) : std::nullopt;
}

}  // namespace vostrel
