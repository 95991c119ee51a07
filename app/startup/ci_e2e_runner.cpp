/*
 * Drives one automation run from plan text to result file. runCiE2ePlan parses the plan, waits for
 * the home page and the core, then hands the steps to the executor, which looks each one up in the
 * step table and awaits it before starting the next. A step talks to the application through
 * CiE2eApp and returns named checks with a verdict; the first failing verdict ends the sequence.
 * The result is written before the process is asked to exit. Errors outside the steps end in one
 * of two fallback paths, depending on whether a usable plan was obtained.
 */
#include "app/startup/ci_e2e_runner.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <typeinfo>
#include <utility>

#include "platform/async/combinators.h"
#include "platform/async/errors.h"
#include "platform/async/scoped_flag.h"
#include "platform/async/timer.h"
#include "platform/async/worker.h"

namespace vostrel {

// How far the start-up came (named outside the anonymous namespace: a coroutine frame of an
// external function holds it).
struct CiE2eBootstrap {
    // Set in order by waitForBootstrap, so coreReady being true implies that this is true as well.
    bool scaffoldMounted = false;
    bool coreReady = false;
};

namespace ci_e2e_detail {

// The application's connecting state as a flag a ScopedFlag can hold (named for the same reason).
struct AppConnecting {
    // Not an owner: whoever builds the flag must keep the application alive for as long as the
    // flag is in use.
    CiE2eApp* app;
    bool value() const { return app->isConnecting(); }
    void set(bool connecting) { app->setConnecting(connecting); }
};

}  // namespace ci_e2e_detail

// The same alias as the records' (app/models/json_fwd.h), so either may come first in a batch.
using Json = CiE2eJson;

namespace {

using Bootstrap = CiE2eBootstrap;
using namespace std::chrono_literals;

// The shut-down of the core before an exit with status 1 gets this long.
constexpr async::Duration kShutdownLimit = 5s;
// holdConnecting looks for its release file this often.
constexpr async::Duration kHoldPoll = 100ms;

// Cuts blanks at both ends but keeps inner ones, so " a b\n" becomes "a b". Text made only of
// blanks, or empty text, gives an empty string.
std::string trim(std::string text) {
    const char* blanks = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    // Cannot be npos here, since a non-blank character was found above; with both indexes at the
    // same character the length is 1.
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Changes only the ASCII letters A to Z, independent of the locale; bytes of multi-byte characters
// pass through untouched. The unsigned char parameter keeps bytes above 127 from turning negative.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    });
    return text;
}

// The URL's host, lower-cased; none when the URL does not parse or has no host.
std::optional<std::string> hostOf(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) {
        return std::nullopt;
    }
    // The host string belongs to the parsed URI, so it has to be copied into the result before the
    // unref below frees it.
    const char* host = g_uri_get_host(uri);
    std::optional<std::string> result;
    if (host != nullptr) {
        result = lower(host);
    }
    g_uri_unref(uri);
    return result;
}

// Pass when every check is exactly true; else a failure named after the first check that is
// not.
CiE2eStepOutcome verified(Json checks, std::string detail) {
    for (const auto& [name, value] : checks.items()) {
        // The type is tested first because get<bool> throws on a value of another type; a null, a
        // number or a string therefore counts as a failed check. The check's name becomes the
        // failure code.
        if (!value.is_boolean() || !value.get<bool>()) {
            return CiE2eStepOutcome::fail(std::move(checks), std::move(detail), name);
        }
    }
    return CiE2eStepOutcome::pass(std::move(checks));
}

// Stands in for the step's own outcome when the limit passes. The code ends up in the plan's
// firstFailure as "<op>:timeout".
CiE2eStepOutcome timeoutOutcome() {
    return CiE2eStepOutcome::fail(Json{{"completedBeforeTimeout", false}}, "step timed out",
                                  "timeout");
}

// Covers three cases alike: an operation without a step function, a function that throws at once,
// and a future that fails later.
CiE2eStepOutcome exceptionOutcome(const std::exception_ptr& error) {
    return CiE2eStepOutcome::fail(Json{{"completedWithoutException", false}},
                                  "step threw " + async::errorTypeName(error), "exception");
}

// Makes the log markers of one step distinguishable from those of earlier steps and runs, which
// may still be in the journal.
std::string microsecondsNow() {
    return std::to_string(wallMicrosecondsNow());
}

// Truncates to whole milliseconds: 1999 microseconds count as 1.
std::int64_t elapsedMilliseconds(const async::Clock& clock, MonotonicTime since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow() - since)
        .count();
}

