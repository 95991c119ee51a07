/*
 * Holds the part of the shared state that does not depend on the value type, and the route for
 * unobserved errors. Waiters gather in a list while the state is pending; finish() hands them to
 * the microtask queue in the order they were added. Following or reading a failure marks it
 * observed, and one that was not goes to a replaceable handler.
 */
#include "platform/async/future.h"

#include <cstdio>
#include <utility>

namespace vostrel::async {

namespace detail {

void StateBase::reportUnobserved() const noexcept {
    if (!isAsyncError(error_, AsyncErrorKind::Abandoned)) {
        reportUncaughtError(error_);
    }
}

// There is no completed branch as in addCallback(): a handle added after finish() would stay in
// the list and never resume.
void StateBase::addWaiter(std::coroutine_handle<> handle) {
    observed_ = true;
    waiters_.push_back(Waiter{handle, {}});
}

void StateBase::addCallback(std::function<void()> callback) {
    // Set at registration, before the outcome is known, so a later failure counts as seen even if
    // the callback ignores it.
    observed_ = true;
    if (isCompleted()) {
        postMicrotask(std::move(callback));
        return;
    }
    waiters_.push_back(Waiter{{}, std::move(callback)});
}

void StateBase::setError(std::exception_ptr error) {
    // Must come before the assignment, so that a second completion throws and leaves the first
    // outcome untouched.
    throwIfCompleted();
    error_ = std::move(error);
    finish(Status::Error);
}

void StateBase::throwIfCompleted() const {
    if (isCompleted()) {
        throw AsyncError(AsyncErrorKind::AlreadyCompleted, "Future already completed");
    }
}

void StateBase::checkReadable() const {
    switch (status_) {
        case Status::Pending:
            throw AsyncError(AsyncErrorKind::NotReady,
                             "Future value read while the future is still pending");
        case Status::Error:
            observed_ = true;
            std::rethrow_exception(error_);
        case Status::Value:
            return;
    }
}

void StateBase::finish(Status status) {
    status_ = status;
    // The list is detached before queueing, so the state no longer holds the waiters or whatever
    // their callbacks capture.
    std::vector<Waiter> waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& waiter : waiters) {
        if (waiter.handle) {
            postMicrotask(waiter.handle);
        } else {
            postMicrotask(std::move(waiter.callback));
        }
    }
}

std::exception_ptr emptyFutureError() {
    return std::make_exception_ptr(
        AsyncError(AsyncErrorKind::EmptyFuture, "empty Future (default-constructed) was used"));
}

void throwEmptyFuture() {
    std::rethrow_exception(emptyFutureError());
}

std::exception_ptr abandonedError() {
    return std::make_exception_ptr(
        AsyncError(AsyncErrorKind::Abandoned, "Completer abandoned before it completed"));
}

}  // namespace detail

namespace {

// Needs a non-null error; reportUncaughtError() returns early on null.
void defaultHandler(std::exception_ptr error) {
    std::string text = "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "[uncaught] %s\n", text.c_str());
    std::fflush(stderr);
}

UncaughtErrorHandler& handler() {
    // Allocated once and never deleted, so states destroyed during static destruction can still
    // report through it.
    static UncaughtErrorHandler* h = new UncaughtErrorHandler(defaultHandler);
    return *h;
}

}  // namespace

UncaughtErrorHandler setUncaughtErrorHandler(UncaughtErrorHandler next) {
    if (!next) {
        next = defaultHandler;
    }
    return std::exchange(handler(), std::move(next));
}

void reportUncaughtError(std::exception_ptr error) noexcept {
    if (!error) {
        return;
    }
    try {
        // Calls a copy, so a handler that installs another one does not destroy itself while
        // running.
        UncaughtErrorHandler current = handler();
        current(error);
    } catch (...) {
        // Prints the exception the handler threw, not `error`.
        defaultHandler(std::current_exception());
    }
}

}  // namespace vostrel::async
