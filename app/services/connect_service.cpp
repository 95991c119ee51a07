/*
 * Starts, stops and restarts the connection and decides whether TUN may be on. A start checks
 * consent, runs under the TUN recovery and turns known failures into user messages; a stop resets
 * the host's figures. The host holds the run time, traffic and TUN flags, while the service holds
 * the restart budget, the open question about administrator rights and the time of the last
 * automatic restart. Since the service can go away during a wait, the coroutines that may outlast
 * it take a LifeWatch first and test it before touching members again.
 */
#include "app/services/connect_service.h"

#include <chrono>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "app/common/connect_trace.h"
#include "app/common/error_mapper.h"
#include "app/common/print.h"
#include "app/common/vpn_consent.h"
#include "app/enum/enum.h"
#include "app/models/app_state.h"
#include "app/ports/connect_host.h"
#include "app/ports/core_api.h"
#include "app/ports/core_errors.h"
#include "app/services/tun_start_recovery.h"
#include "platform/async/scoped_flag.h"

namespace vostrel {

namespace {

// Cuts off the fraction: 1999 microseconds count as 1 ms.
std::int64_t elapsedMs(const async::Clock& clock, async::MonotonicTime since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow() - since)
        .count();
}

// Passing the same text twice shows an unmapped message as it is.
std::string mappedOr(const std::string& text, const std::string& fallback) {
    auto mapped = ErrorMapper::mapError(text);
    return mapped ? *mapped : fallback;
}

// What a failed connect turns into for the user.
enum class StartFailure { timeout, tun, boot, other };

// The error must not be null. Types not listed become other, which connect() passes on to its
// caller instead of showing.
StartFailure classify(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const StartListenerTimeoutException&) {
        return StartFailure::timeout;
    } catch (const TunStartException&) {
        return StartFailure::tun;
    } catch (const CoreBootException&) {
        return StartFailure::boot;
    } catch (...) {
        return StartFailure::other;
    }
}

}  // namespace

ConnectService::ConnectService(ConnectHost& host, CoreApi& core, Authorize authorize, LogSink log,
                               const async::Clock* clock)
    : host_(host),
      core_(core),
      authorize_(std::move(authorize)),
      log_(std::move(log)),
      clock_(clock != nullptr ? *clock : async::currentClock()) {}

void ConnectService::log(const std::string& line) {
    if (log_) {
        log_(line);
    }
}

async::Future<void> ConnectService::updateStatus(bool start) {
    if (start) {
        return connect();
    }
    return disconnect();
}

// A run time means the connection is up, so having none makes this a start and having one a stop.
// disconnect() clears it, which is what turns the next call into a start.
void ConnectService::updateStart() {
    async::spawn(updateStatus(!host_.runTime().has_value()));
}

async::Future<void> ConnectService::connect() {
    // Each new connect gets the full allowance of core restarts after granted rights, whatever
    // earlier ones used up.
    resetCoreRealignBudget();
    trace_.mark("updateStatus");
    auto accepted = co_await VpnConsent::isAccepted();
    if (!accepted) {
        log("updateStatus(true) refused: VPN disclosure consent not granted");
        co_return;
    }
    initForegroundCache();
    const auto started = clock_.monotonicNow();
    // Three outcomes besides an exception: none when the host refused the start, false when it
    // tried and failed, true when the tunnel is up.
    std::optional<bool> result;
    std::exception_ptr failure;
    try {
        auto outcome = co_await startWithTunRecovery();
        result = outcome;
    } catch (...) {
        failure = std::current_exception();
    }
    // Taken right after the attempt, so the time includes a recovery restart but not the handling
    // of the result.
    const auto ms = std::to_string(elapsedMs(clock_, started));
    if (failure) {
        const auto text = errorText(failure);
        // The first three kinds end here with a notice, and connect() then completes normally.
        switch (classify(failure)) {
            case StartFailure::timeout:
                log("[connect] start failed after " + ms + "ms: " + text);
                host_.showNotifier(mappedOr(text, ErrorMapper::vpnStartFailed()));
                co_return;
            case StartFailure::tun: {
                log("[connect] start failed after " + ms + "ms: " + text);
                std::string tunError;
                try {
                    // Rethrown to reach the typed error: the TUN error alone is mapped for the
                    // user, while the log has the full text.
                    std::rethrow_exception(failure);
                } catch (const TunStartException& error) {
                    tunError = error.tunError();
                }
                host_.showNotifier(mappedOr(tunError, tunError));
                co_return;
            }
            case StartFailure::boot:
                log("[connect] lifecycle recovery failed after " + ms + "ms: " + text);
                host_.showNotifier(mappedOr(text, text));
                co_return;
            case StartFailure::other:
                std::rethrow_exception(failure);
        }
    }
    if (!result) {
        // Refused by the host, which logged it: another transition is running.
        co_return;
    }
    if (!*result) {
        log("[connect] start failed after " + ms + "ms: handleStart returned false");
        host_.showNotifier(ErrorMapper::vpnStartFailed());
        co_return;
    }
    log("[connect] tun up in " + ms + "ms");
    co_await afterConnected();
}

