#include "app/clash/clash_service.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <random>
#include <span>

#include <fmt/format.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <glib-unix.h>

#include "app/clash/clash_message.h"
#include "app/clash/core_errors.h"
#include "app/common/app_path.h"
#include "app/common/print.h"
#include "app/common/utils.h"
#include "app/models/core_protocol.h"
#include "platform/async/clock.h"
#include "platform/async/combinators.h"
#include "platform/async/line_stream.h"
#include "platform/async/microtask.h"
#include "platform/common/secure_random.h"
#include "platform/common/text.h"

extern char** environ;

namespace vostrel {

using async::Completer;

using async::Future;

namespace {

// Deeper JSON than this from the core is a bad line, not a stack to exhaust.
constexpr int kMaxJsonDepth = 512;

std::uint64_t secureRandom(std::size_t bytes) {
    unsigned char buffer[8] = {};
    fillSecureRandom(std::span<unsigned char>(buffer, bytes));
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        value = (value << 8) | buffer[i];
    }
    return value;
}

// Parses `text` as JSON, refusing nesting beyond kMaxJsonDepth (as a parse error).
Json parseBounded(std::string_view text) {
    return Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxJsonDepth) {
            throw Json::parse_error::create(101, 0, "nesting too deep", nullptr);
        }
        return true;
    });
}

std::string attemptText(const AttemptRef& attempt) {
    return attempt ? fmt::format("gen={} attempt={}", attempt->generation, attempt->attempt)
                   : "gen=0 attempt=0";
}

// The data of a reply as the error value of a call.
std::string dataText(const AnyValue& data) {
    return data.isString() ? data.json().get<std::string>() : data.toString();
}

struct GObjectDeleter {
    void operator()(gpointer object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};

}  // namespace

const std::string& unixSocketPath() {
    static const std::string path =
        fmt::format("/tmp/vostrelSocket_{:x}{:x}.sock", secureRandom(4), secureRandom(2));
    return path;
}

std::string generateCoreRunToken() {
    return secureRandomHex(16);
}

CoreBridgeHello admitCoreBridgeHello(const AttemptRef& attempt, const AttemptRef& currentAttempt,
                                     const CoreBridgeExpectation& expectation,
                                     std::string_view line) {
    if (!attempt || attempt != currentAttempt) {
        throw CoreBridgeHandshakeException("stale boot attempt");
    }
    Json hello;
    try {
        hello = parseBounded(line);
    } catch (const Json::parse_error&) {
        throw CoreBridgeHandshakeException("first frame is not JSON");
    }
    auto text = [&hello](const char* key) -> const Json* {
        auto it = hello.find(key);
        return it == hello.end() ? nullptr : &*it;
    };
    if (!hello.is_object()) {
        throw CoreBridgeHandshakeException("first frame is not a core hello");
    }
    const Json* type = text("type");
    const Json* protocol = text("protocol");
    if (type == nullptr || !type->is_string() || *type != "pumvale-core-hello" ||
        protocol == nullptr || !protocol->is_number_integer() || *protocol != 1) {
        throw CoreBridgeHandshakeException("first frame is not a core hello");
    }
    const Json* token = text("runToken");
    const Json* pid = text("corePid");
    const Json* created = text("coreCreationTime100ns");
    auto positive = [](const Json* value) {
        return value != nullptr && value->is_number_integer() &&
               (value->is_number_unsigned() ? value->get<std::uint64_t>() > 0
                                            : value->get<std::int64_t>() > 0);
    };
    if (token == nullptr || !token->is_string() || !positive(pid) || !positive(created)) {
        throw CoreBridgeHandshakeException("hello identity is malformed");
    }
    if (token->get<std::string>() != expectation.runToken) {
        throw CoreBridgeHandshakeException("hello identity mismatch");
    }
    if (expectation.pid && pid->get<std::int64_t>() != *expectation.pid) {
        throw CoreBridgeHandshakeException("hello identity mismatch");
    }
    return CoreBridgeHello{};
}

// ---------------------------------------------------------------------------------------------

