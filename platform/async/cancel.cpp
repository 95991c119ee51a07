/*
 * Ties a flag, a reason, a GCancellable and a completer into one shared state, so a single
 * cancel() reaches code that polls, GIO calls and waiting futures alike. The last token copy to go
 * releases the state's GCancellable reference.
 */
#include "platform/async/cancel.h"

#include <gio/gio.h>

#include <utility>

namespace vostrel::async {

struct CancelToken::State {
    GCancellable* cancellable = g_cancellable_new();
    std::string reason;
    bool cancelled = false;
    Completer<void> whenCancelled;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { g_object_unref(cancellable); }
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel(std::string reason) {
    if (state_->cancelled) {
        return;
    }
    // Set before anything is notified: g_cancellable_cancel() runs connected handlers at once, and
    // one that uses this token must already find it cancelled, with its reason.
    state_->cancelled = true;
    state_->reason = std::move(reason);
    g_cancellable_cancel(state_->cancellable);
    state_->whenCancelled.complete();
}

bool CancelToken::isCancelled() const noexcept {
    return state_->cancelled;
}

const std::string& CancelToken::reason() const noexcept {
    return state_->reason;
}

void CancelToken::throwIfCancelled() const {
    if (state_->cancelled) {
        throw CancelledError(state_->reason);
    }
}

GCancellable* CancelToken::cancellable() const noexcept {
    return state_->cancellable;
}

Future<void> CancelToken::whenCancelled() const {
    return state_->whenCancelled.future();
}

}  // namespace vostrel::async
