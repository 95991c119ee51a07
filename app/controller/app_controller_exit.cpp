// The application controller's two ways of ending: exit, once and bounded by a watchdog, with
// the window header's back-or-exit in front of it; and Clear Data.

#include <exception>
#include <utility>

#include "app/common/file_logger.h"
#include "app/common/preferences.h"
#include "app/common/print.h"
#include "app/common/proxy.h"
#include "app/common/single_instance_lock.h"
#include "app/common/system.h"
#include "app/controller/app_controller.h"
#include "app/controller/data_reset.h"
#include "app/environment.h"
#include "app/ports/core_errors.h"
#include "app/providers/app.h"
#include "app/state/global_state.h"

namespace vostrel {

using async::Future;

namespace {

// Shutdown and destroy always answer true; only their completion counts.
Future<void> dropAnswer(Future<bool> answer) {
    const bool value = co_await answer;
    static_cast<void>(value);
}

}  // namespace

Future<void> AppController::guarded(std::function<Future<void>()> step) {
    try {
        Future<void> running = step();
        co_await running;
    } catch (...) {
        // Exit goes on whatever a step does; the watchdog bounds the steps that never end.
    }
}

void AppController::exitProcess() {
    if (WindowPort* window = environment().desktop().window) {
        window->close();
    } else {
        environment().system().exit();
    }
}

Future<void> AppController::handleExit() {
    if (isExiting) {
        co_return;
    }
    isExiting = true;
    exitWatchdog_ = async::Timer::oneShot(kExitWatchdog, [this] { exitProcess(); });

    // 1. Hide the window.
    Future<void> hidden = guarded([this]() -> Future<void> {
        WindowPort* window = environment().desktop().window;
        return window != nullptr ? window->hide() : Future<void>::ready();
    });
    co_await hidden;
    // 2. Save the configuration.
    Future<void> saved = guarded([this] { return savePreferences(); });
    co_await saved;
    // 3. The desktop's system proxy, when this client set it or the setting is on.
    Future<void> proxyCleared = guarded([this]() -> Future<void> {
        if (lifecycle_.systemProxy == nullptr) {
            return Future<void>::ready();
        }
        return lifecycle_.systemProxy->clear(state().config().networkProps.systemProxy);
    });
    co_await proxyCleared;
    // 4. The core process and the bridge socket.
    Future<void> shutDown =
        guarded([this]() -> Future<void> { return dropAnswer(environment().core().shutdown()); });
    co_await shutDown;
    // 5. The server socket and its file.
    Future<void> destroyed =
        guarded([this]() -> Future<void> { return dropAnswer(environment().core().destroy()); });
    co_await destroyed;

    exitWatchdog_.cancel();
    exitProcess();
}

Future<void> AppController::handleBackOrExit() {
    if (ref().read(providers::backBlockProvider)) {
        co_return;
    }
    if (state().config().appSetting.minimizeOnExit) {
        savePreferencesDebounce();
        if (WindowPort* window = environment().desktop().window) {
            // Hidden without a tray icon, the client would vanish while it stays connected:
            // without a tray host it is only minimised.
            bool trayShown = false;
            if (TrayPort* tray = environment().desktop().tray) {
                Future<bool> asking = tray->hasHost();
                trayShown = co_await asking;
            }
            if (trayShown) {
                Future<void> hidden = window->hide();
                co_await hidden;
            } else {
                window->minimize();
            }
        }
        co_return;
    }
    Future<void> exiting = handleExit();
    co_await exiting;
}

Future<void> AppController::handleClear() {
    std::exception_ptr failure;
    try {
        Future<bool> stopping = state().handleStop();
        const bool stopped = co_await stopping;
        static_cast<void>(stopped);
        log("stopped proxy/VPN");

        Future<bool> shuttingDown = environment().core().shutdown();
        const bool shutDown = co_await shuttingDown;
        static_cast<void>(shutDown);
        log("shutdown core");

        Future<void> pause = async::delay(kClearPause);
        co_await pause;

        environment().preferences().clearPreferences();
        log("cleared preferences");

        AppEnvironment& env = environment();
        Future<void> deleting = deleteStoredData(StoredDataPaths{
            .homeDirPath = [&env] { return env.paths().homeDirPath(); },
            .profilesPath = [&env] { return env.paths().profilesPath(); },
            .holdsInstanceLock = [&env] { return env.instanceLock().acquire(); },
            .log = env.logSink(),
        });
        co_await deleting;

        resetConfiguration(state(), ref());
        log("handleClear completed");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log("handleClear error: " + errorText(failure));
    }
    Future<void> disposing = environment().fileLogger().dispose();
    co_await disposing;
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace vostrel