namespace {

// One connection of the core: its line reader and an ordered write queue. Lines go out with
// non-blocking writes straight away; only what the socket does not take at once waits for it to
// become writable.
struct CoreConnection {
    std::unique_ptr<GSocketConnection, GObjectDeleter> connection;
    std::shared_ptr<async::LineReader> reader;
    std::deque<std::string> outgoing;
    // Bytes of outgoing.front() already written.
    std::size_t written = 0;
    // Set while waiting for the socket to take more.
    GSource* writable = nullptr;
    bool closed = false;

    CoreConnection(GSocketConnection* socket, std::size_t maxLine)
        : connection(socket),
          reader(std::make_shared<async::LineReader>(
              g_io_stream_get_input_stream(G_IO_STREAM(socket)),
              async::LineReaderOptions{.maxLineLength = maxLine})) {}
    CoreConnection(const CoreConnection&) = delete;
    CoreConnection& operator=(const CoreConnection&) = delete;
    ~CoreConnection() { stopWaitingToWrite(); }

    void write(std::string line) {
        if (closed) {
            return;
        }
        outgoing.push_back(std::move(line));
        if (writable == nullptr) {
            flush();
        }
    }

    // Writes queued lines until the queue is empty or the socket is full.
    void flush() {
        GPollableOutputStream* out =
            G_POLLABLE_OUTPUT_STREAM(g_io_stream_get_output_stream(G_IO_STREAM(connection.get())));
        while (!closed && !outgoing.empty()) {
            const std::string& next = outgoing.front();
            GError* error = nullptr;
            gssize n = g_pollable_output_stream_write_nonblocking(
                out, next.data() + written, next.size() - written, nullptr, &error);
            if (error != nullptr) {
                const bool full = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
                g_error_free(error);
                if (full) {
                    waitToWrite(out);
                } else {
                    // A failed write is not reported to the call; it ends by its time-out.
                    outgoing.clear();
                    written = 0;
                }
                return;
            }
            written += static_cast<std::size_t>(n);
            if (written == next.size()) {
                outgoing.pop_front();
                written = 0;
            }
        }
    }

    void waitToWrite(GPollableOutputStream* out) {
        writable = g_pollable_output_stream_create_source(out, nullptr);
        GPollableSourceFunc onWritable = [](GObject*, gpointer data) -> gboolean {
            auto* self = static_cast<CoreConnection*>(data);
            self->stopWaitingToWrite();
            async::runLoopCallback([self] { self->flush(); });
            return G_SOURCE_REMOVE;
        };
        // A pollable source calls its callback with the stream first (GPollableSourceFunc).
        g_source_set_callback(
            writable, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(onWritable)), this,
            nullptr);
        g_source_attach(writable, nullptr);
    }

    void stopWaitingToWrite() {
        if (writable != nullptr) {
            g_source_destroy(writable);
            g_source_unref(writable);
            writable = nullptr;
        }
    }

    void close() {
        if (closed) {
            return;
        }
        closed = true;
        reader.reset();
        stopWaitingToWrite();
        outgoing.clear();
        g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    }

    // The peer's process id and user id (SO_PEERCRED).
    std::optional<std::pair<pid_t, uid_t>> peer() const {
        GError* error = nullptr;
        GCredentials* credentials =
            g_socket_get_credentials(g_socket_connection_get_socket(connection.get()), &error);
        if (credentials == nullptr) {
            g_clear_error(&error);
            return std::nullopt;
        }
        pid_t pid = g_credentials_get_unix_pid(credentials, nullptr);
        uid_t uid = g_credentials_get_unix_user(credentials, nullptr);
        g_object_unref(credentials);
        return std::make_pair(pid, uid);
    }
};
using ConnectionRef = std::shared_ptr<CoreConnection>;

struct CoreProcess {
    pid_t pid = -1;
    AttemptRef attempt;
    Completer<void> exited;
    std::optional<int> exitCode;
};
using ProcessRef = std::shared_ptr<CoreProcess>;

struct LaunchIdentity {
    std::string runToken;
    Completer<void> spawned;
    std::optional<pid_t> pid;
};

struct PendingCall {
    // Completes the call from a reply; throws when the reply does not fit the call.
    std::function<void(const ActionResult&)> deliver;
    std::function<void(std::exception_ptr)> fail;
    std::function<bool()> isCompleted;
};

template <class T>
T defaultValue() {
    if constexpr (std::is_same_v<T, Json>) {
        return Json::object();
    } else {
        return T{};
    }
}

