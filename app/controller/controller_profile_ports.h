#pragma once
// The profile services' ports over the application: ControllerProfileState reads and changes the
// provider container and the global state, ControllerProfileOps calls back into the application
// controller, CoreProfileOps forwards to the core port.
//
// Lifetime: the application controller makes them with its services; the profile service's runs
// keep them while they last, which may be after the controller went: ControllerProfileOps then
// answers every call as abandoned and does nothing. Threading: main thread only.

#include <functional>
#include <optional>
#include <string>

#include "app/services/profile_ports.h"
#include "platform/async/lifeline.h"

namespace vostrel {

class AppController;
class CoreApi;
class GlobalState;

namespace reactive {
class Container;
}

class ControllerProfileState final : public ProfileStateAccess {
  public:
    ControllerProfileState(reactive::Container& ref, GlobalState& state)
        : ref_(ref), state_(state) {}

    List<Profile> profiles() const override;
    void setProfile(Profile profile) override;
    void deleteProfileById(const std::string& id) override;
    std::optional<std::string> currentProfileId() const override;
    void setCurrentProfileId(std::optional<std::string> id) override;
    AppSettingProps appSetting() const override;
    void setAppSetting(AppSettingProps setting) override;
    ThemeProps themeSetting() const override;
    void setThemeSetting(ThemeProps theme) override;
    ProxiesStyle proxiesStyle() const override;
    void setProxiesStyle(ProxiesStyle style) override;
    bool isAddingProfile() const override;
    void setAddingProfile(bool adding) override;
    async::Future<nlohmann::ordered_json> getProfileConfig(std::string profileId) override;

  private:
    reactive::Container& ref_;
    GlobalState& state_;
};

class ControllerProfileOps final : public ProfileControllerOps {
  public:
    ControllerProfileOps(AppController& controller, async::LifeWatch life)
        : controller_(controller), life_(std::move(life)) {}

    async::Future<void> updateProfile(Profile profile) override;
    async::Future<void> clearEffect(std::string profileId) override;
    async::Future<void> updateStatus(bool start) override;
    void savePreferencesDebounce() override;
    async::Future<std::string> withGeoFileLock(
        std::function<async::Future<std::string>()> task) override;

  private:
    AppController& controller_;
    async::LifeWatch life_;
};

class CoreProfileOps final : public ProfileCoreOps {
  public:
    explicit CoreProfileOps(std::function<CoreApi&()> core) : core_(std::move(core)) {}

    async::Future<std::string> validateConfig(std::string config) override;
    async::Future<std::string> updateGeoData(UpdateGeoDataParams params) override;
    async::Future<void> initGeo() override;

  private:
    // Looked up at each call: the environment's core may be made after the services.
    std::function<CoreApi&()> core_;
};

}  // namespace vostrel
