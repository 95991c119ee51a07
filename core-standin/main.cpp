// VostrelCore, the stand-in core: started by the client with its socket path and a run token, it
// connects back, greets with the hello line and answers the client's action lines until the
// connection closes or SIGTERM arrives. VOSTREL_CORE_SCENARIO selects injected faults (see
// scenario.h).

#include <glib-unix.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "core-standin/action_handler.h"
#include "core-standin/client_link.h"
#include "core-standin/core_log.h"
#include "core-standin/protocol.h"
#include "core-standin/scenario.h"
#include "core-standin/system_effects.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/async/worker.h"

namespace vostrel::standin {
namespace {

void writeStderr(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool isRunToken(std::string_view token) {
    return token.size() == 32 && std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// When this process started, in 100-nanosecond units since 1970: the boot time plus the start
// offset the kernel records for the process.
std::int64_t creationTime100ns() {
    std::int64_t bootSeconds = 0;
    std::ifstream stat("/proc/stat");
    for (std::string line; std::getline(stat, line);) {
        if (line.rfind("btime ", 0) == 0) {
            bootSeconds = std::stoll(line.substr(6));
            break;
        }
    }
    std::ifstream self("/proc/self/stat");
    std::string content((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
    // Fields after the command name (which may hold blanks) start after its closing parenthesis;
    // the start time is field 22 overall, the 20th after it.
    auto close = content.rfind(')');
    long ticks = ::sysconf(_SC_CLK_TCK);
    if (bootSeconds > 0 && close != std::string::npos && ticks > 0) {
        std::istringstream fields(content.substr(close + 2));
        std::string field;
        for (int i = 0; i < 20 && fields >> field; ++i) {
        }
        try {
            std::int64_t startTicks = std::stoll(field);
            return bootSeconds * 10'000'000 + startTicks * (10'000'000 / ticks);
        } catch (const std::exception&) {
        }
    }
    return static_cast<std::int64_t>(g_get_real_time()) * 10;
}

// What the reader lets pile up before it stops taking requests: replies the client has not read,
// and requests still being answered (with the bytes they carry).
constexpr std::size_t kMaxUnsentBytes = 16u << 20;
constexpr std::size_t kMaxRequestsInFlight = 4096;
constexpr std::size_t kMaxBytesInFlight = 256u << 20;
// Request lines at least this long that need the full JSON reader are parsed on a worker, so that
// the loop stays free for the relay and for SIGTERM meanwhile. Lines of the client's own shape
// are read on the loop: one linear pass, well under a second even at the line cap.
constexpr std::size_t kBackgroundParseBytes = 1u << 20;
// How often, once the client stopped sending, the core looks whether it is gone altogether.
constexpr auto kPeerGoneCheck = std::chrono::milliseconds(200);

struct App {
    Scenario scenario;
    std::string socketPath;
    HelloIdentity identity;
    GMainLoop* loop = nullptr;
    CoreLog* log = nullptr;
    ActionHandler* handler = nullptr;
    ClientLink* link = nullptr;
    int exitCode = 0;
    std::size_t requestsInFlight = 0;
    std::size_t bytesInFlight = 0;
    // Replies made and waiting for room among the unsent ones.
    std::size_t repliesWaiting = 0;
    // Completed (and replaced) whenever a request in flight has been answered.
    std::optional<async::Completer<void>> answered;
};

// Also while a reply waits for room: a request read now would only add another.
bool tooMuchInFlight(const App& app) {
    return app.requestsInFlight >= kMaxRequestsInFlight || app.bytesInFlight >= kMaxBytesInFlight ||
           app.repliesWaiting > 0;
}

// Completes once the reader may take the next request: replies are being read and the requests
// in flight are within their bounds.
async::Future<void> roomForRequests(App* app) {
    for (;;) {
        auto drained = app->link->unsentAtMost(kMaxUnsentBytes);
        co_await drained;
        if (!tooMuchInFlight(*app)) {
            co_return;
        }
        app->answered.emplace();
        auto answered = app->answered->future();
        co_await answered;
    }
}

// Counts a request from when it is read until its reply is queued.
class InFlight {
  public:
    InFlight(App* app, std::size_t bytes) : app_(app), bytes_(bytes) {
        ++app_->requestsInFlight;
        app_->bytesInFlight += bytes_;
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    ~InFlight() {
        --app_->requestsInFlight;
        app_->bytesInFlight -= bytes_;
        if (app_->answered) {
            auto waiting = std::move(*app_->answered);
            app_->answered.reset();
            waiting.complete();
        }
    }

  private:
    App* app_;
    std::size_t bytes_;
};

void exitNow(int code) {
    std::_Exit(code);
}

async::Future<void> answer(App* app, Request request, std::size_t lineBytes) {
    InFlight counted(app, lineBytes);
    // The request itself moves on to its handler (its data may be megabytes).
    const std::string method = request.method;
    if (auto code = app->scenario.exitCodeAt(method)) {
        exitNow(*code);
    }
    Reply reply;
    if (auto fail = app->scenario.failReply.find(method); fail != app->scenario.failReply.end()) {
        reply = Reply::error(request, fail->second);
    } else if (auto forced = app->scenario.replyData.find(request.method);
               forced != app->scenario.replyData.end()) {
        reply = Reply::success(request, Json(forced->second));
    } else if (app->scenario.eventReply.count(request.method) != 0) {
        reply = Reply::success(request, Json{{"type", "loaded"}, {"data", request.method}});
        reply.method = Json("message");
    } else {
        auto handling = app->handler->handle(std::move(request));
        reply = co_await handling;
    }
    if (auto delay = app->scenario.delayReplyMs.find(method);
        delay != app->scenario.delayReplyMs.end()) {
        auto waiting = async::delay(std::chrono::milliseconds(delay->second));
        co_await waiting;
    }
    if (app->scenario.dropReply.count(method) != 0) {
        app->log->debug(fmt::format("reply to {} withheld", method));
        co_return;
    }
    // Replies wait while the client has not read the ones before them; they, not the queue,
    // hold what is left of their request meanwhile.
    ++app->repliesWaiting;
    auto queued = app->link->sendWithin(encodeReply(reply), kMaxUnsentBytes);
    co_await queued;
    --app->repliesWaiting;
    if (auto bad = app->scenario.badLineAfter.find(method);
        bad != app->scenario.badLineAfter.end()) {
        app->link->send(bad->second == BadLineKind::Empty ? std::string()
                                                          : std::string("{not json"));
    }
}

// Shared, so that awaiting the outcome does not copy the megabytes a request may carry.
std::shared_ptr<std::variant<Request, Reply>> readOwnedLine(std::string line) {
    return std::make_shared<std::variant<Request, Reply>>(readRequestLine(std::move(line)));
}

void refuseLine(App* app, const Reply& reply) {
    app->log->warning(fmt::format("malformed request: {}", reply.data.get<std::string>()));
    app->link->send(encodeReply(reply));
}

// Reads one request line and starts answering it. Completes once the line is parsed, so lines
// are taken in the order they came.
async::Future<void> onLine(App* app, ClientLink::Line line) {
    if (line.tooLong) {
        Reply reply{
            Json(nullptr), Json(nullptr), -1,
            Json(fmt::format("request line is longer than {} bytes", app->link->maxLineBytes())),
            std::nullopt};
        refuseLine(app, reply);
        co_return;
    }
    if (line.text.find_first_not_of(" \t\r") == std::string::npos) {
        co_return;
    }
    const std::size_t bytes = line.text.size();
    std::variant<Request, Reply> parsed;
    if (bytes < kBackgroundParseBytes) {
        parsed = readRequestLine(std::move(line.text));
    } else if (auto flat = readFlatRequest(line.text)) {
        parsed = std::move(*flat);
    } else {
        auto parsing = async::runInBackground(&readOwnedLine, std::move(line.text));
        std::shared_ptr<std::variant<Request, Reply>> outcome = co_await parsing;
        parsed = std::move(*outcome);
    }
    if (auto* reply = std::get_if<Reply>(&parsed)) {
        refuseLine(app, *reply);
        co_return;
    }
    async::spawn(answer(app, std::get<Request>(std::move(parsed)), bytes));
}

async::Future<void> run(App* app) {
    const Scenario& scenario = app->scenario;
    if (scenario.neverConnect) {
        app->log->info("not connecting back (scenario)");
        co_return;
    }
    if (scenario.connectDelayMs > 0) {
        auto waiting = async::delay(std::chrono::milliseconds(scenario.connectDelayMs));
        co_await waiting;
    }
    std::string failure;
    try {
        auto connecting = app->link->connect(app->socketPath);
        co_await connecting;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        app->log->error(fmt::format("cannot connect back to {}: {}", app->socketPath, failure));
        app->exitCode = 1;
        g_main_loop_quit(app->loop);
        co_return;
    }
    if (auto code = scenario.exitCodeAt("connected")) {
        exitNow(*code);
    }
    if (scenario.hello == HelloKind::AfterData) {
        app->link->send("VostrelCore starting");
    }
    if (scenario.hello != HelloKind::None) {
        app->link->send(helloLine(scenario.hello, app->identity));
    }
    if (auto code = scenario.exitCodeAt("hello")) {
        auto flushing = app->link->flushed();
        co_await flushing;
        exitNow(*code);
    }
    for (;;) {
        auto room = roomForRequests(app);
        co_await room;
        auto reading = app->link->readLine();
        std::shared_ptr<ClientLink::Line> line = co_await reading;
        if (!line) {
            break;
        }
        auto taking = onLine(app, std::move(*line));
        co_await taking;
    }
    // A client that only closed its sending side still reads: the requests it sent are answered
    // and their replies written before the core ends. A client that is gone altogether reads
    // nothing more, so a validation or a download still in flight is not waited for.
    async::Timer goneWatch = async::Timer::periodic(kPeerGoneCheck, [app] {
        if (app->link->peerGone()) {
            app->log->info("the client closed the connection");
            g_main_loop_quit(app->loop);
        }
    });
    while (app->requestsInFlight > 0 && !app->link->peerGone()) {
        app->answered.emplace();
        auto answered = app->answered->future();
        co_await answered;
    }
    auto flushing = app->link->flushed();
    co_await flushing;
    goneWatch.cancel();
    app->log->info("the client closed the connection");
    g_main_loop_quit(app->loop);
}

gboolean onTerminate(gpointer data) {
    auto* app = static_cast<App*>(data);
    app->log->info("terminating on signal");
    g_main_loop_quit(app->loop);
    return G_SOURCE_REMOVE;
}

int runCore(int argc, char** argv) {
    if (argc != 4 || std::string_view(argv[2]) != "--run-token" || !isRunToken(argv[3])) {
        writeStderr(
            "usage: VostrelCore <socket path> --run-token <32 lowercase hexadecimal digits>\n");
        return 2;
    }
    // The client that started this core; the core never outlives it. The kernel ends the core when
    // that process goes (SIGTERM, or SIGKILL when a scenario ignores SIGTERM); a client that went
    // before the request was made has left this core to init already, and it ends at once.
    const pid_t parent = ::getppid();
    App app;
    const char* scenarioText = std::getenv("VOSTREL_CORE_SCENARIO");
    try {
        app.scenario = parseScenario(scenarioText != nullptr ? scenarioText : "");
    } catch (const ScenarioError& e) {
        writeStderr(fmt::format("VostrelCore: {}\n", e.what()));
        return 2;
    }
    if (auto code = app.scenario.exitCodeAt("start")) {
        return *code;
    }
    app.socketPath = argv[1];
    app.identity =
        HelloIdentity{argv[3], static_cast<std::int64_t>(::getpid()), creationTime100ns()};

    ::signal(SIGPIPE, SIG_IGN);
    // Request lines and replies of megabytes come and go; a fixed mapping threshold gives every
    // such buffer back to the system when it is freed, where the adaptive one would keep it.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Relayed connections take descriptors; use what the system allows this process.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    if (app.scenario.ignoreSigterm) {
        ::signal(SIGTERM, SIG_IGN);
    }
    // Until the loop's signal source is in place, the parent's SIGTERM ends the process by default.
    ::prctl(PR_SET_PDEATHSIG, app.scenario.ignoreSigterm ? SIGKILL : SIGTERM);
    if (parent == 1 || ::getppid() != parent) {
        writeStderr("VostrelCore: the client process is gone\n");
        return 1;
    }

    ClientLink link(app.scenario);
    CoreLog log([](std::string_view line) { writeStderr(line); },
                [&link](std::string_view type, Json data) {
                    link.send(encodeEvent(type, std::move(data)));
                });
    SystemEffects effects(log);
    const char* safePaths = std::getenv("SAFE_PATHS");
    ActionHandler handler(
        effects, log,
        ActionHandlerOptions{safePaths != nullptr ? safePaths : "", app.scenario.tunError});
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    app.loop = loop;
    app.log = &log;
    app.handler = &handler;
    app.link = &link;

    if (!app.scenario.ignoreSigterm) {
        g_unix_signal_add(SIGTERM, &onTerminate, &app);
    }
    g_unix_signal_add(SIGINT, &onTerminate, &app);
    // Never outlive the client, even while not connected to it: a core whose parent is gone has
    // been re-parented (also where the death signal does not reach, under a subreaper's watch).
    async::Timer parentWatch = async::Timer::periodic(std::chrono::seconds(1), [&app, parent] {
        if (::getppid() != parent) {
            app.log->info("the client process is gone");
            g_main_loop_quit(app.loop);
        }
    });

    log.info(fmt::format("VostrelCore stand-in started, pid {}", app.identity.pid));
    async::spawn(run(&app));
    g_main_loop_run(loop);

    parentWatch.cancel();
    effects.stopListeners();
    effects.closeConnections();
    removeUnfinishedDownloads();
    g_main_loop_unref(loop);
    // Workers may still be parsing; the process ends without running static destructors under
    // them.
    std::fflush(nullptr);
    std::_Exit(app.exitCode);
}

}  // namespace
}  // namespace vostrel::standin

int main(int argc, char** argv) {
    return vostrel::standin::runCore(argc, argv);
}