// Starts the step function; one that throws before returning a future fails that future.
async::Future<CiE2eStepOutcome> startStep(const CiE2ePlanExecutor::StepFunction& function,
                                          const CiE2ePlanStep& step) {
    // Turns a synchronous throw into a failed future, so execute handles errors in one place,
    // where it awaits.
    try {
        return function(step);
    } catch (...) {
        return async::Future<CiE2eStepOutcome>::failed(std::current_exception());
    }
}

// The home page can take an import and the core is ready, each within `limit`. Never fails.
async::Future<Bootstrap> waitForBootstrap(std::shared_ptr<CiE2eApp> app,
                                          std::chrono::seconds limit) {
    Bootstrap state;
    try {
        // The core is asked for only once the scaffold is there. Each wait has its own limit, so
        // with 30 s the two together can take up to about 60 s.
        async::Future<void> scaffold = async::withTimeout(app->waitForImportScaffold(), limit);
        co_await scaffold;
        state.scaffoldMounted = true;
        async::Future<void> core = async::withTimeout(app->ensureCoreReady(limit), limit);
        co_await core;
        state.coreReady = true;
    } catch (...) {
        // The state says how far it came.
    }
    co_return state;
}

// Builds the result for a plan whose steps were never started: the failure is booked on the first
// step's operation, with a duration of 0.
CiE2ePlanResult bootstrapResult(const CiE2ePlan& plan, const Bootstrap& state,
                                std::string appVersion) {
    // A plan without steps has no operation to blame, so its firstFailure reads "plan:bootstrap".
    const std::string op =
        plan.steps.empty() ? std::string("plan") : std::string(ciE2eOpName(plan.steps[0].op));
    CiE2eStepResult step;
    step.op = op;
    step.status = CiE2eStepStatus::fail;
    step.durationMs = 0;
    // The literal false is correct because the caller comes here only when coreReady is false;
    // scaffoldMounted then tells which of the two waits failed.
    step.checks = Json{{"homeScaffoldMounted", state.scaffoldMounted}, {"coreReady", false}};
    step.detail = "normal bootstrap did not become ready";
    CiE2ePlanResult result;
    result.status = CiE2eResultStatus::fail;
    result.firstFailure = op + ":bootstrap";
    result.steps.push_back(std::move(step));
    result.appVersion = std::move(appVersion);
    return result;
}

// Describes an error outside any step. The step list and the ports stay empty, even if some steps
// had already finished when the error came up.
Json boundaryResult(const std::string& appVersion) {
    Json json = Json::object();
    json["schema"] = 1;
    json["result"] = "FAIL";
    json["firstFailure"] = "hook:exception";
    json["steps"] = Json::array();
    json["appVersion"] = appVersion;
    json["ports"] = Json::object();
    return json;
}

// Writes and forgets: the run is ending anyway.
async::Future<void> writeQuietly(std::string path, Json document) {
    // A failed write must not reach the caller, because the code that ends the run comes after it.
    try {
        async::Future<void> write = writeCiE2eJsonAtomically(std::move(path), std::move(document));
        co_await write;
    } catch (...) {
        // Swallowed on purpose.
    }
}

async::Future<void> exitNormally(std::shared_ptr<CiE2eApp> app) {
    try {
        async::Future<void> exiting = app->handleExit();
        co_await exiting;
    } catch (...) {
        // The controller's watchdog ends the process whatever happens here.
    }
}

// The version for a result written on the way out; never fails.
std::string versionOrEmpty(CiE2eApp& app) {
    // The caller uses this outside any try block, so a throw here would make the run's future fail
    // and skip the exit.
    try {
        return app.appVersion();
    } catch (...) {
        return {};
    }
}

async::Future<void> shutDownAndFail(std::shared_ptr<CiE2eApp> app) {
    try {
        // The limit keeps a hanging core from holding up the exit: after 5 s the wait fails, the
        // error is swallowed and the process still ends with status 1.
        async::Future<void> shutdown = async::withTimeout(app->shutdownCore(), kShutdownLimit);
        co_await shutdown;
    } catch (...) {
        // Exiting regardless.
    }
    app->exitProcess(1);
}

}  // namespace

async::Duration ciE2eHoldTime(std::chrono::seconds stepTimeout) {
    // Ending a second before the executor's limit lets the hold step report its own
    // "release-timeout" instead of the general "timeout". A limit of 30 s gives 29 s; a limit of 1
    // s would give 0 and is raised to 1 ms.
    const async::Duration hold = stepTimeout - 1s;
    return std::max<async::Duration>(hold, 1ms);
}