template <class T>
T convertData(const AnyValue& data) {
    const Json& json = data.json();
    auto mismatch = [&json](const char* expected) {
        return CoreCallError(
            fmt::format("type '{}' is not a subtype of type '{}'", jsonKindName(json), expected));
    };
    if constexpr (std::is_same_v<T, bool>) {
        if (!json.is_boolean()) {
            throw mismatch("bool");
        }
        return json.get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!json.is_string()) {
            throw mismatch("String");
        }
        return json.get<std::string>();
    } else if constexpr (std::is_same_v<T, Json>) {
        if (!json.is_object()) {
            throw mismatch("Map<String, dynamic>");
        }
        return json;
    } else {
        return data;
    }
}

template <class T>
PendingCall makePendingCall(Completer<T> completer) {
    PendingCall call;
    call.deliver = [completer](const ActionResult& reply) mutable {
        if constexpr (std::is_same_v<T, Result<AnyValue>>) {
            completer.complete(ActionResultExt::toResult(reply));
        } else {
            if (reply.code == ResultType::error) {
                completer.completeError(CoreCallError(dataText(reply.data)));
                return;
            }
            T value = convertData<T>(reply.data);
            completer.complete(std::move(value));
        }
    };
    call.fail = [completer](std::exception_ptr error) mutable {
        if (!completer.isCompleted()) {
            completer.completeError(std::move(error));
        }
    };
    call.isCompleted = [completer] { return completer.isCompleted(); };
    return call;
}

}  // namespace

struct ClashService::Impl : std::enable_shared_from_this<Impl> {
    ClashServiceOptions options;
    std::unique_ptr<CoreReadinessMachine> machine;
    bool started = false;

    // Server.
    Completer<void> serverReady;
    std::unique_ptr<GSocketListener, GObjectDeleter> listener;
    std::exception_ptr bindError;
    bool serverClosed = false;

    // Attempts and processes.
    std::map<AttemptRef, std::shared_ptr<LaunchIdentity>> launchIdentities;
    ProcessRef process;
    AttemptRef processAttempt;
    bool tearingDown = false;
    AttemptRef lastDeathAttempt;

    // Connection slot.
    Completer<ConnectionRef> socketReady;
    ConnectionRef socket;
    AttemptRef socketAttempt;

    std::map<std::string, PendingCall> pendingCalls;
    StrictInitializer strictInitializer;
    std::function<void(const std::string&)> onUnexpectedDeath;

    void log(std::string_view line) const { options.log(line); }
    ClashMessage& hub() const { return options.hub != nullptr ? *options.hub : clashMessage(); }
    std::weak_ptr<Impl> weak() { return weak_from_this(); }

    // --- server ----------------------------------------------------------------------------

    void deleteSocketFile() const {
        std::error_code ignored;
        std::filesystem::remove(options.socketPath, ignored);
    }

    void initServer() {
        try {
            deleteSocketFile();
            GError* error = nullptr;
            std::unique_ptr<GSocket, GObjectDeleter> server(g_socket_new(
                G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &error));
            auto check = [&error](const char* step) {
                if (error != nullptr) {
                    std::string text = fmt::format("SocketException: {}: {}", step, error->message);
                    g_error_free(error);
                    error = nullptr;
                    throw std::runtime_error(text);
                }
            };
            check("socket");
            std::unique_ptr<GSocketAddress, GObjectDeleter> address(
                g_unix_socket_address_new(options.socketPath.c_str()));
            g_socket_bind(server.get(), address.get(), FALSE, &error);
            check("bind");
            // Only this user may connect; the hello and the peer check do the rest.
            ::chmod(options.socketPath.c_str(), 0600);
            g_socket_listen(server.get(), &error);
            check("listen");
            listener.reset(g_socket_listener_new());
            g_socket_listener_add_socket(listener.get(), server.get(), nullptr, &error);
            check("listen");
            log(fmt::format("[boot] bridge-bind [core-bridge] server bound at {}:0",
                            options.socketPath));
            serverReady.complete();
        } catch (const std::exception& error) {
            log(error.what());
            bindError = std::current_exception();
            serverReady.completeError(bindError);
            return;
        }
        ignoreOutcome(acceptLoop(weak()));
    }

