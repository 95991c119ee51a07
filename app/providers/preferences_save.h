#pragma once
// The save path of the configuration: every change of the assembled configuration
// (configStateProvider) that alters its value asks for a save, and 600 ms after the last such
// request the repository's Config, as it is at that moment, is written through
// Preferences::saveConfig (which keeps the subscription secrets out of the stored text).
//
// A change made while a write runs asks for another save, so it reaches the store with the next
// write; the preference writes themselves run one after another, so a later save never loses to
// an earlier one.
//
// The lifecycle manager holds the subscription of listenConfigState() for the life of the
// window; the application controller's savePreferences and savePreferencesDebounce are these.
//
// Lifetime: destroying it cancels a pending save. Threading: UI thread only; the wait runs on
// the scheduler given to it, so tests drive it with the virtual clock.

#include <chrono>
#include <memory>

#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/reactive/reactive.h"

namespace vostrel {

class GlobalState;

class PreferencesSave {
  public:
    static constexpr std::chrono::milliseconds kDefaultWait{600};

    PreferencesSave(GlobalState& state, async::Scheduler& scheduler,
                    std::chrono::milliseconds wait = kDefaultWait);
    PreferencesSave(const PreferencesSave&) = delete;
    PreferencesSave& operator=(const PreferencesSave&) = delete;
    ~PreferencesSave();

    // Asks for a save `wait` from now; a request inside the wait starts it again.
    void savePreferencesDebounce();
    // Logs "save preferences" and writes the repository's current Config now; true when the
    // store took it.
    async::Future<bool> savePreferences();
    // A save is waiting for its time.
    bool isPending() const noexcept { return pending_ != 0; }

    // Asks for a debounced save after each change of configStateProvider's value.
    [[nodiscard]] reactive::Subscription listenConfigState(reactive::Container& container);

  private:
    void cancelPending() noexcept;

    GlobalState& state_;
    async::Scheduler& scheduler_;
    std::weak_ptr<const void> schedulerAlive_;
    std::chrono::milliseconds wait_;
    async::TimerId pending_ = 0;
};

}  // namespace vostrel
