#pragma once
// What the profile services need from the parts around them, as small interfaces passed in by
// whoever builds the services (the application controller in the product, doubles in tests):
//
// - ProfileCoreOps: the three core operations of a download and a geodata refresh (the core
//   facade provides them; CoreProfileOps in app/controller/controller_profile_ports.h adapts
//   the core port);
// - ProfileStateAccess: the reactive state the services read and change (the profile list, the
//   current profile id, the general, theme and proxy-list settings, the import flag) and the
//   profile's configuration as the core reads it;
// - ProfileControllerOps: the application controller's operations the services call back into.
//
// Threading: main thread only. The objects behind the interfaces outlive the services.

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/models/action_params.h"
#include "app/models/app_setting.h"
#include "app/models/profile.h"
#include "app/models/proxies_style.h"
#include "app/models/theme.h"
#include "platform/async/future.h"

namespace vostrel {

class ProfileCoreOps {
  public:
    virtual ~ProfileCoreOps() = default;
    // The empty text when the core accepts the configuration text, else its rejection.
    virtual async::Future<std::string> validateConfig(std::string config) = 0;
    // The empty text when the core downloaded and installed the file, else its error.
    virtual async::Future<std::string> updateGeoData(UpdateGeoDataParams params) = 0;
    // Installs the shipped geodata seeds that are missing; fails with the installer's error.
    virtual async::Future<void> initGeo() = 0;
};

class ProfileStateAccess {
  public:
    virtual ~ProfileStateAccess() = default;
    virtual List<Profile> profiles() const = 0;
    // Stores `profile` in the list: replaces the one with its id, else appends it.
    virtual void setProfile(Profile profile) = 0;
    virtual void deleteProfileById(const std::string& id) = 0;
    virtual std::optional<std::string> currentProfileId() const = 0;
    virtual void setCurrentProfileId(std::optional<std::string> id) = 0;
    virtual AppSettingProps appSetting() const = 0;
    virtual void setAppSetting(AppSettingProps setting) = 0;
    virtual ThemeProps themeSetting() const = 0;
    virtual void setThemeSetting(ThemeProps theme) = 0;
    virtual ProxiesStyle proxiesStyle() const = 0;
    virtual void setProxiesStyle(ProxiesStyle style) = 0;
    // The flag that keeps the current-profile listener away while an import stores its profile.
    virtual bool isAddingProfile() const = 0;
    virtual void setAddingProfile(bool adding) = 0;
    // The profile's configuration as the core reads it (a JSON object).
    virtual async::Future<nlohmann::ordered_json> getProfileConfig(std::string profileId) = 0;
};

class ProfileControllerOps {
  public:
    virtual ~ProfileControllerOps() = default;
    // Downloads the profile again and stores the result (the controller's profile update).
    virtual async::Future<void> updateProfile(Profile profile) = 0;
    // Removes the profile's configuration file and provider cache directory.
    virtual async::Future<void> clearEffect(std::string profileId) = 0;
    // Connects (true) or disconnects (false).
    virtual async::Future<void> updateStatus(bool start) = 0;
    // Asks for a save of the preferences after the usual debounce.
    virtual void savePreferencesDebounce() = 0;
    // Runs `task` on the geodata lock, after the tasks queued before it.
    virtual async::Future<std::string> withGeoFileLock(
        std::function<async::Future<std::string>()> task) = 0;
};

}  // namespace vostrel