    static Future<GSocketConnection*> acceptOne(GSocketListener* listener) {
        auto* completer = new Completer<GSocketConnection*>();
        Future<GSocketConnection*> next = completer->future();
        g_socket_listener_accept_async(
            listener, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Completer<GSocketConnection*>> owner(
                    static_cast<Completer<GSocketConnection*>*>(data));
                GError* error = nullptr;
                GSocketConnection* connection = g_socket_listener_accept_finish(
                    G_SOCKET_LISTENER(source), result, nullptr, &error);
                async::runLoopCallback([&] {
                    if (connection != nullptr) {
                        owner->complete(connection);
                    } else {
                        std::string text = error != nullptr ? error->message : "accept failed";
                        owner->completeError(std::make_exception_ptr(
                            std::runtime_error("SocketException: " + text)));
                    }
                });
                g_clear_error(&error);
            },
            completer);
        return next;
    }

    static Future<void> acceptLoop(std::weak_ptr<Impl> weakSelf) {
        for (;;) {
            auto self = weakSelf.lock();
            if (!self || self->serverClosed) {
                co_return;
            }
            GSocketListener* server = self->listener.get();
            self.reset();
            GSocketConnection* accepted = nullptr;
            std::exception_ptr failure;
            try {
                Future<GSocketConnection*> next = acceptOne(server);
                accepted = co_await next;
            } catch (...) {
                failure = std::current_exception();
            }
            self = weakSelf.lock();
            if (!self) {
                if (accepted != nullptr) {
                    g_object_unref(accepted);
                }
                co_return;
            }
            if (failure) {
                if (!self->serverClosed) {
                    self->log(errorText(failure));
                }
                co_return;
            }
            auto connection =
                std::make_shared<CoreConnection>(accepted, self->options.maxLineLength);
            const AttemptRef current = self->machine->currentAttempt();
            const CoreBootPhase phase = self->machine->phase();
            if (!current || current->generation != self->machine->generation() ||
                (phase != CoreBootPhase::spawning && phase != CoreBootPhase::waitingForConnect)) {
                self->log(fmt::format("[core-bridge] stale/unexpected connect-back ignored gen={}",
                                      current ? current->generation : 0));
                connection->close();
                continue;
            }
            Future<void> handled = acceptCandidateSocket(self, connection, current);
            self.reset();
            co_await handled;
        }
    }

    static Future<void> acceptCandidateSocket(std::shared_ptr<Impl> self, ConnectionRef connection,
                                              AttemptRef attempt) {
        auto found = self->launchIdentities.find(attempt);
        if (found == self->launchIdentities.end()) {
            connection->close();
            self->machine->reportAttemptFailure(
                attempt,
                std::make_exception_ptr(CoreBridgeHandshakeException("spawn identity is absent")));
            co_return;
        }
        std::shared_ptr<LaunchIdentity> identity = found->second;
        const CoreTimings& timings = self->options.timings;
        std::exception_ptr failure;
        try {
            Future<std::optional<std::string>> firstLine =
                async::withTimeout(connection->reader->readLine(), timings.helloTimeout);
            std::optional<std::string> hello = co_await firstLine;
            if (!hello) {
                throw CoreBridgeHandshakeException("socket closed before hello");
            }
            Future<void> spawned =
                async::withTimeout(identity->spawned.future(), timings.spawnSignalTimeout);
            co_await spawned;
            CoreBridgeExpectation expectation{identity->runToken, identity->pid};
            admitCoreBridgeHello(attempt, self->machine->currentAttempt(), expectation, *hello);
            self->checkPeer(*connection, identity->pid);
            if (!self->machine->canAcceptConnection(attempt)) {
                throw CoreBridgeHandshakeException("late hello for stale attempt");
            }
            self->destroySocket();
            self->socketAttempt = attempt;
            self->socket = connection;
            self->socketReady.complete(connection);
            if (!self->machine->acceptConnection(attempt)) {
                throw CoreBridgeHandshakeException("readiness rejected hello");
            }
            ignoreOutcome(listenToSocket(self->weak(), connection, attempt));
            self->log(fmt::format(
                "[boot] connect-back ok [core-bridge] core connected back gen={} attempt={}",
                attempt->generation, attempt->attempt));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            connection->close();
            self->machine->reportAttemptFailure(attempt, failure);
        }
    }

    // Another local process must not pose as the core: the peer is the spawned process, run by
    // this user or by root.
    void checkPeer(const CoreConnection& connection, std::optional<pid_t> expectedPid) const {
        auto peer = connection.peer();
        if (!peer || (expectedPid && peer->first != *expectedPid) ||
            (peer->second != ::getuid() && peer->second != 0)) {
            throw CoreBridgeHandshakeException("peer credentials mismatch");
        }
    }

    // --- process -----------------------------------------------------------------------------

    static Future<void> spawnAttempt(std::shared_ptr<Impl> self, AttemptRef attempt) {
        self->tearingDown = false;
        self->lastDeathAttempt.reset();
        auto identity = std::make_shared<LaunchIdentity>();
        identity->runToken = generateCoreRunToken();
        ignoreOutcome(identity->spawned.future());
        self->launchIdentities[attempt] = identity;

        std::exception_ptr failure;
        try {
            Future<void> bound = self->serverReady.future();
            co_await bound;
            self->log(fmt::format("[core-bridge] spawn gen={} attempt={} arg={} helperReady=false",
                                  attempt->generation, attempt->attempt, self->options.socketPath));
            Future<std::string> homeFuture = self->options.homeDirPath();
            std::string home = co_await homeFuture;
            self->log(fmt::format("[boot] direct-spawn gen={} attempt={}", attempt->generation,
                                  attempt->attempt));
            self->startProcess(attempt, identity, home);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (!identity->spawned.isCompleted()) {
                identity->spawned.completeError(failure);
            }
            std::rethrow_exception(failure);
        }
    }

    void startProcess(const AttemptRef& attempt, const std::shared_ptr<LaunchIdentity>& identity,
                      const std::string& home) {
        std::vector<std::string> environment;
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            if (std::string_view(*entry).rfind("SAFE_PATHS=", 0) != 0) {
                environment.emplace_back(*entry);
            }
        }
        environment.push_back("SAFE_PATHS=" + home);
        std::vector<std::string> arguments{options.corePath, options.socketPath, "--run-token",
                                           identity->runToken};
        auto pointers = [](std::vector<std::string>& texts) {
            std::vector<char*> result;
            for (auto& text : texts) {
                result.push_back(text.data());
            }
            result.push_back(nullptr);
            return result;
        };
        std::vector<char*> argv = pointers(arguments);
        std::vector<char*> envp = pointers(environment);

        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) {
            throw CoreStartError(options.corePath, errno);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
        pid_t pid = -1;
        const int code = ::posix_spawn(&pid, options.corePath.c_str(), &actions, nullptr,
                                       argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        if (code != 0) {
            ::close(output[0]);
            throw CoreStartError(options.corePath, code);
        }
        auto child = std::make_shared<CoreProcess>();
        child->pid = pid;
        child->attempt = attempt;
        process = child;
        processAttempt = attempt;
        identity->pid = pid;
        identity->spawned.complete();
        log(fmt::format("[core-bridge] core process spawned pid={}", pid));
        watchExit(child);
        watchOutput(output[0]);
    }

    void watchExit(const ProcessRef& child) {
        struct Watch {
            std::weak_ptr<Impl> owner;
            ProcessRef child;
        };
        g_child_watch_add_full(
            G_PRIORITY_DEFAULT, child->pid,
            [](GPid, gint status, gpointer data) {
                auto* watch = static_cast<Watch*>(data);
                int code = WIFEXITED(status) ? WEXITSTATUS(status)
                                             : (WIFSIGNALED(status) ? -WTERMSIG(status) : status);
                async::runLoopCallback([watch, code] {
                    ProcessRef exited = watch->child;
                    exited->exitCode = code;
                    if (auto self = watch->owner.lock()) {
                        self->onCoreDeath(exited->attempt,
                                          fmt::format("process exit code={}", code), exited,
                                          nullptr);
                    }
                    exited->exited.complete();
                });
            },
            new Watch{weak(), child}, [](gpointer data) { delete static_cast<Watch*>(data); });
    }

    // The pipe is drained for as long as the child writes, but its text reaches the log callback
    // only while this service exists: a core may outlive the service that spawned it.
    void watchOutput(int fd) {
        auto* owner = new std::weak_ptr<Impl>(weak());
        g_unix_fd_add_full(
            G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
            [](gint source, GIOCondition, gpointer data) -> gboolean {
                char buffer[64 * 1024];
                ssize_t count = ::read(source, buffer, sizeof buffer);
                if (count < 0 && errno == EINTR) {
                    return G_SOURCE_CONTINUE;
                }
                if (count <= 0) {
                    ::close(source);
                    return G_SOURCE_REMOVE;
                }
                char* text = g_utf8_make_valid(buffer, count);
                auto* weakOwner = static_cast<std::weak_ptr<Impl>*>(data);
                async::runLoopCallback([weakOwner, text] {
                    if (auto self = weakOwner->lock()) {
                        self->options.log(text);
                    }
                });
                g_free(text);
                return G_SOURCE_CONTINUE;
            },
            owner, [](gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); });
    }

    // --- line protocol -----------------------------------------------------------------------

    void destroySocket() {
        if (socket) {
            socket->reader.reset();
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

    static Future<void> listenToSocket(std::weak_ptr<Impl> weakSelf, ConnectionRef connection,
                                       AttemptRef attempt) {
        std::string reason = "bridge socket closed";
        for (;;) {
            std::shared_ptr<async::LineReader> reader = connection->reader;
            if (!reader) {
                co_return;  // the slot was emptied: nobody listens to this connection any more
            }
            std::optional<std::string> line;
            bool bad = false;
            try {
                Future<std::optional<std::string>> next = reader->readLine();
                line = co_await next;
            } catch (...) {
                bad = true;
            }
            auto self = weakSelf.lock();
            if (!self) {
                co_return;
            }
            if (bad) {
                reason = "bridge socket error";
                break;
            }
            if (!line) {
                break;
            }
            std::optional<ActionResult> reply;
            try {
                std::string text(trimAscii(*line));
                Json json = parseBounded(text);
                if (!json.is_object()) {
                    throw std::runtime_error("reply is not an object");
                }
                reply = ActionResult::fromJson(json);
            } catch (...) {
                reason = "bridge socket error";
                break;
            }
            Future<void> handled = self->handleResult(std::move(*reply));
            self.reset();
            co_await handled;
        }
        if (auto self = weakSelf.lock()) {
            self->onCoreDeath(attempt, reason, nullptr, connection);
        }
    }

    Future<void> handleResult(ActionResult result) {
        auto found = result.id ? pendingCalls.find(*result.id) : pendingCalls.end();
        PendingCall* call = found == pendingCalls.end() ? nullptr : &found->second;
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
            } else if (call != nullptr) {
                call->deliver(result);
            }
        } catch (const std::exception& error) {
            log(fmt::format("{} error {} | code={} dataType={} data={}", result.id.value_or(""),
                            error.what(), enumWireNumber(result.code),
                            jsonKindName(result.data.json()), result.data.toString()));
            if (call != nullptr && !call->isCompleted()) {
                call->fail(std::current_exception());
            }
        }
        return Future<void>::ready();
    }

    Future<void> sendMessage(std::string line) {
        Future<ConnectionRef> ready = socketReady.future();
        return writeWhenReady(std::move(ready), std::move(line));
    }

    static Future<void> writeWhenReady(Future<ConnectionRef> ready, std::string line) {
        ConnectionRef connection = co_await ready;
        line.push_back('\n');
        connection->write(std::move(line));
    }

    template <class T>
    Future<T> invoke(ActionMethod method, std::optional<std::string> data, async::Duration timeout,
                     std::function<T()> onTimeout) {
        std::string id = std::string(enumName(method)) + "#" + utils().id();
        Completer<T> completer;
        pendingCalls[id] = makePendingCall(completer);
        Action action{
            .method = method, .data = data ? AnyValue(Json(*data)) : AnyValue(), .id = id};
        ignoreOutcome(sendMessage(action.toJsonText()));
        expireLater(id, timeout + options.timings.pendingCallGrace);
        return async::withTimeout(completer.future(), timeout,
                                  [onTimeout = std::move(onTimeout)]() -> T {
                                      return onTimeout ? onTimeout() : defaultValue<T>();
                                  });
    }

    // Entries leave pendingCalls only when their time is up. One timer, set for the earliest
    // expiry, serves them all: thousands of calls in flight cost one loop source, not one each.
    std::multimap<async::MonotonicTime, std::string> expiries;
    async::TimerId expiryTimer = 0;
    async::Scheduler* expiryScheduler = nullptr;
    std::weak_ptr<const void> expirySchedulerAlive;
    std::optional<async::MonotonicTime> expiryDue;

    void expireLater(const std::string& id, async::Duration after) {
        expiries.emplace(async::currentClock().monotonicNow() + after, id);
        armExpiry();
    }

    void armExpiry() {
        if (expiries.empty()) {
            return;
        }
        const async::MonotonicTime earliest = expiries.begin()->first;
        if (expiryDue && *expiryDue <= earliest) {
            return;
        }
        if (expiryTimer != 0 && !expirySchedulerAlive.expired()) {
            expiryScheduler->cancel(expiryTimer);
        }
        expiryScheduler = &async::currentScheduler();
        expirySchedulerAlive = expiryScheduler->liveness();
        expiryDue = earliest;
        std::weak_ptr<Impl> owner = weak();
        expiryTimer = expiryScheduler->scheduleAfter(
            earliest - async::currentClock().monotonicNow(), [owner] {
                if (auto self = owner.lock()) {
                    self->expire();
                }
            });
    }

    void expire() {
        expiryTimer = 0;
        expiryDue.reset();
        const async::MonotonicTime now = async::currentClock().monotonicNow();
        while (!expiries.empty() && expiries.begin()->first <= now) {
            pendingCalls.erase(expiries.begin()->second);
            expiries.erase(expiries.begin());
        }
        armExpiry();
    }

    // --- death and teardown ------------------------------------------------------------------

    void onCoreDeath(const AttemptRef& attempt, const std::string& reason,
                     const ProcessRef& sourceProcess, const ConnectionRef& sourceSocket) {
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
            machine->reportAttemptFailure(attempt, std::make_exception_ptr(CoreStateError(reason)));
            return;
        }
        if (lastDeathAttempt == attempt) {
            return;
        }
        lastDeathAttempt = attempt;
        log("[core-bridge] core died unexpectedly: " + reason);
        if (socketReady.isCompleted()) {
            socketReady = Completer<ConnectionRef>();
        }
        socket.reset();
        if (onUnexpectedDeath) {
            onUnexpectedDeath(reason);
        }
    }

    static Future<void> teardownAttempt(std::shared_ptr<Impl> self, AttemptRef attempt) {
        self->tearingDown = true;
        if (self->process && self->processAttempt == attempt) {
            ProcessRef child = self->process;
            if (!child->exitCode) {
                ::kill(child->pid, SIGTERM);
            }
            Future<bool> exit =
                async::withTimeout(exitAsBool(child->exited.future()),
                                   self->options.timings.teardownExitTimeout, [] { return false; });
            bool exited = co_await exit;
            if (!exited) {
                // Reported as a failure below; the core must still not keep its ports and TUN
                // device after the client goes.
                ::kill(child->pid, SIGKILL);
                throw CoreStateError(
                    fmt::format("direct core did not exit after kill gen={} attempt={}",
                                attempt->generation, attempt->attempt));
            }
            if (self->process == child) {
                self->process.reset();
                self->processAttempt.reset();
            }
        }
        if (self->socketAttempt == attempt) {
            self->destroySocket();
        }
        self->launchIdentities.erase(attempt);
    }

    static Future<bool> exitAsBool(Future<void> exited) {
        co_await exited;
        co_return true;
    }
};

