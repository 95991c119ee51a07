#pragma once
// raceWithDelayedFallback: a primary attempt that may be cancelled, and a fallback that starts
// after 3 seconds (or at once when the primary fails) and is never cancelled.
//
// The first success wins and a late success of the loser is dropped; when the fallback wins the
// primary's token is cancelled with the reason "subscription fetched outside VPN". When both
// fail, the primary's error is the result, delivered only once both have failed (the fallback's
// own error is never reported). The fallback adds no traffic while the primary answers within
// the delay.
//
// Threading: main thread only; the timer runs on the current async scheduler.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "platform/async/cancel.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"

namespace vostrel {

inline constexpr std::chrono::seconds kDirectFallbackDelay{3};
inline constexpr const char* kFetchedOutsideVpn = "subscription fetched outside VPN";

template <class T>
async::Future<T> raceWithDelayedFallback(
    std::function<async::Future<T>(async::CancelToken)> primary,
    std::function<async::Future<T>()> fallback) {
    struct Race {
        async::Completer<T> slot;
        async::CancelToken primaryToken;
        async::Timer timer;
        bool fallbackStarted = false;
        bool fallbackFailed = false;
        std::exception_ptr primaryError;
        std::function<async::Future<T>()> fallback;
    };
    auto race = std::make_shared<Race>();
    race->fallback = std::move(fallback);

    auto startFallback = [](const std::shared_ptr<Race>& self) {
        self->timer.cancel();
        if (self->fallbackStarted || self->slot.isCompleted()) {
            return;
        }
        self->fallbackStarted = true;
        async::Future<T> attempt;
        try {
            attempt = self->fallback();
        } catch (...) {
            attempt = async::Future<T>::failed(std::current_exception());
        }
        attempt.onComplete([self, attempt] {
            if (attempt.hasValue()) {
                if (!self->slot.isCompleted()) {
                    self->slot.complete(attempt.value());
                    self->primaryToken.cancel(kFetchedOutsideVpn);
                }
                return;
            }
            self->fallbackFailed = true;
            if (self->primaryError && !self->slot.isCompleted()) {
                self->slot.completeError(self->primaryError);
            }
        });
    };

    async::Future<T> result = race->slot.future();
    std::weak_ptr<Race> weak = race;
    race->timer = async::Timer::oneShot(kDirectFallbackDelay, [weak, startFallback] {
        if (auto self = weak.lock()) {
            startFallback(self);
        }
    });
    async::Future<T> first;
    try {
        first = primary(race->primaryToken);
    } catch (...) {
        first = async::Future<T>::failed(std::current_exception());
    }
    first.onComplete([race, first, startFallback] {
        if (first.hasValue()) {
            race->timer.cancel();
            if (!race->slot.isCompleted()) {
                race->slot.complete(first.value());
            }
            return;
        }
        if (race->slot.isCompleted()) {
            return;
        }
        race->primaryError = first.error();
        if (race->fallbackFailed) {
            race->slot.completeError(race->primaryError);
            return;
        }
        startFallback(race);
    });
    return result;
}

}  // namespace vostrel
