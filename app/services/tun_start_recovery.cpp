/*
 * Tries a start and, after a time-out only, restarts and tries again. Each start's failure is
 * stored as an exception_ptr, then sorted into a result or an error to pass on.
 */
#include "app/services/tun_start_recovery.h"

#include <exception>

#include "app/ports/core_errors.h"

namespace vostrel {

namespace {

// The error must not be null: it is rethrown here to learn its type.
bool isStartTimeout(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const StartListenerTimeoutException&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

async::Future<TunStartRecovery> runTunStartRecovery(std::function<async::Future<void>()> restart,
                                                    std::function<async::Future<void>()> start) {
    std::exception_ptr firstFailure;
    try {
        co_await start();
    } catch (...) {
        // Kept for later because co_await is not allowed inside a catch handler.
        firstFailure = std::current_exception();
    }
    if (!firstFailure) {
        co_return TunStartRecovery::connected;
    }
    if (!isStartTimeout(firstFailure)) {
        std::rethrow_exception(firstFailure);
    }
    // Stands outside the try blocks, so a failed restart leaves before the second start.
    co_await restart();
    std::exception_ptr secondFailure;
    try {
        co_await start();
    } catch (...) {
        secondFailure = std::current_exception();
    }
    if (!secondFailure) {
        co_return TunStartRecovery::connected;
    }
    if (isStartTimeout(secondFailure)) {
        co_return TunStartRecovery::timedOut;
    }
    std::rethrow_exception(secondFailure);
}

}  // namespace vostrel