CiE2ePlanExecutor::CiE2ePlanExecutor(std::string appVersion,
                                     std::map<CiE2eOperation, StepFunction> steps,
                                     const async::Clock& clock)
    : appVersion_(std::move(appVersion)), steps_(std::move(steps)), clock_(clock) {}

// The plan is taken by value so that it lives in the coroutine frame; the step references stay
// valid across each co_await. The executor itself must outlive the returned future, which is why
// runCiE2ePlan keeps it in scope while awaiting.
async::Future<CiE2ePlanResult> CiE2ePlanExecutor::execute(CiE2ePlan plan) {
    CiE2ePlanResult result;
    result.appVersion = appVersion_;
    for (const CiE2ePlanStep& step : plan.steps) {
        const MonotonicTime started = clock_.monotonicNow();
        // Tells a time-out apart from an outcome that the step returned itself. It is shared
        // because the time-out callback keeps its own reference.
        auto timedOut = std::make_shared<bool>(false);
        auto function = steps_.find(step.op);
        // A missing table entry becomes a failed future rather than a throw, so the plan still
        // gets a proper result with "<op>:exception".
        async::Future<CiE2eStepOutcome> running =
            function == steps_.end()
                ? async::Future<CiE2eStepOutcome>::failed(
                      std::logic_error("no step function for " + std::string(ciE2eOpName(step.op))))
                : startStep(function->second, step);
        // The step is not cancelled on time-out; its late outcome is dropped.
        async::Future<CiE2eStepOutcome> limited =
            async::withTimeout(running, plan.stepTimeout, [timedOut] {
                *timedOut = true;
                return timeoutOutcome();
            });
        CiE2eStepOutcome outcome;
        std::exception_ptr error;
        try {
            CiE2eStepOutcome awaited = co_await limited;
            outcome = std::move(awaited);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            outcome = exceptionOutcome(error);
        } else if (!*timedOut && step.op == CiE2eOperation::connect && step.checkpointPath) {
            // Reached for any outcome that connect returned itself, a failing one included, but
            // not after a time-out or an exception. The checkpoint is complete before the next
            // step starts.
            bool written = true;
            try {
                async::Future<void> write =
                    writeCiE2eJsonAtomically(*step.checkpointPath, ciE2eConnectCheckpoint(outcome));
                co_await write;
            } catch (...) {
                written = false;
            }
            if (!written) {
                // Keeps the observations and the ports of the connect step and adds the failed
                // write to them. The step now counts as failed, so the plan stops here with
                // "<op>:checkpoint-write".
                Json checks = outcome.checks;
                checks["checkpointWritten"] = false;
                outcome = CiE2eStepOutcome::fail(std::move(checks),
                                                 "connect checkpoint could not be written",
                                                 "checkpoint-write", outcome.ports);
            }
        }
        // Ports are merged before the verdict is looked at, so those of a failing step are
        // reported too. A later step replaces an earlier port of the same name.
        for (const auto& [name, port] : outcome.ports) {
            result.ports[name] = port;
        }
        CiE2eStepResult stepResult;
        stepResult.op = std::string(ciE2eOpName(step.op));
        stepResult.status = outcome.status;
        // Includes the checkpoint write, since the clock was read before the step started.
        stepResult.durationMs = elapsedMilliseconds(clock_, started);
        stepResult.checks = outcome.checks;
        stepResult.detail = outcome.detail;
        result.steps.push_back(std::move(stepResult));
        // The failing step is already in the list at this point; the steps after it are not run
        // and do not appear in the result.
        if (outcome.status == CiE2eStepStatus::fail) {
            result.status = CiE2eResultStatus::fail;
            result.firstFailure =
                std::string(ciE2eOpName(step.op)) + ":" + outcome.failureCode.value_or("");
            break;
        }
    }
    co_return result;
}

async::Future<bool> _isListening(std::int64_t port) {
    // The upper bound matters because the cast to 16 bits below would wrap: 65537 would probe port
    // 1.
    if (port <= 0 || port > 65535) {
        return async::Future<bool>::ready(false);
    }
    return async::runInBackground(
        [](std::int64_t target) {
            // SOCK_CLOEXEC keeps the descriptor from leaking into a program that another thread
            // starts during the probe.
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                return false;
            }
            sockaddr_in address{};
            address.sin_family = AF_INET;
            // The socket interface expects port and address in network byte order, hence htons and
            // htonl.
            address.sin_port = htons(static_cast<std::uint16_t>(target));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool connected =
                ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
            ::close(fd);
            return connected;
        },
        port);
}

