#pragma once
// CoreReadinessMachine: supervises the boot of the outside core in generations. A generation
// binds once and then makes up to (pauses + 1) attempts; each attempt spawns a core, waits for
// its connect-back, initializes it and declares it ready. Every step re-checks that its attempt
// is still current (same generation counter, the very same attempt object), so late callbacks of
// an older attempt never change a newer one. The machine does no I/O: the bridge hands it the
// four steps and three observers.
//
// CoreTimings holds every timing of the bridge in one place; tests shorten them.
//
// Threading: main thread only. Destroying the machine cancels what it runs: waiters of a
// generation fail with a CoreStateError of kind gone, and a step that completes afterwards
// resumes its generation only to end it, without touching the machine.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ports/core_errors.h"
#include "platform/async/future.h"
#include "platform/async/lifeline.h"

namespace vostrel {

using namespace std::chrono_literals;

struct CoreTimings {
    // How long a started core has to connect back.
    async::Duration connectBackTimeout = 18s;
    // Pauses between failed attempts; a generation makes one attempt more than there are pauses.
    std::vector<async::Duration> backoff{1s, 2s, 4s};
    // The hello's first line, and the start call's signal, after a connect-back.
    async::Duration helloTimeout = 5s;
    async::Duration spawnSignalTimeout = 5s;
    // A terminated core must exit within this.
    async::Duration teardownExitTimeout = 3s;
    // How long a pending call's entry outlives its time-out.
    async::Duration pendingCallGrace = 300ms;
    // preload's wait for the socket server.
    async::Duration preloadTimeout = 15s;
    // ensureCoreReady's default wait.
    async::Duration ensureReadyTimeout = 90s;
};

// One boot attempt. Compared by identity (the shared pointer), never by its numbers.
struct CoreBootAttempt {
    int generation = 0;
    // 0 is the binding step of a generation, 1.. the attempts.
    int attempt = 0;
};
using AttemptRef = std::shared_ptr<const CoreBootAttempt>;

class CoreReadinessMachine {
  public:
    struct Steps {
        std::function<async::Future<void>(int generation)> bindGeneration;
        std::function<async::Future<void>(AttemptRef)> spawnAttempt;
        std::function<async::Future<void>(AttemptRef)> initializeAttempt;
        std::function<async::Future<void>(AttemptRef)> teardownAttempt;
    };
    struct Observers {
        std::function<void(CoreBootPhase, const AttemptRef&)> onPhaseChanged;
        std::function<void(const AttemptRef&)> onConnectBackTimeout;
        std::function<void(const CoreBootException&)> onFailed;
    };

    CoreReadinessMachine(Steps steps, Observers observers, CoreTimings timings = {});
    CoreReadinessMachine(const CoreReadinessMachine&) = delete;
    CoreReadinessMachine& operator=(const CoreReadinessMachine&) = delete;
    ~CoreReadinessMachine();

    // Joins the running generation while it boots; otherwise starts a new one that first tears
    // the current attempt down.
    async::Future<void> restart();
    // Waits for the latest generation (starting one only from idle) for at most `timeout`.
    async::Future<void> ensureReady(async::Duration timeout);
    // Abandons the current generation and boots a single new attempt.
    async::Future<void> recoverPoisonedGeneration();

    bool reportAttemptFailure(const AttemptRef& attempt, std::exception_ptr error);
    bool acceptConnection(const AttemptRef& attempt);
    bool canAcceptConnection(const AttemptRef& attempt) const;

    CoreBootPhase phase() const noexcept { return phase_; }
    int generation() const noexcept { return generation_; }
    const AttemptRef& currentAttempt() const noexcept { return currentAttempt_; }
    bool isCurrent(const AttemptRef& attempt) const noexcept;

  private:
    async::Future<void> startGeneration(AttemptRef previous, std::vector<async::Duration> pauses);
    async::Future<void> runGeneration(int generation, AttemptRef previous,
                                      std::vector<async::Duration> pauses);
    async::Future<void> runAttempt(AttemptRef attempt);
    void setPhase(CoreBootPhase phase, const AttemptRef& attempt);
    [[noreturn]] void failGeneration(const CoreBootException& error, const AttemptRef& attempt);
    CoreBootException wrap(std::exception_ptr error, const AttemptRef& attempt,
                           CoreBootPhase phase) const;
    void requireCurrent(const AttemptRef& attempt) const;
    // Throws the gone error once the machine behind `life` is destroyed; a generation checks
    // this after every wait before it touches the machine again.
    static void requireAlive(const async::LifeWatch& life);

    Steps steps_;
    Observers observers_;
    CoreTimings timings_;
    CoreBootPhase phase_ = CoreBootPhase::idle;
    int generation_ = 0;
    AttemptRef currentAttempt_;
    std::optional<async::Completer<void>> connectSignal_;
    std::optional<async::Completer<void>> abortSignal_;
    std::optional<async::Completer<void>> generationDone_;
    async::Future<void> runningGeneration_;
    bool failureReported_ = false;
    // Expires with the machine.
    async::Lifeline lifeline_;
};

// Marks a future's failure as seen, for outcomes that are deliberately not awaited.
template <class T>
void ignoreOutcome(const async::Future<T>& future) {
    if (future.valid()) {
        future.onComplete([future] { (void)future.hasError(); });
    }
}

}  // namespace vostrel
