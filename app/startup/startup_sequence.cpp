/*
 * Drives start-up as two nested coroutines over the supplied steps. The outer one takes the lock
 * and turns the result into an outcome; the inner one runs the remaining steps, and its first
 * exception skips those left. The outer one then logs it, shuts the core down and releases the
 * lock.
 */
#include "app/startup/startup_sequence.h"

#include <exception>
#include <utility>

#include "app/ports/core_errors.h"

namespace vostrel {

using async::Future;

namespace {

// The steps after the lock; the first failure ends them and reaches the caller.
Future<void> runSteps(StartupSteps* steps, std::optional<std::string> planPath) {
    std::int64_t version = 0;
    if (steps->systemVersion) {
        Future<std::int64_t> reading = steps->systemVersion();
        version = co_await reading;
    }

    Future<bool> preloading = steps->preloadCore();
    // Only a false answer is tolerated here; an exception from the preload ends the start-up like
    // one from another step.
    const bool bridgeReady = co_await preloading;
    if (!bridgeReady) {
        steps->log("[boot] core bridge not ready \u2014 continuing to UI without it");
    }

    Future<void> initialising = steps->initApp(version);
    co_await initialising;

    if (planPath) {
        steps->acceptDisclaimerInMemory();
    }

    Future<void> window = steps->initWindow();
    co_await window;

    steps->installHttpOverrides();

    if (steps->startComponentKit) {
        Future<void> kit = steps->startComponentKit();
        co_await kit;
    }

    steps->showApplication();
}

Future<StartupOutcome> run(StartupSteps steps, std::optional<std::string> planPath) {
    Future<bool> locking = steps.acquireLock();
    const bool held = co_await locking;
    if (!held) {
        co_return StartupOutcome::anotherInstance;
    }

    std::exception_ptr failure;
    try {
        // `steps` lives in this coroutine's frame, which stays until the await ends, so the inner
        // coroutine can work through a pointer.
        Future<void> running = runSteps(&steps, std::move(planPath));
        co_await running;
    } catch (...) {
        // Kept for later because C++ allows no co_await inside a handler, and the core's shutdown
        // has to be awaited.
        failure = std::current_exception();
    }
    if (!failure) {
        co_return StartupOutcome::shown;
    }

    steps.log("[boot] start-up failed, ending the process: " + errorText(failure));
    if (steps.shutdownCore) {
        std::exception_ptr shutdownFailure;
        try {
            Future<bool> stopping = steps.shutdownCore();
            co_await stopping;
        } catch (...) {
            shutdownFailure = std::current_exception();
        }
        if (shutdownFailure) {
            steps.log("[boot] core shutdown after the failed start-up failed: " +
                      errorText(shutdownFailure));
        }
    }
    // Released after the shutdown has ended, even a failed one, so a new instance does not get the
    // lock while the shutdown is still running.
    if (steps.releaseLock) {
        steps.releaseLock();
    }
    co_return StartupOutcome::failed;
}

}  // namespace

int startupExitStatus(StartupOutcome outcome) {
    return outcome == StartupOutcome::failed ? 1 : 0;
}

Future<StartupOutcome> runStartup(StartupSteps steps, std::optional<std::string> planPath) {
    return run(std::move(steps), std::move(planPath));
}

}  // namespace vostrel