async::Future<std::string> _journalSnapshot(std::shared_ptr<CiE2eApp> app, std::string reason) {
    return app->buildSupportBundle(app->appVersion(), app->inAppLines(), std::move(reason));
}

async::Future<CiE2eStepOutcome> _importUrl(std::shared_ptr<CiE2eApp> app, CiE2ePlanStep step) {
    // One time stamp serves both markers, so the journal evaluation can pair the start with its
    // end.
    const std::string t = microsecondsNow();
    const std::string startMarker = "[ci-e2e] import-start " + t;
    const std::string endMarker = "[ci-e2e] import-end " + t;
    app->log(startMarker);
    // Must be read before the import, since the check for a new profile compares against this
    // list.
    const std::vector<std::string> knownIds = app->profileIds();
    // Trimming removes the line break that a text file usually ends with, which would otherwise
    // become part of the URL.
    const std::string url = trim(readCiE2eTextFile(step.urlFile.value_or("")));

    async::Future<void> adding = app->addProfileFormURL(url);
    co_await adding;
    // Logged only when adding succeeded; an error leaves the coroutine above and the executor
    // records it as an exception.
    app->log(endMarker);

    async::Future<std::optional<CiE2eApp::ProfileFacts>> reading = app->currentProfile();
    std::optional<CiE2eApp::ProfileFacts> current = co_await reading;
    const std::optional<std::string> host = hostOf(current ? current->url : std::string());

    // Taken after both markers were logged, because the evaluation looks at the journal in
    // relation to them.
    async::Future<std::string> snapshot = _journalSnapshot(app, "ci-e2e-import");
    const std::string journal = co_await snapshot;
    const Json journalChecks = evaluateCiE2eImportJournal(journal, startMarker, endMarker);

    Json checks = Json::object();
    checks["currentProfileExists"] = current.has_value();
    // False when the current profile existed before the import, even if its URL matches.
    checks["currentProfileIsNew"] =
        current.has_value() &&
        std::find(knownIds.begin(), knownIds.end(), current->id) == knownIds.end();
    // A URL without a host must count as a mismatch, so presence is tested before the comparison.
    // hostOf returns lower case, so expectHost has to be lower case to match.
    checks["subscriptionHostMatches"] = host.has_value() && host == step.expectHost;
    checks["profileValidated"] = current.has_value() && current->hasLastUpdate;
    // The journal's checks join the others and are judged with them by verified; a check of the
    // same name would replace the one set above.
    for (const auto& [name, value] : journalChecks.items()) {
        checks[name] = value;
    }
    co_return verified(std::move(checks), "import verification failed");
}

async::Future<CiE2eStepOutcome> _connect(std::shared_ptr<CiE2eApp> app, CiE2ePlanStep step) {
    const std::string marker = "[ci-e2e] connect-start " + microsecondsNow();
    app->log(marker);
    // Read before the start to record what was asked for; tunEffective below records what came of
    // it.
    const bool tunRequested = app->tunRequested();
    async::Future<void> starting = app->updateStatus(true);
    co_await starting;

    const std::int64_t mixed = app->mixedPort();
    const std::int64_t socks = app->socksPort();
    // The probes run after updateStatus has completed, one after the other, and see the listeners
    // as they are then.
    async::Future<bool> mixedProbe = _isListening(mixed);
    const bool mixedListening = co_await mixedProbe;
    async::Future<bool> socksProbe = _isListening(socks);
    const bool socksListening = co_await socksProbe;

    async::Future<std::string> snapshot = _journalSnapshot(app, "ci-e2e-connect");
    const std::string journal = co_await snapshot;
    // Drops everything before this step's marker, so a listener failure from an earlier connection
    // is not counted. Without the marker in the snapshot the text is empty and tunListenerFailed
    // becomes false.
    const std::size_t from = journal.find(marker);
    const std::string kept = from == std::string::npos ? std::string() : journal.substr(from);

    Json checks = Json::object();
    checks["expectTun"] = step.expectTun.value_or(false);
    checks["tunRequested"] = tunRequested;
    checks["tunEffective"] = app->realTunEnabled();
    // The journal is lower-cased for the search, so the phrase must stay in lower case here.
    checks["tunListenerFailed"] = lower(kept).find("tun listener failed") != std::string::npos;
    checks["startCompleted"] = app->isStart();
    checks["mixedListening"] = mixedListening;
    checks["socksListening"] = socksListening;
    CiE2ePorts ports;
    ports["mixed"] = mixed;
    ports["socks"] = socks;
    // Passes whatever the checks say: this step records observations, and a false mixedListening
    // does not stop the plan. Only an exception, a time-out or a failed checkpoint write makes
    // connect fail.
    co_return CiE2eStepOutcome::pass(std::move(checks), "connection observations recorded",
                                     std::move(ports));
}

