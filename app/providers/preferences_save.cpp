/*
 * Delays and performs configuration saves: a change restarts one timer, and when it fires the save
 * runs unattended.
 */
#include "app/providers/preferences_save.h"

#include "app/common/preferences.h"
#include "app/common/print.h"
#include "app/providers/state.h"
#include "app/state/global_state.h"

namespace vostrel {

PreferencesSave::PreferencesSave(GlobalState& state, async::Scheduler& scheduler,
                                 std::chrono::milliseconds wait)
    : state_(state), scheduler_(scheduler), schedulerAlive_(scheduler.liveness()), wait_(wait) {}

PreferencesSave::~PreferencesSave() {
    cancelPending();
}

void PreferencesSave::cancelPending() noexcept {
    // The scheduler may be gone already at destruction, so it is called only while its liveness
    // token exists.
    if (pending_ != 0 && !schedulerAlive_.expired()) {
        scheduler_.cancel(pending_);
    }
    pending_ = 0;
}

void PreferencesSave::savePreferencesDebounce() {
    cancelPending();
    pending_ = scheduler_.scheduleAfter(wait_, [this] {
        // Cleared first, since the timer has fired and its id must not be cancelled later.
        pending_ = 0;
        async::spawn(savePreferences());
    });
}

async::Future<bool> PreferencesSave::savePreferences() {
    state_.print().log("save preferences");
    return state_.preferences().saveConfig(state_.config());
}

reactive::Subscription PreferencesSave::listenConfigState(reactive::Container& container) {
    // The callback holds this object, so the subscription must not outlive it.
    return container.listen(
        providers::configStateProvider,
        [this](const std::optional<Config>&, const Config&) { savePreferencesDebounce(); });
}

}  // namespace vostrel
