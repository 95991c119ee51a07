/*
 * Drives a core to ready through one coroutine per generation. The public entry points reach
 * startGeneration() when a new boot is needed; its runGeneration() tears down the old attempt,
 * binds, and loops over runAttempt() until one succeeds or the pauses run out. Outside events
 * enter through two completers made anew for each attempt: acceptConnection() completes the
 * connect signal, reportAttemptFailure() fails the abort signal, and runAttempt() races its waits
 * against the abort. After a wait the lifeline is checked before the attempt, since the second
 * check reads members.
 */
#include "app/clash/core_readiness.h"

#include <utility>

#include "app/ports/core_errors.h"
#include "platform/async/combinators.h"
#include "platform/async/timer.h"

namespace vostrel {

using async::Completer;

using async::Future;

namespace {

constexpr const char* kStale = "stale core boot callback";
constexpr const char* kGone = "core bridge is gone";

Future<void> firstOfSignals(Future<void> work, Future<void> abort) {
    std::vector<Future<void>> both;
    both.push_back(std::move(work));
    both.push_back(std::move(abort));
    return async::race(std::move(both));
}

}  // namespace

CoreReadinessMachine::CoreReadinessMachine(Steps steps, Observers observers, CoreTimings timings)
    : steps_(std::move(steps)), observers_(std::move(observers)), timings_(std::move(timings)) {}

CoreReadinessMachine::~CoreReadinessMachine() {
    // Revoked first, so that code resumed by the two failures below already finds the machine dead
    // and leaves its members alone.
    lifeline_.revoke();
    // Release the running attempt's wait and every waiter of the generation now; the steps still
    // pending end the generation when they complete (requireAlive).
    const auto gone = std::make_exception_ptr(CoreStateError(CoreBridgeErrorKind::gone, kGone));
    if (abortSignal_ && !abortSignal_->isCompleted()) {
        abortSignal_->completeError(gone);
    }
    if (generationDone_ && !generationDone_->isCompleted()) {
        generationDone_->completeError(gone);
    }
}

void CoreReadinessMachine::requireAlive(const async::LifeWatch& life) {
    if (!life.alive()) {
        throw CoreStateError(CoreBridgeErrorKind::gone, kGone);
    }
}

bool CoreReadinessMachine::isCurrent(const AttemptRef& attempt) const noexcept {
    // Both tests count. While a new generation binds, currentAttempt_ still points to the old
    // attempt and only the number gives it away: generation_ is 3, the attempt says 2. Within a
    // generation a retry has the same number, and the pointer decides.
    return attempt && attempt->generation == generation_ && attempt == currentAttempt_;
}

void CoreReadinessMachine::requireCurrent(const AttemptRef& attempt) const {
    if (!isCurrent(attempt)) {
        throw CoreStateError(CoreBridgeErrorKind::stale, kStale);
    }
}

void CoreReadinessMachine::setPhase(CoreBootPhase phase, const AttemptRef& attempt) {
    phase_ = phase;
    if (observers_.onPhaseChanged) {
        observers_.onPhaseChanged(phase, attempt);
    }
}

void CoreReadinessMachine::failGeneration(const CoreBootException& error,
                                          const AttemptRef& attempt) {
    // Reported once per generation; startGeneration() clears the flag. The observers hear of the
    // phase before the error, and the throw then carries the error to the generation's waiters.
    if (!failureReported_) {
        failureReported_ = true;
        setPhase(CoreBootPhase::failed, attempt);
        if (observers_.onFailed) {
            observers_.onFailed(error);
        }
    }
    throw error;
}

CoreBootException CoreReadinessMachine::wrap(std::exception_ptr error, const AttemptRef& attempt,
                                             CoreBootPhase phase) const {
    try {
        std::rethrow_exception(error);
    } catch (const CoreBootException& boot) {
        if (boot.generation() == attempt->generation && boot.attempt() == attempt->attempt) {
            return boot;
        }
    } catch (const CoreStartError& start) {
        return CoreBootException(phase, attempt->generation, attempt->attempt, error, start.path(),
                                 start.osErrorCode());
    } catch (...) {
    }
    return CoreBootException(phase, attempt->generation, attempt->attempt, error);
}

Future<void> CoreReadinessMachine::restart() {
    // The phase is tested too, because runningGeneration_ is cleared in a completion callback: it
    // may still be valid just after the generation reached ready or failed, and then a new boot
    // must start rather than join the finished one.
    if (runningGeneration_.valid() && phase_ != CoreBootPhase::ready &&
        phase_ != CoreBootPhase::failed) {
        return runningGeneration_;
    }
    return startGeneration(currentAttempt_, timings_.backoff);
}

Future<void> CoreReadinessMachine::startGeneration(AttemptRef previous,
                                                   std::vector<async::Duration> pauses) {
    ++generation_;
    const int number = generation_;
    Completer<void> done;
    // The callback below keeps its own copy of the completer, so a generation that ends late
    // settles its own waiters and not those of a successor that has replaced generationDone_.
    generationDone_ = done;
    Future<void> outcome = done.future();
    runningGeneration_ = outcome;
    failureReported_ = false;
    ignoreOutcome(outcome);
    Future<void> run = runGeneration(number, std::move(previous), std::move(pauses));
    async::LifeWatch life = lifeline_.watch();
    run.onComplete([this, life, run, done, outcome]() mutable {
        if (!done.isCompleted()) {
            if (run.hasError()) {
                done.completeError(run.error());
            } else {
                done.complete();
            }
        }
        if (life.alive() && runningGeneration_ == outcome) {
            runningGeneration_ = Future<void>();
        }
    });
    return outcome;
}

Future<void> CoreReadinessMachine::runGeneration(int generation, AttemptRef previous,
                                                 std::vector<async::Duration> pauses) {
    const async::LifeWatch life = lifeline_.watch();
    // Never stored in currentAttempt_, so isCurrent() is false for it, and a first generation that
    // fails while binding leaves no attempt behind.
    auto binding = std::make_shared<const CoreBootAttempt>(CoreBootAttempt{generation, 0});
    setPhase(CoreBootPhase::binding, binding);
    std::exception_ptr bindError;
    try {
        if (previous) {
            Future<void> teardown = steps_.teardownAttempt(previous);
            co_await teardown;
            requireAlive(life);
        }
        Future<void> bound = steps_.bindGeneration(generation);
        co_await bound;
    } catch (...) {
        bindError = std::current_exception();
    }
    requireAlive(life);
    if (bindError) {
        failGeneration(wrap(bindError, binding, CoreBootPhase::binding), binding);
    }

    // With the default pauses of 1, 2 and 4 s this gives 4 attempts: attempt 1 is followed by
    // pauses[0], attempt 3 by pauses[2], and a failed attempt 4 ends the generation without a
    // pause. An empty list gives one attempt.
    const int attempts = static_cast<int>(pauses.size()) + 1;
    for (int i = 1; i <= attempts; ++i) {
        auto attempt = std::make_shared<const CoreBootAttempt>(CoreBootAttempt{generation, i});
        currentAttempt_ = attempt;
        connectSignal_.emplace();
        abortSignal_.emplace();
        ignoreOutcome(abortSignal_->future());

        // Kept aside because co_await is not allowed in a catch handler, and the teardown after a
        // failure has to wait.
        std::exception_ptr failure;
        try {
            Future<void> run = runAttempt(attempt);
            co_await run;
        } catch (...) {
            failure = std::current_exception();
        }
        requireAlive(life);
        if (!failure) {
            co_return;
        }
        if (!isCurrent(attempt)) {
            co_return;  // a newer generation or attempt has taken over
        }
        // Taken before the teardown wait, while phase_ still shows how far the attempt got; a
        // teardown error is reported with this same phase.
        CoreBootException boot = wrap(failure, attempt, phase_);
        std::exception_ptr teardownError;
        try {
            Future<void> teardown = steps_.teardownAttempt(attempt);
            co_await teardown;
        } catch (...) {
            teardownError = std::current_exception();
        }
        requireAlive(life);
        if (teardownError) {
            failGeneration(wrap(teardownError, attempt, boot.phase()), attempt);
        }
        if (i == attempts) {
            failGeneration(boot, attempt);
        }
        Future<void> pause = async::delay(pauses[static_cast<std::size_t>(i - 1)]);
        co_await pause;
        requireAlive(life);
        // recoverPoisonedGeneration() may have started another generation during the pause, and
        // this one must then stop instead of making its next attempt.
        requireCurrent(attempt);
    }
}

Future<void> CoreReadinessMachine::runAttempt(AttemptRef attempt) {
    const async::LifeWatch life = lifeline_.watch();
    setPhase(CoreBootPhase::spawning, attempt);
    // Not raced with the abort: a failure reported during the spawn stays in abortSignal_ and
    // takes effect in the wait that follows.
    Future<void> spawned = steps_.spawnAttempt(attempt);
    co_await spawned;
    requireAlive(life);
    requireCurrent(attempt);

    setPhase(CoreBootPhase::waitingForConnect, attempt);
    Future<void> connected = firstOfSignals(connectSignal_->future(), abortSignal_->future());
    const async::Duration limit = timings_.connectBackTimeout;
    Future<void> limited =
        async::withTimeout(connected, limit, [this, life, attempt, limit]() -> Future<void> {
            if (life.alive() && isCurrent(attempt) && observers_.onConnectBackTimeout) {
                observers_.onConnectBackTimeout(attempt);
            }
            return Future<void>::failed(async::TimeoutError(async::kTimeoutMessage, limit));
        });
    co_await limited;
    requireAlive(life);
    requireCurrent(attempt);

    setPhase(CoreBootPhase::initializing, attempt);
    Future<void> initialized;
    try {
        initialized = steps_.initializeAttempt(attempt);
    } catch (...) {
        initialized = Future<void>::failed(std::current_exception());
    }
    Future<void> initOrAbort = firstOfSignals(initialized, abortSignal_->future());
    co_await initOrAbort;
    requireAlive(life);
    requireCurrent(attempt);
    setPhase(CoreBootPhase::ready, attempt);
}

Future<void> CoreReadinessMachine::ensureReady(async::Duration timeout) {
    // A finished generation is not started again here: after ready its future is already complete,
    // and after a failure it keeps giving that error until restart() or
    // recoverPoisonedGeneration() begins another.
    Future<void> target =
        (phase_ == CoreBootPhase::idle || !generationDone_) ? restart() : generationDone_->future();
    async::LifeWatch life = lifeline_.watch();
    return async::withTimeout(target, timeout, [this, life, timeout]() -> Future<void> {
        if (!life.alive()) {
            return Future<void>::failed(CoreStateError(CoreBridgeErrorKind::gone, kGone));
        }
        return Future<void>::failed(
            CoreBootException(phase_, generation_, currentAttempt_ ? currentAttempt_->attempt : 0,
                              std::make_exception_ptr(
                                  async::TimeoutError("core readiness await timed out", timeout))));
    });
}

Future<void> CoreReadinessMachine::recoverPoisonedGeneration() {
    if (!currentAttempt_) {
        return Future<void>::failed(CoreBootException(
            phase_, generation_, 0,
            std::make_exception_ptr(CoreStateError(CoreBridgeErrorKind::noAttempt,
                                                   "poisoned core identity is absent"))));
    }
    AttemptRef poisoned = currentAttempt_;
    // startGeneration() counts up once more, so generation 3 is followed by 5. The signals go too,
    // so a late report about the poisoned attempt finds nothing to complete.
    ++generation_;
    currentAttempt_.reset();
    connectSignal_.reset();
    abortSignal_.reset();
    generationDone_.reset();
    runningGeneration_ = Future<void>();
    return startGeneration(std::move(poisoned), {});
}

bool CoreReadinessMachine::reportAttemptFailure(const AttemptRef& attempt,
                                                std::exception_ptr error) {
    const bool booting = phase_ == CoreBootPhase::spawning ||
                         phase_ == CoreBootPhase::waitingForConnect ||
                         phase_ == CoreBootPhase::initializing;
    // Only the first failure of a booting attempt gets through; false tells the caller that the
    // boot will not react, as after ready.
    if (!isCurrent(attempt) || !booting || !abortSignal_ || abortSignal_->isCompleted()) {
        return false;
    }
    abortSignal_->completeError(std::move(error));
    return true;
}

bool CoreReadinessMachine::canAcceptConnection(const AttemptRef& attempt) const {
    // A fast core may connect before spawnAttempt() has completed. The signal then holds the
    // event, and the wait in runAttempt() need not see it arrive.
    return isCurrent(attempt) &&
           (phase_ == CoreBootPhase::spawning || phase_ == CoreBootPhase::waitingForConnect);
}

bool CoreReadinessMachine::acceptConnection(const AttemptRef& attempt) {
    if (!canAcceptConnection(attempt) || !connectSignal_ || connectSignal_->isCompleted()) {
        return false;
    }
    connectSignal_->complete();
    return true;
}

}  // namespace vostrel
