#pragma once
// What the controller's profile operations share (app_controller_profiles.cpp and
// profile_import_flow.cpp): the current message tables, a provider header of a profile, the
// desktop's sound and haptic cues, a notice over the current page, and the user's choice about
// sending the device headers. Main thread only.

#include <optional>
#include <string>

#include "app/l10n/l10n.h"
#include "app/models/profile.h"
#include "platform/async/future.h"

namespace vostrel {

class AppEnvironment;
class Preferences;
enum class VostrelSoundCue;
enum class VostrelHapticCue;

namespace profile_support {

const AppLocalizations& profileTexts();
// The value of the provider header `name` the profile's subscription sent, none without it.
std::optional<std::string> profileHeader(const Profile& profile, const std::string& name);
// The cue on the desktop's cue port; nothing without one.
void playProfileCue(AppEnvironment& environment, VostrelSoundCue cue);
void performProfileHaptic(AppEnvironment& environment, VostrelHapticCue cue);
// A notice over the current page; nothing before the dialog host exists.
void showProfileNotice(AppEnvironment& environment, std::string text);
// "sendDeviceHeaders"; absent (or no store) means true.
async::Future<bool> sendDeviceHeaders(Preferences& preferences);

}  // namespace profile_support
}  // namespace vostrel
