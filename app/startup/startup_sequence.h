#pragma once
// The client's start-up from the single-instance lock to the shown application, in its fixed
// order, over steps the entry supplies (the desktop's in the product, recording ones in tests):
// the lock, the system version, the core bridge's preload, the application state, the
// disclaimer of an automation run, the window, the HTTP overrides, the component kit and the
// application view.
//
// A start-up that fails after the lock must not leave a process behind that holds the lock with
// nothing shown: the failure is logged, the core is shut down, the lock is released and the
// outcome tells the entry to end the process with a failure status.
//
// Threading: main thread only; each step completes before the next begins.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"

namespace vostrel {

struct StartupSteps {
    // True when this process holds the single-instance lock. Required.
    std::function<async::Future<bool>()> acquireLock;
    // The platform's version number; empty: 0.
    std::function<async::Future<std::int64_t>()> systemVersion;
    // Makes the core bridge (starting the core process) and waits for its socket; false when it
    // is not ready. Required.
    std::function<async::Future<bool>()> preloadCore;
    // Builds the application state for the platform version. Required.
    std::function<async::Future<void>(std::int64_t version)> initApp;
    // Counts the disclaimer as accepted for this run, in memory only; called only for an
    // automation run. Required.
    std::function<void()> acceptDisclaimerInMemory;
    // Sets the main window up. Required.
    std::function<async::Future<void>()> initWindow;
    // Makes every HTTP client read the application state from now on. Required.
    std::function<void()> installHttpOverrides;
    // Prepares the component kit; empty: nothing to prepare.
    std::function<async::Future<void>()> startComponentKit;
    // Builds and shows the application view. Required.
    std::function<void()> showApplication;

    // The way out of a failed start: shut the core down (when it exists) and give up the lock.
    std::function<async::Future<bool>()> shutdownCore;
    std::function<void()> releaseLock;

    std::function<void(std::string_view line)> log;
};

enum class StartupOutcome {
    // The application view is shown; the process runs on.
    shown,
    // Another instance holds the lock; end at once with status 0.
    anotherInstance,
    // A step failed; the core is down and the lock released: end with a failure status.
    failed,
};

// The exit status the entry ends the process with for an outcome that ends it.
int startupExitStatus(StartupOutcome outcome);

// Runs the steps in order. `planPath` is the automation plan path found on the command line.
// Never fails: a failing step gives StartupOutcome::failed.
async::Future<StartupOutcome> runStartup(StartupSteps steps, std::optional<std::string> planPath);

}  // namespace vostrel
