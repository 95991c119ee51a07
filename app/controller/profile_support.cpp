/*
 * Stateless helpers for profile operations: a missing header, cue port, dialog host or store is an
 * ordinary case, answered with an empty result, a skipped call or a default, so callers need no
 * checks of their own.
 */
#include "app/controller/profile_support.h"

#include <utility>

#include "app/common/preferences.h"
#include "app/environment.h"
#include "app/ports/desktop_ports.h"
#include "app/ports/dialog_host.h"
#include "platform/services/store/key_value_store.h"

namespace vostrel::profile_support {

using async::Future;

namespace {

constexpr const char* kSendDeviceHeadersKey = "sendDeviceHeaders";

}  // namespace

const AppLocalizations& profileTexts() {
    return AppLocalizations::current();
}

// Copies the value out, so the result does not depend on the profile's lifetime. A header present
// with empty text still yields a value, unlike a missing one.
std::optional<std::string> profileHeader(const Profile& profile, const std::string& name) {
    if (const std::string* value = profile.providerHeaders.find(name)) {
        return *value;
    }
    return std::nullopt;
}

void playProfileCue(AppEnvironment& environment, VostrelSoundCue cue) {
    if (UiCuePort* cues = environment.desktop().cues) {
        cues->playUiSound(cue);
    }
}

void performProfileHaptic(AppEnvironment& environment, VostrelHapticCue cue) {
    if (UiCuePort* cues = environment.desktop().cues) {
        cues->performHapticFeedback(cue);
    }
}

void showProfileNotice(AppEnvironment& environment, std::string text) {
    if (DialogHost* host = environment.dialogsOrNull()) {
        host->showNotifier(std::move(text));
    }
}

Future<bool> sendDeviceHeaders(Preferences& preferences) {
    Future<Preferences::StorePtr> opening = preferences.keyValueStore();
    Preferences::StorePtr store = co_await opening;
    // Only a stored false gives false here; a null store and an absent entry both end in true.
    co_return store ? store->getBool(kSendDeviceHeadersKey).value_or(true) : true;
}

}  // namespace vostrel::profile_support