// ---------------------------------------------------------------------------------------------

ClashService::ClashService(ClashServiceOptions options) : impl_(std::make_shared<Impl>()) {
    Impl& impl = *impl_;
    impl.options = std::move(options);
    if (impl.options.corePath.empty()) {
        impl.options.corePath = appPath().corePath();
    }
    if (!impl.options.homeDirPath) {
        impl.options.homeDirPath = [] { return appPath().homeDirPath(); };
    }
    if (!impl.options.log) {
        impl.options.log = [](std::string_view line) { commonPrint().log(line); };
    }
    if (impl.options.socketPath.empty()) {
        impl.options.socketPath = unixSocketPath();
    }
    ignoreOutcome(impl.serverReady.future());
    std::weak_ptr<Impl> weak = impl_;
    auto locked = [weak] {
        auto self = weak.lock();
        if (!self) {
            throw CoreStateError("core bridge is gone");
        }
        return self;
    };
    CoreReadinessMachine::Steps steps{
        .bindGeneration = [locked](int generation) -> Future<void> {
            auto self = locked();
            return bindGeneration(self->serverReady.future(), self->options.log, generation);
        },
        .spawnAttempt = [locked](AttemptRef attempt) -> Future<void> {
            return Impl::spawnAttempt(locked(), std::move(attempt));
        },
        .initializeAttempt = [locked](AttemptRef attempt) -> Future<void> {
            return initializeAttempt(locked()->strictInitializer, std::move(attempt));
        },
        .teardownAttempt = [locked](AttemptRef attempt) -> Future<void> {
            return Impl::teardownAttempt(locked(), std::move(attempt));
        },
    };
    auto log = impl.options.log;
    CoreReadinessMachine::Observers observers{
        .onPhaseChanged =
            [log](CoreBootPhase phase, const AttemptRef& attempt) {
                if (phase == CoreBootPhase::ready && attempt) {
                    log(fmt::format("[boot] core-ready gen={} attempt={}", attempt->generation,
                                    attempt->attempt));
                }
            },
        .onConnectBackTimeout =
            [log](const AttemptRef& attempt) {
                log(fmt::format("[boot] connect-back timeout gen={} attempt={}",
                                attempt->generation, attempt->attempt));
            },
        .onFailed =
            [log](const CoreBootException& error) {
                log(std::string("[boot] core-failed ") + error.what());
            },
    };
    impl.machine = std::make_unique<CoreReadinessMachine>(std::move(steps), std::move(observers),
                                                          impl.options.timings);
    impl.initServer();
}