namespace connect_detail {

// The host's connecting state as a flag a ScopedFlag can hold (a named namespace: it lives in a
// coroutine frame of the service).
struct HostConnecting {
    ConnectHost* host;
    bool value() const { return host->isConnecting(); }
    void set(bool connecting) { host->setConnecting(connecting); }
};

}  // namespace connect_detail

// Example: set up with a file of 10:00 that now says 10:05, the profile is applied again. With
// equal times, or with either one unknown, it counts as unchanged and only the IP check is
// scheduled.
async::Future<void> ConnectService::afterConnected() {
    auto modified = co_await host_.currentProfileLastModified();
    const auto recorded = host_.lastSetupProfileModified();
    // The profile file changed after it was handed to the core: apply it again.
    if (modified && recorded && *recorded < *modified) {
        host_.applyProfileDebounce();
    } else {
        host_.addCheckIpNumDebounce();
    }
}

async::Future<std::optional<bool>> ConnectService::startWithTunRecovery() {
    // A connecting state raised by someone else (the automation runner's hold) stays raised.
    connect_detail::HostConnecting flag{&host_};
    async::ScopedFlag connecting(flag, lifeline_.watch());
    if (!connecting.owns()) {
        // The host hears the raise all the same.
        host_.setConnecting(true);
    }
    // Shared with the start closure, so a start still running after a timeout has a valid place to
    // write its answer.
    auto result = std::make_shared<std::optional<bool>>();
    std::exception_ptr failure;
    try {
        // The true selects the core's recovery call in restartCore instead of the plain restart.
        std::function<async::Future<void>()> restart = [this] { return restartCore(true); };
        std::function<async::Future<void>()> start = [this, result] {
            return startOnce(this, result);
        };
        auto recovery = runTunStartRecovery(std::move(restart), std::move(start));
        auto outcome = co_await recovery;
        // Turned into an exception so that connect() handles a timeout along the same path as the
        // other failures.
        if (outcome == TunStartRecovery::timedOut) {
            throw StartListenerTimeoutException();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Done before both exits, so a connecting state raised here is over before connect() shows a
    // message or goes on to afterConnected().
    connecting.release();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return *result;
}

// The result is a shared slot, not a return value, because the recovery takes a start that yields
// nothing.
async::Future<void> ConnectService::startOnce(ConnectService* self,
                                              std::shared_ptr<std::optional<bool>> result) {
    // The host's update loop may outlive the service: its tasks do nothing once the service is
    // gone.
    async::LifeWatch life = self->lifeline_.watch();
    std::vector<ConnectHost::UpdateTask> tasks;
    tasks.emplace_back([self, life] {
        if (life.alive()) {
            self->updateRunTime();
        }
        return async::Future<void>::ready();
    });
    tasks.emplace_back([self, life] {
        return !life.alive() ? async::Future<void>::ready() : self->updateTraffic();
    });
    // After this wait only the shared result is touched, not self, so the service may have gone in
    // the meantime.
    auto started = co_await self->host_.handleStart(std::move(tasks));
    *result = started;
}

async::Future<void> ConnectService::disconnect() {
    resetCoreRealignBudget();
    auto stopped = co_await host_.handleStop();
    // A refused stop leaves the connection's figures alone, as the connection may still be
    // running.
    if (!stopped) {
        co_return;
    }
    host_.clearLastSetupHash();
    core_.resetTraffic();
    host_.clearTraffics();
    host_.setTotalTraffic(Traffic());
    host_.setRunTime(std::nullopt);
    host_.addCheckIpNumDebounce();
}

// Success carries whether TUN may be on, and the host's flag is set to match. The error with an
// empty text means this apply must not go on: either the core was restarted because of the new
// rights, or the service has gone.
async::Future<Result<bool>> ConnectService::requestAdmin(bool tun) {
    // A question may outlast the service (the window closing at exit answers it): nothing of
    // the service is touched after it has gone.
    const async::LifeWatch life = lifeline_.watch();
    const bool real = host_.realTunEnable();
    bool wanted = tun;
    // True only for turning TUN on while it is really off. Turning it off, or keeping it on, skips
    // the question and goes straight to the last two lines.
    if (wanted != real && !real) {
        // Refused earlier in this run: no question until the user turns TUN on again.
        if (host_.tunDeclined()) {
            host_.setRealTunEnable(false);
            co_return Result<bool>::success(false);
        }
        // A question already asked in the background is answered there, restart included.
        if (deferQuestion_ || (question_ && backgroundQuestion_)) {
            bool rights = false;
            // Rights that are already there need nobody at the window, so the code falls through
            // to ask() even when questions are deferred. The check is skipped while a question is
            // open, since its answer will decide.
            if (!question_ && rightsCheck_) {
                rights = co_await rightsCheck_();
                if (!life.alive()) {
                    co_return Result<bool>::error("");
                }
            }
            if (!rights) {
                // Nobody may be at the window yet: the start goes on without TUN, and the
                // answer, whenever it comes, decides about the restart.
                if (!question_) {
                    log("[helper] administrator rights asked for in the background; TUN off "
                        "until granted");
                    // Raised before the spawn, because answerLater lowers it and may get there
                    // without having to wait.
                    backgroundQuestion_ = true;
                    async::spawn(answerLater(this, ask()));
                }
                host_.setRealTunEnable(false);
                co_return Result<bool>::success(false);
            }
        }
        auto code = co_await ask();
        if (!life.alive()) {
            co_return Result<bool>::error("");
        }
        if (code == AuthorizeCode::error) {
            wanted = false;
        } else if (code == AuthorizeCode::success) {
            // The rights are new, so the core is restarted to run with them. The remaining code,
            // none, leaves wanted true: the core had its rights already.
            if (coreRealignBudget_ < kCoreRealignBudget) {
                // Counted before the wait, so a gate reached during the restart already sees it.
                // Were the budget 1, the first grant would restart the core and a second in the
                // same cycle would go on without TUN, which keeps grants and restarts from chasing
                // each other.
                ++coreRealignBudget_;
                co_await restartCore();
                co_return Result<bool>::error("");
            }
            log("[helper] restart budget exhausted after authorize — degrading to TUN-off for this "
                "apply cycle");
            wanted = false;
        }
    }
    host_.setRealTunEnable(wanted);
    co_return Result<bool>::success(wanted);
}

// Lifts the refusal that heard() records; until then requestAdmin answers false without asking.
void ConnectService::allowTunQuestion() {
    host_.setTunDeclined(false);
}

// Callers that arrive while a question is open share its future, so the user is not asked twice at
// once.
async::Future<AuthorizeCode> ConnectService::ask() {
    if (question_) {
        return *question_;
    }
    async::Future<AuthorizeCode> asking = heard(this, authorize_());
    // A question answered at once has already passed the reset in heard(). Storing it now would
    // leave a finished answer that nothing clears, and later gates would get it instead of a new
    // question.
    if (!asking.isCompleted()) {
        question_ = asking;
    }
    return asking;
}

// Wraps the raw question so that its outcome is recorded once, however many gates wait for it.
async::Future<AuthorizeCode> ConnectService::heard(ConnectService* self,
                                                   async::Future<AuthorizeCode> question) {
    const async::LifeWatch life = self->lifeline_.watch();
    AuthorizeCode code = AuthorizeCode::error;
    std::exception_ptr failure;
    try {
        code = co_await question;
    } catch (...) {
        failure = std::current_exception();
    }
    // Done before the gates waiting on the answer go on, so a gate they lead to (the apply after a
    // restart) asks anew instead of taking this answer again.
    if (life.alive()) {
        self->question_.reset();
        // An exception counts as a refusal. The line is logged only when the refusal is new.
        const bool refused = failure || code == AuthorizeCode::error;
        if (refused && !self->host_.tunDeclined()) {
            self->log(
                "[helper] administrator rights not given; TUN off until it is turned on "
                "again");
        }
        // Set in both directions: a grant, or rights the core already had, also clears an earlier
        // refusal.
        self->host_.setTunDeclined(refused);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return code;
}

// Follows a question nobody waits for. It catches the failure itself, so a question that throws
// ends in a log line.
async::Future<void> ConnectService::answerLater(ConnectService* self,
                                                async::Future<AuthorizeCode> question) {
    const async::LifeWatch life = self->lifeline_.watch();
    AuthorizeCode code = AuthorizeCode::error;
    std::exception_ptr failure;
    try {
        code = co_await question;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life.alive()) {
        co_return;
    }
    // Lowered before the branches, so no outcome leaves later gates believing that a background
    // question is still open.
    self->backgroundQuestion_ = false;
    if (failure) {
        self->log("[helper] administrator rights not obtained: " + errorText(failure));
        co_return;
    }
    // heard() has already recorded and logged the refusal.
    if (code == AuthorizeCode::error) {
        co_return;
    }
    if (code == AuthorizeCode::none) {
        // The core had its rights after all: the next apply turns TUN on without a restart.
        self->host_.applyProfileDebounce();
        co_return;
    }
    // Shares its budget with requestAdmin, so restarts count together whether the answer came in
    // the foreground or the background.
    if (self->coreRealignBudget_ >= kCoreRealignBudget) {
        self->log(
            "[helper] restart budget exhausted after authorize — degrading to TUN-off for "
            "this apply cycle");
        co_return;
    }
    ++self->coreRealignBudget_;
    co_await self->restartCore();
}

// The core must be back and initialised before the host starts the connection on it.
async::Future<void> ConnectService::restartCore(bool recoverPoisonedTunGeneration) {
    log("restart core");
    host_.clearLastSetupHash();
    if (recoverPoisonedTunGeneration) {
        co_await core_.recoverPoisonedTunGeneration();
    } else {
        co_await core_.reStart();
    }
    co_await host_.initCore();
    // The run time is not cleared here, so it tells whether a connection was up before the
    // restart. Without one, starting is left to the caller, as in the TUN recovery, which has its
    // own start step.
    if (host_.runTime().has_value()) {
        auto restarted = co_await host_.handleStart(std::nullopt);
        (void)restarted;
    }
}

// Tries one restart per cooldown. A core that dies again within it is stopped with a notice, which
// prevents an endless loop of crash and restart.
async::Future<void> ConnectService::handleUnexpectedCoreDeath(std::string reason) {
    log("[core-bridge] controller: core died — " + reason);
    const auto now = clock_.monotonicNow();
    if (lastAutoRestartAt_ && now - *lastAutoRestartAt_ < kAutoRestartCooldown) {
        log("[core-bridge] within cooldown — failing honest (stopped)");
        co_await updateStatus(false);
        host_.showNotifier(ErrorMapper::vpnStartFailed());
        co_return;
    }
    // Recorded before the restart, so a failed one counts too. The branch above does not move it:
    // the cooldown runs from the last attempt, not from the last death.
    lastAutoRestartAt_ = now;
    std::exception_ptr failure;
    try {
        co_await restartCore();
    } catch (const CoreBootException&) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    std::string text;
    std::string phase;
    std::string detail;
    // Rethrown to read the typed fields. The stop below has to be awaited, which a handler does
    // not allow, so the values are copied out first.
    try {
        std::rethrow_exception(failure);
    } catch (const CoreBootException& error) {
        text = error.what();
        phase = error.diagnosticPhase();
        // C++ exceptions carry no stack; the boot attempt that failed is what locates it.
        detail = "  at " + toString(error.phase()) + " generation " +
                 std::to_string(error.generation()) + " attempt " + std::to_string(error.attempt());
    }
    log("[core-bridge] automatic recovery exhausted: " + text + "\n" + detail);
    // Stopped before the message appears, so the user does not read about a failure while the
    // connection still shows as running.
    co_await updateStatus(false);
    host_.showErrorMessage(mappedOr(text, text), phase);
}

async::Future<void> ConnectService::updateTraffic() {
    // A core call may still be pending when the service goes (exit, data reset): the answer then
    // has nobody to go to.
    async::LifeWatch life = lifeline_.watch();
    CoreApi& core = core_;
    auto traffic = co_await core.getTraffic();
    if (!life.alive()) {
        co_return;
    }
    host_.addTraffic(traffic);
    // A second wait, during which the service can go just as in the first, hence the second test.
    auto total = co_await core.getTotalTraffic();
    if (!life.alive()) {
        co_return;
    }
    host_.setTotalTraffic(total);
}

// Uses wall-clock time, so changing the system clock shifts the shown run time.
void ConnectService::updateRunTime() {
    const auto started = host_.startTime();
    if (!started) {
        host_.setRunTime(std::nullopt);
        return;
    }
    // Both times are cut to whole milliseconds before subtracting: from 1000.9 to 2000.1 gives
    // 2000 - 1000 = 1000, where cutting the difference of 999.2 would give 999.
    const auto toMs = [](async::WallTime time) {
        return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
    };
    host_.setRunTime(toMs(clock_.now()) - toMs(*started));
}

}  // namespace vostrel
