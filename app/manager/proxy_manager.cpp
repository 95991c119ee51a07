/*
 * Turns changes of the proxy state into apply or clear calls on the system proxy owner. start()
 * subscribes, and the subscription calls updateProxy(), which spawns the owner's work without
 * waiting for it. logFailure() wraps that work, so an error ends as a log line. stop() closes the
 * subscription and leaves the proxy as it stands.
 */
#include "app/manager/proxy_manager.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "app/common/print.h"
#include "app/common/proxy.h"
#include "app/models/selectors.h"
#include "app/ports/core_errors.h"
#include "app/providers/state.h"
#include "platform/async/future.h"

namespace vostrel {

namespace {

// The step and the text are taken by value because the coroutine can outlive the call that spawned
// it; `print` is a plain pointer and must stay valid until the step ends.
async::Future<void> logFailure(async::Future<void> step, CommonPrint* print, std::string what) {
    std::exception_ptr failure;
    try {
        co_await step;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        print->log("[proxy] " + what + " failed: " + errorText(failure));
    }
}

}  // namespace

ProxyManager::ProxyManager(Deps deps) : deps_(std::move(deps)) {}

ProxyManager::~ProxyManager() {
    stop();
}

void ProxyManager::start() {
    if (started_) {
        return;
    }
    started_ = true;
    subscription_ = deps_.ref.listen(
        providers::proxyStateProvider,
        [this](const std::optional<ProxyState>& previous, const ProxyState& next) {
            // An empty previous value never equals a state, so a first call without one goes
            // through.
            if (previous == next) {
                return;
            }
            updateProxy(next);
        },
        /*fireImmediately=*/true);
}

void ProxyManager::stop() {
    if (!started_) {
        return;
    }
    started_ = false;
    subscription_.close();
}

void ProxyManager::updateProxy(const ProxyState& state) {
    SystemProxyOwner& owner = deps_.owner;
    try {
        if (state.isStart && state.systemProxy) {
            std::vector<std::string> bypass = state.bassDomain.vector();
            async::spawn(logFailure(owner.apply(state.port, std::move(bypass)), &deps_.print,
                                    "system proxy apply"));
        } else {
            // Taken when stopped or when the setting is off: stopped with the setting on gives
            // clear(true).
            async::spawn(
                logFailure(owner.clear(state.systemProxy), &deps_.print, "system proxy clear"));
        }
    } catch (...) {
        // Covers what is thrown before a future exists; later failures end in logFailure().
        deps_.print.log("[proxy] system proxy update failed: " +
                        errorText(std::current_exception()));
    }
}

}  // namespace vostrel