ClashService::~ClashService() {
    impl_->serverClosed = true;
    if (impl_->listener) {
        g_socket_listener_close(impl_->listener.get());
    }
}

Future<void> ClashService::bindGeneration(Future<void> serverReady,
                                          std::function<void(std::string_view)> log,
                                          int generation) {
    co_await serverReady;
    log(fmt::format("[core-bridge] generation={} bridge=0", generation));
}

Future<void> ClashService::initializeAttempt(StrictInitializer initializer, AttemptRef attempt) {
    if (!initializer) {
        throw CoreStateError("strict core initializer is not configured");
    }
    Future<bool> healthy = initializer();
    bool ok = co_await healthy;
    if (!ok) {
        throw CoreBootException(
            CoreBootPhase::initializing, attempt->generation, attempt->attempt,
            std::make_exception_ptr(CoreStateError("strict init/health roundtrip returned false")));
    }
}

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
    return preloadServer(impl_->serverReady.future(), impl_->options.log,
                         impl_->options.timings.preloadTimeout);
}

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

Future<bool> ClashService::shutdown() {
    AttemptRef current = impl_->machine->currentAttempt();
    if (!current) {
        impl_->tearingDown = true;
        impl_->destroySocket();
        return Future<bool>::ready(true);
    }
    return shutdownAttempt(impl_, std::move(current));
}

