#pragma once
// The settings providers: one notifier per member ("slice") of the persisted Config. A screen
// shows a setting by watching its provider and changes it only through the provider's notifier
// (updateState with a copy that carries the changed field, or an assignment for the flag and the
// id). Each change writes the new slice into the global state's configuration repository before
// the assignment returns, so GlobalState::config() always holds the twelve current values.
// Nothing here saves: the assembled configuration (configStateProvider) drives the debounced save.
//
//     container.read(appSettingProvider.notifier()).updateState([](AppSettingProps s) {
//         s.autoLaunch = true;
//         return s;
//     });
//     container.read(currentProfileIdProvider.notifier()).setState(std::string("p1"));
//
// Every provider is auto-disposed and starts from the repository's slice when it is (re)built.
// Threading: UI thread only.

#include <functional>
#include <optional>
#include <string>

#include "app/models/config.h"
#include "app/providers/mirrored_notifier.h"
#include "app/state/global_state.h"

namespace vostrel::providers {

// A notifier over the Config member `Member`.
template <class T, T Config::*Member>
class SettingNotifier : public MirroredNotifier<T> {
  protected:
    T build(Ref& ref) override { return this->bind(ref).config().*Member; }
    void onUpdate(const T& next) override { storeSlice(next); }
    void storeSlice(const T& next) {
        this->globalState().configRepository().syncSlice([&next](const Config& config) {
            Config updated = config;
            updated.*Member = next;
            return updated;
        });
    }
};

class AppSetting final : public SettingNotifier<AppSettingProps, &Config::appSetting> {};
class WindowSetting final : public SettingNotifier<WindowProps, &Config::windowProps> {};
class NetworkSetting final : public SettingNotifier<NetworkProps, &Config::networkProps> {};
class VpnSetting final : public SettingNotifier<VpnProps, &Config::vpnProps> {};
class ThemeSetting final : public SettingNotifier<ThemeProps, &Config::themeProps> {};
class ProxiesStyleSetting final : public SettingNotifier<ProxiesStyle, &Config::proxiesStyle> {};
class PatchClashConfig final : public SettingNotifier<ClashConfig, &Config::patchClashConfig> {};
// Only carried into the assembled configuration; nothing changes it.
class HotKeyActions final : public SettingNotifier<List<HotKeyAction>, &Config::hotKeyActions> {};
// Read by the needs-setup value; nothing changes it through the provider.
class ScriptState final : public SettingNotifier<ScriptProps, &Config::scriptProps> {};
class OverrideDns final : public SettingNotifier<bool, &Config::overrideDns> {};

// The current profile id (none allowed). Logs "[curProfile] build/seed: <id>" each time it is
// built and "[curProfile] onUpdate: <id>" on each change; an absent id prints as null.
class CurrentProfileId final
    : public SettingNotifier<std::optional<std::string>, &Config::currentProfileId> {
  protected:
    std::optional<std::string> build(Ref& ref) override;
    void onUpdate(const std::optional<std::string>& next) override;
};

// The profile list. Positions are kept; setProfile makes labels unique.
class Profiles final : public SettingNotifier<List<Profile>, &Config::profiles> {
  public:
    // Replaces the entry with the profile's id in place, or appends the profile; its label made
    // unique against the other entries first.
    void setProfile(const Profile& profile);
    // Replaces the entry with `id` by fn(entry); nothing when there is none. Labels are left.
    void updateProfile(const std::string& id, const std::function<Profile(const Profile&)>& fn);
    // The list without the entries of `id`; the current profile id is left to the caller.
    void deleteProfileById(const std::string& id);

    // The label to store for a profile `id` labelled `label` among `profiles`: unchanged unless
    // another profile already bears it (the id standing in for a missing label), else the next
    // free "(n)" form: Work -> Work(1), Work(9) -> Work(10). A missing label stays missing unless
    // another profile's label equals the id.
    static std::optional<std::string> _getLabel(const List<Profile>& profiles,
                                                const std::optional<std::string>& label,
                                                const std::string& id);
};

extern const reactive::NotifierProvider<AppSetting> appSettingProvider;
extern const reactive::NotifierProvider<WindowSetting> windowSettingProvider;
extern const reactive::NotifierProvider<NetworkSetting> networkSettingProvider;
extern const reactive::NotifierProvider<VpnSetting> vpnSettingProvider;
extern const reactive::NotifierProvider<ThemeSetting> themeSettingProvider;
extern const reactive::NotifierProvider<ProxiesStyleSetting> proxiesStyleSettingProvider;
extern const reactive::NotifierProvider<PatchClashConfig> patchClashConfigProvider;
extern const reactive::NotifierProvider<HotKeyActions> hotKeyActionsProvider;
extern const reactive::NotifierProvider<ScriptState> scriptStateProvider;
extern const reactive::NotifierProvider<OverrideDns> overrideDnsProvider;
extern const reactive::NotifierProvider<CurrentProfileId> currentProfileIdProvider;
extern const reactive::NotifierProvider<Profiles> profilesProvider;

}  // namespace vostrel::providers
