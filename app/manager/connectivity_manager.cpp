/*
 * Passes each reported list of connectivity kinds to one callback, and builds the handler that
 * reacts to it. The handler copies the list into a spawned coroutine, so the port's notification
 * does not wait for the connections to close. That coroutine borrows the environment and state by
 * pointer, so both must outlive a change still being handled.
 */
#include "app/manager/connectivity_manager.h"

#include <exception>
#include <string>
#include <utility>

#include "app/common/connectivity.h"
#include "app/common/print.h"
#include "app/controller/app_controller.h"
#include "app/environment.h"
#include "app/ports/core_api.h"
#include "app/ports/core_errors.h"
#include "app/state/global_state.h"

namespace vostrel {

namespace {

async::Future<void> closeAll(CoreApi* core) {
    if (core == nullptr) {
        co_return;
    }
    async::Future<bool> closing = core->closeConnections();
    // An answer of false looks the same to the caller as true; only an exception counts as
    // failure.
    const bool closed = co_await closing;
    static_cast<void>(closed);
}

async::Future<void> handleLogged(std::vector<ConnectivityKind> kinds, AppEnvironment* environment,
                                 GlobalState* state) {
    std::exception_ptr failure;
    try {
        async::Future<void> handled = handleConnectivityChanged(
            std::move(kinds), [environment] { return closeAll(environment->coreOrNull()); },
            [state] {
                // Looked up when this step runs, so a controller made or gone since the change
                // arrived is seen as it is now.
                if (AppController* controller = state->appController()) {
                    async::spawn(controller->updateLocalIp());
                }
            },
            [state] {
                if (AppController* controller = state->appController()) {
                    controller->addCheckIpNumDebounce();
                }
            });
        co_await handled;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        environment->print().log("[connectivity] change handling failed: " + errorText(failure));
    }
}

}  // namespace

ConnectivityManager::ConnectivityManager(ConnectivityPort* port, Callback onChanged)
    : port_(port), onChanged_(std::move(onChanged)) {}

ConnectivityManager::~ConnectivityManager() {
    stop();
}

void ConnectivityManager::start() {
    if (handle_ || port_ == nullptr) {
        return;
    }
    handle_ = port_->listen([this](const std::vector<ConnectivityKind>& kinds) {
        if (onChanged_) {
            onChanged_(kinds);
        }
    });
}

void ConnectivityManager::stop() {
    if (!handle_) {
        return;
    }
    port_->cancel(*handle_);
    // Lets a later start subscribe again and makes a repeated stop, such as the destructor's, do
    // nothing.
    handle_.reset();
}

ConnectivityManager::Callback connectivityChangeHandler(AppEnvironment& environment,
                                                        GlobalState& state) {
    return [&environment, &state](const std::vector<ConnectivityKind>& kinds) {
        async::spawn(handleLogged(kinds, &environment, &state));
    };
}

}  // namespace vostrel