async::Future<CiE2eStepOutcome> _buildSupportBundle(std::shared_ptr<CiE2eApp> app,
                                                    CiE2ePlanStep step) {
    async::Future<std::string> building =
        app->buildSupportBundle(app->appVersion(), app->inAppLines(), "ci-e2e");
    const std::string text = co_await building;
    const std::string path = step.outPath.value_or("");
    writeCiE2ePlainFile(path, text);
    Json checks = Json::object();
    // Both checks are informative only; the step passes even when one of them is false.
    checks["bundleWritten"] = ciE2ePathExists(path);
    checks["bundleNonEmpty"] = !text.empty();
    co_return CiE2eStepOutcome::pass(std::move(checks));
}

async::Future<CiE2eStepOutcome> _disconnect(std::shared_ptr<CiE2eApp> app, CiE2ePlanStep step) {
    (void)step;
    // Read before stopping, so the probes afterwards test the ports that were configured while the
    // connection was up.
    const std::int64_t mixed = app->mixedPort();
    const std::int64_t socks = app->socksPort();
    async::Future<void> stopping = app->updateStatus(false);
    co_await stopping;
    async::Future<bool> mixedProbe = _isListening(mixed);
    const bool mixedOpen = co_await mixedProbe;
    async::Future<bool> socksProbe = _isListening(socks);
    const bool socksOpen = co_await socksProbe;
    Json checks = Json::object();
    checks["teardownCompleted"] = !app->isStart();
    checks["mixedListenerClosed"] = !mixedOpen;
    checks["socksListenerClosed"] = !socksOpen;
    // Unlike connect, this step judges its checks: a port that still accepts connections fails it,
    // with the check's name as the failure code, such as "mixedListenerClosed".
    co_return verified(std::move(checks), "disconnect teardown was incomplete");
}

async::Future<CiE2eStepOutcome> runCiE2eHoldConnecting(std::shared_ptr<CiE2eApp> app,
                                                       CiE2ePlanStep step,
                                                       async::Duration holdTime) {
    // Lowered on every way out, also after the executor has given up on this step.
    ci_e2e_detail::AppConnecting flag{app.get()};
    // Works through a raw pointer to the application, which the shared pointer in this coroutine's
    // frame keeps alive until the flag has been lowered.
    async::ScopedFlag connecting(flag);
    // Written only after the connecting state is raised, so whoever waits for the ready file finds
    // the application already connecting.
    async::Future<void> ready =
        writeCiE2eJsonAtomically(step.readyPath.value_or(""), ciE2eReadyMarker());
    co_await ready;
    const async::Clock& clock = app->clock();
    // The hold time starts once the ready file is written, not when the step starts.
    const MonotonicTime deadline = clock.monotonicNow() + holdTime;
    const std::string release = step.releasePath.value_or("");
    std::optional<CiE2eStepOutcome> outcome;
    while (!outcome) {
        // The file is tested before the deadline, so a release that appears during the last pause
        // still passes.
        if (ciE2ePathExists(release)) {
            outcome = CiE2eStepOutcome::pass(Json{{"releaseObserved", true}});
        } else if (clock.monotonicNow() >= deadline) {
            outcome = CiE2eStepOutcome::fail(Json{{"releaseObserved", false}},
                                             "connecting hold release file did not appear",
                                             "release-timeout");
        } else {
            // Gives the main thread back between looks. A pause can carry the loop past the
            // deadline by about 100 ms, which the second kept in reserve by ciE2eHoldTime absorbs
            // for ordinary limits.
            async::Future<void> pause = async::delay(kHoldPoll);
            co_await pause;
        }
    }
    co_return std::move(*outcome);
}

