/*
 * Three adapters give the profile services access to the application without naming the controller
 * or the container in their interfaces. State reads take the provider's present value and state
 * writes go through its notifier, except for the adding flag and profile configurations, which
 * belong to the global state. Calls back into the controller first ask a life watch, since a run
 * may reach them late. Core calls fetch the core through a function each time and pass its future
 * straight on.
 */
#include "app/controller/controller_profile_ports.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "app/controller/app_controller.h"
#include "app/controller/profile_apply_pipeline.h"
#include "app/ports/core_api.h"
#include "app/providers/config.h"
#include "app/state/global_state.h"
#include "platform/async/errors.h"
#include "platform/reactive/reactive.h"

namespace vostrel {

using async::Future;

// The list comes back by value, so editing it changes nothing in the provider; a change has to go
// through setProfile or deleteProfileById.
List<Profile> ControllerProfileState::profiles() const {
    return ref_.read(providers::profilesProvider);
}

void ControllerProfileState::setProfile(Profile profile) {
    ref_.read(providers::profilesProvider.notifier()).setProfile(profile);
}

void ControllerProfileState::deleteProfileById(const std::string& id) {
    ref_.read(providers::profilesProvider.notifier()).deleteProfileById(id);
}

std::optional<std::string> ControllerProfileState::currentProfileId() const {
    return ref_.read(providers::currentProfileIdProvider);
}

void ControllerProfileState::setCurrentProfileId(std::optional<std::string> id) {
    ref_.read(providers::currentProfileIdProvider.notifier()).setState(std::move(id));
}

AppSettingProps ControllerProfileState::appSetting() const {
    return ref_.read(providers::appSettingProvider);
}

void ControllerProfileState::setAppSetting(AppSettingProps setting) {
    ref_.read(providers::appSettingProvider.notifier()).setState(std::move(setting));
}

ThemeProps ControllerProfileState::themeSetting() const {
    return ref_.read(providers::themeSettingProvider);
}

void ControllerProfileState::setThemeSetting(ThemeProps theme) {
    ref_.read(providers::themeSettingProvider.notifier()).setState(std::move(theme));
}

ProxiesStyle ControllerProfileState::proxiesStyle() const {
    return ref_.read(providers::proxiesStyleSettingProvider);
}

void ControllerProfileState::setProxiesStyle(ProxiesStyle style) {
    ref_.read(providers::proxiesStyleSettingProvider.notifier()).setState(std::move(style));
}

bool ControllerProfileState::isAddingProfile() const {
    return state_.isAddingProfile();
}

void ControllerProfileState::setAddingProfile(bool adding) {
    state_.setAddingProfile(adding);
}

Future<nlohmann::ordered_json> ControllerProfileState::getProfileConfig(std::string profileId) {
    return state_.getProfileConfig(std::move(profileId));
}

namespace {

// T must be named at each call, as no argument lets it be deduced. The future has already failed
// with the Abandoned kind, so the caller meets the end of the controller where it awaits and not
// as an exception from the call.
template <class T>
Future<T> controllerGone() {
    return Future<T>::failed(
        async::AsyncError(async::AsyncErrorKind::Abandoned, "the application controller is gone"));
}

}  // namespace

Future<void> ControllerProfileOps::updateProfile(Profile profile) {
    // The conditional evaluates one branch only, so a controller that is gone is never reached
    // through the reference. The check covers the moment of the call; it does not extend the
    // controller's life while the returned future is pending. The same holds for the methods
    // below.
    return life_.alive() ? controller_.updateProfile(std::move(profile)) : controllerGone<void>();
}

Future<void> ControllerProfileOps::clearEffect(std::string profileId) {
    return life_.alive() ? controller_.clearEffect(std::move(profileId)) : controllerGone<void>();
}

Future<void> ControllerProfileOps::updateStatus(bool start) {
    return life_.alive() ? controller_.updateStatus(start) : controllerGone<void>();
}

void ControllerProfileOps::savePreferencesDebounce() {
    // There is no future to carry a failure here, so a late request is dropped silently.
    if (life_.alive()) {
        controller_.savePreferencesDebounce();
    }
}

Future<std::string> ControllerProfileOps::withGeoFileLock(
    std::function<Future<std::string>()> task) {
    // The pipeline belongs to the controller's services, so the watch must be checked before it is
    // looked up. When the controller is gone the task is not started at all.
    return life_.alive() ? controller_.applyPipeline().withGeoFileLock(std::move(task))
                         : controllerGone<std::string>();
}

Future<std::string> CoreProfileOps::validateConfig(std::string config) {
    return core_().validateConfig(std::move(config));
}

Future<std::string> CoreProfileOps::updateGeoData(UpdateGeoDataParams params) {
    return core_().updateGeoData(params);
}

Future<void> CoreProfileOps::initGeo() {
    return core_().initGeo();
}

}  // namespace vostrel