Future<bool> ClashService::shutdownAttempt(std::shared_ptr<Impl> impl, AttemptRef attempt) {
    Future<void> teardown = Impl::teardownAttempt(std::move(impl), std::move(attempt));
    co_await teardown;
    co_return true;
}

Future<bool> ClashService::destroy() {
    return destroyServer(impl_);
}

Future<bool> ClashService::destroyServer(std::shared_ptr<Impl> impl) {
    Future<void> bound = impl->serverReady.future();
    co_await bound;
    impl->serverClosed = true;
    if (impl->listener) {
        g_socket_listener_close(impl->listener.get());
    }
    impl->deleteSocketFile();
    co_return true;
}

template <class T>
Future<T> ClashService::invoke(ActionMethod method, std::optional<std::string> data,
                               async::Duration timeout, std::function<T()> onTimeout) {
    return impl_->invoke<T>(method, std::move(data), timeout, std::move(onTimeout));
}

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
    return impl_->serverReady.future();
}
std::size_t ClashService::pendingCallCount() const {
    return impl_->pendingCalls.size();
}
std::optional<pid_t> ClashService::corePid() const {
    return impl_->process ? std::optional<pid_t>(impl_->process->pid) : std::nullopt;
}

ClashService& clashService() {
    static ClashService service;
    return service;
}

}  // namespace vostrel