// The lambdas are plain functions that pass `app` on as an argument; a coroutine step then holds
// its own copy in its frame. This matters after a time-out: the step may outlive this table, so it
// must not depend on the captures.
std::map<CiE2eOperation, CiE2ePlanExecutor::StepFunction> ciE2eStepTable(
    std::shared_ptr<CiE2eApp> app, std::chrono::seconds stepTimeout) {
    const async::Duration hold = ciE2eHoldTime(stepTimeout);
    std::map<CiE2eOperation, CiE2ePlanExecutor::StepFunction> table;
    table[CiE2eOperation::importUrl] = [app](CiE2ePlanStep step) {
        return _importUrl(app, std::move(step));
    };
    table[CiE2eOperation::connect] = [app](CiE2ePlanStep step) {
        return _connect(app, std::move(step));
    };
    table[CiE2eOperation::waitFile] = [app](CiE2ePlanStep step) {
        return runCiE2eWaitFile(std::move(step), app->clock());
    };
    table[CiE2eOperation::buildSupportBundle] = [app](CiE2ePlanStep step) {
        return _buildSupportBundle(app, std::move(step));
    };
    table[CiE2eOperation::disconnect] = [app](CiE2ePlanStep step) {
        return _disconnect(app, std::move(step));
    };
    table[CiE2eOperation::holdConnecting] = [app, hold](CiE2ePlanStep step) {
        return runCiE2eHoldConnecting(app, std::move(step), hold);
    };
    return table;
}

async::Future<void> runCiE2ePlan(std::string planPath, std::shared_ptr<CiE2eApp> app) {
    // These three carry the outcome out of the try block: `plan` is set once parsing succeeded,
    // `invalid` when the plan was rejected, `failure` for any other error.
    std::optional<CiE2ePlan> plan;
    std::optional<CiE2ePlanException> invalid;
    std::exception_ptr failure;
    try {
        plan = CiE2ePlan::parse(readCiE2eTextFile(planPath));
        async::Future<Bootstrap> booting = waitForBootstrap(app, plan->stepTimeout);
        const Bootstrap state = co_await booting;
        CiE2ePlanResult result;
        // A failed bootstrap is an ordinary result: it is written to the plan's path and exitAfter
        // is honoured as after a full run.
        if (!state.coreReady) {
            result = bootstrapResult(*plan, state, app->appVersion());
        } else {
            CiE2ePlanExecutor executor(app->appVersion(), ciE2eStepTable(app, plan->stepTimeout),
                                       app->clock());
            async::Future<CiE2ePlanResult> executing = executor.execute(*plan);
            result = co_await executing;
        }
        // Has to finish before the exit is requested, or the process could end without a result
        // file.
        async::Future<void> writing = writeCiE2eResultAtomically(plan->resultPath, result);
        co_await writing;
        if (plan->exitAfter) {
            async::Future<void> exiting = app->handleExit();
            co_await exiting;
        }
        co_return;
    } catch (const CiE2ePlanException& error) {
        // Only stored here, because C++ does not allow co_await inside a catch handler; the
        // asynchronous clean-up follows after the block.
        invalid = error;
    } catch (...) {
        failure = std::current_exception();
    }

    if (invalid) {
        // A rejected plan may not have yielded a result path; then nothing is written.
        if (invalid->resultPath) {
            async::Future<void> writing =
                writeQuietly(*invalid->resultPath, planInvalidResult(*invalid));
            co_await writing;
        }
        // exitAfter has three states here: unknown shuts down the core and exits with 1, true
        // exits through the controller, and false leaves the application running.
        if (!invalid->exitAfter) {
            async::Future<void> ending = shutDownAndFail(app);
            co_await ending;
        } else if (*invalid->exitAfter) {
            async::Future<void> ending = exitNormally(app);
            co_await ending;
        }
        co_return;
    }

    // The plan was good but something around the steps failed, such as writing the result. The
    // boundary result goes to the same path the regular one would use.
    if (plan) {
        async::Future<void> writing =
            writeQuietly(plan->resultPath, boundaryResult(versionOrEmpty(*app)));
        co_await writing;
    }
    // An error while logging must not keep the run from reaching its exit below.
    try {
        app->log("[ci-e2e] hook failed (" + async::errorTypeName(failure) + ")");
    } catch (...) {
        // Logging is best effort here.
    }
    // Without a plan neither the result path nor the exit wish is known, so the exit status is the
    // remaining way to report the failure.
    if (!plan) {
        async::Future<void> ending = shutDownAndFail(app);
        co_await ending;
    } else if (plan->exitAfter) {
        async::Future<void> ending = exitNormally(app);
        co_await ending;
    }
}

}  // namespace vostrel
