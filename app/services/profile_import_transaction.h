#pragma once
// The fixed order of the steps of one subscription import, and what a failing step does; the
// steps themselves are the caller's (the application controller's import of a URL).
//
// run(): prepare, ensureCore (false ends the import quietly), validate (no profile ends it with
// one log line), commit, then the best-effort steps header-settings and hwid (a failure is only
// logged), apply and onSuccess. A failure of any other step, or of the logging, goes to onError
// and ends the sequence; run() itself then completes normally. An error thrown by onError
// leaves run() with that error.
//
// Created for one import, run once and discarded; running it again runs every step again.
// The steps reach their owner (the controller): once the owner's lifeline is revoked, the
// sequence stops at its next wait, quietly, and no step, log line or onError runs.
// Threading: main thread only.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/async/errors.h"
#include "platform/async/future.h"
#include "platform/async/lifeline.h"

namespace vostrel {

template <class P>
class ProfileImportTransaction {
  public:
    struct Steps {
        std::function<async::Future<void>()> prepare;
        std::function<async::Future<bool>()> ensureCore;
        std::function<async::Future<std::optional<P>>()> validate;
        std::function<async::Future<void>(P)> commit;
        std::function<async::Future<void>(P)> headerSettings;
        std::function<async::Future<void>(P)> hwid;
        std::function<async::Future<void>(P)> apply;
        std::function<async::Future<void>(P)> onSuccess;
        std::function<async::Future<void>(std::exception_ptr)> onError;
        std::function<void(const std::string&)> log;
        // The owner of the steps; none: the steps outlive the sequence.
        std::optional<async::LifeWatch> owner = std::nullopt;
    };

    explicit ProfileImportTransaction(Steps steps)
        : steps_(std::make_shared<const Steps>(std::move(steps))) {}

    async::Future<void> run() { return runSteps(steps_); }

  private:
    using StepsPtr = std::shared_ptr<const Steps>;

    static bool ownerGone(const StepsPtr& steps) { return steps->owner && !steps->owner->alive(); }

    static async::Future<void> runBestEffort(StepsPtr steps, std::string name,
                                             std::function<async::Future<void>(P)> step,
                                             P profile) {
        std::exception_ptr failure;
        try {
            async::Future<void> running = step(std::move(profile));
            co_await running;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && !ownerGone(steps)) {
            steps->log("[import] " + name + " failed: " + async::errorMessage(failure));
        }
    }

    // Steps 1 to 10; a quiet end simply returns.
    static async::Future<void> runMain(StepsPtr steps) {
        async::Future<void> prepared = steps->prepare();
        co_await prepared;
        if (ownerGone(steps)) {
            co_return;
        }
        async::Future<bool> coreReady = steps->ensureCore();
        const bool ready = co_await coreReady;
        if (!ready || ownerGone(steps)) {
            co_return;
        }
        steps->log("[import] validate");
        async::Future<std::optional<P>> validating = steps->validate();
        std::optional<P> profile = co_await validating;
        if (ownerGone(steps)) {
            co_return;
        }
        if (!profile) {
            steps->log("Add Profile Failed: validation returned no profile");
            co_return;
        }
        async::Future<void> committed = steps->commit(*profile);
        co_await committed;
        if (ownerGone(steps)) {
            co_return;
        }
        async::Future<void> headers =
            runBestEffort(steps, "header-settings", steps->headerSettings, *profile);
        co_await headers;
        if (ownerGone(steps)) {
            co_return;
        }
        async::Future<void> hwid = runBestEffort(steps, "hwid", steps->hwid, *profile);
        co_await hwid;
        if (ownerGone(steps)) {
            co_return;
        }
        steps->log("[import] profile-apply");
        async::Future<void> applied = steps->apply(*profile);
        co_await applied;
        if (ownerGone(steps)) {
            co_return;
        }
        async::Future<void> succeeded = steps->onSuccess(*profile);
        co_await succeeded;
    }

    static async::Future<void> runSteps(StepsPtr steps) {
        std::exception_ptr failure;
        try {
            async::Future<void> main = runMain(steps);
            co_await main;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && !ownerGone(steps)) {
            async::Future<void> reported = steps->onError(failure);
            co_await reported;
        }
    }

    StepsPtr steps_;
};

}  // namespace vostrel
