/*
 * Defines the settings providers and the notifiers that need more than the plain slice behaviour.
 * An assignment to a notifier's state runs its onUpdate, which copies the new value into the
 * configuration repository. The profile operations build a whole new list and assign it once, so
 * watchers see no half-made list. The container must override globalStateProvider first, since
 * building a settings notifier reads it.
 */
#include "app/providers/config.h"

#include <utility>
#include <vector>

#include "app/common/print.h"
#include "app/common/utils.h"

namespace vostrel::providers {

namespace {

std::string idText(const std::optional<std::string>& id) {
    return id ? *id : std::string("null");
}

}  // namespace

const reactive::Provider<GlobalState*> globalStateProvider{
    "globalStateProvider", [](Ref&) -> GlobalState* {
        throw std::logic_error(
            "globalStateProvider is not overridden: build the container with the global state");
    }};

const reactive::NotifierProvider<AppSetting> appSettingProvider{"appSettingProvider"};
const reactive::NotifierProvider<WindowSetting> windowSettingProvider{"windowSettingProvider"};
const reactive::NotifierProvider<NetworkSetting> networkSettingProvider{"networkSettingProvider"};
const reactive::NotifierProvider<VpnSetting> vpnSettingProvider{"vpnSettingProvider"};
const reactive::NotifierProvider<ThemeSetting> themeSettingProvider{"themeSettingProvider"};
const reactive::NotifierProvider<ProxiesStyleSetting> proxiesStyleSettingProvider{
    "proxiesStyleSettingProvider"};
const reactive::NotifierProvider<PatchClashConfig> patchClashConfigProvider{
    "patchClashConfigProvider"};
const reactive::NotifierProvider<HotKeyActions> hotKeyActionsProvider{"hotKeyActionsProvider"};
const reactive::NotifierProvider<ScriptState> scriptStateProvider{"scriptStateProvider"};
const reactive::NotifierProvider<OverrideDns> overrideDnsProvider{"overrideDnsProvider"};
const reactive::NotifierProvider<CurrentProfileId> currentProfileIdProvider{
    "currentProfileIdProvider"};
const reactive::NotifierProvider<Profiles> profilesProvider{"profilesProvider"};

std::optional<std::string> CurrentProfileId::build(Ref& ref) {
    // The base build must run first: it binds the global state that the log call below
    // dereferences.
    std::optional<std::string> id = SettingNotifier::build(ref);
    globalState().print().log("[curProfile] build/seed: " + idText(id));
    return id;
}

void CurrentProfileId::onUpdate(const std::optional<std::string>& next) {
    globalState().print().log("[curProfile] onUpdate: " + idText(next));
    // This override replaces the base handler, so without this call a new id would be logged but
    // not reach the repository.
    storeSlice(next);
}

std::optional<std::string> Profiles::_getLabel(const List<Profile>& profiles,
                                               const std::optional<std::string>& label,
                                               const std::string& id) {
    // With Work and Work(1) borne by other profiles, a new profile labelled Work tries Work, then
    // Work(1), and gets Work(2).
    std::optional<std::string> current = label;
    // Each round either returns or moves to a label no earlier round tried, and each collision
    // needs a distinct stored label, so this ends within size() + 1 rounds.
    for (std::size_t round = 0; round <= profiles.size(); ++round) {
        // The id stands in for comparison only; if it is free, the missing label is returned, not
        // the id.
        const std::string candidate = current ? *current : id;
        bool taken = false;
        for (const Profile& other : profiles) {
            if (other.label && *other.label == candidate && other.id != id) {
                taken = true;
                break;
            }
        }
        if (!taken) {
            return current;
        }
        current = Utils().getOverwriteLabel(candidate);
    }
    return current;
}

void Profiles::setProfile(const Profile& profile) {
    const List<Profile>& profiles = state();
    std::vector<Profile> next = profiles.vector();
    Profile stored = profile;
    // The label is settled against the old list, where the profile's own entry is skipped by id,
    // so its own old label does not count as a collision.
    stored.label = _getLabel(profiles, profile.label, profile.id);
    for (Profile& entry : next) {
        if (entry.id == profile.id) {
            entry = std::move(stored);
            setState(List<Profile>(std::move(next)));
            return;
        }
    }
    next.push_back(std::move(stored));
    setState(List<Profile>(std::move(next)));
}

void Profiles::updateProfile(const std::string& id,
                             const std::function<Profile(const Profile&)>& fn) {
    const List<Profile>& profiles = state();
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (profiles[i].id == id) {
            std::vector<Profile> next = profiles.vector();
            // The result of fn is stored as it is, so a changed id or a clashing label is not
            // corrected here.
            next[i] = fn(profiles[i]);
            setState(List<Profile>(std::move(next)));
            return;
        }
    }
}

void Profiles::deleteProfileById(const std::string& id) {
    std::vector<Profile> next;
    next.reserve(state().size());
    for (const Profile& entry : state()) {
        // Drops each entry with this id, unlike the two methods above, which stop at the first
        // match. For an unknown id the assigned list equals the old one, so it does not count as a
        // change.
        if (entry.id != id) {
            next.push_back(entry);
        }
    }
    setState(List<Profile>(std::move(next)));
}

}  // namespace vostrel::providers
