// AppController: the profile's work mode (re-validated against its groups, applied from the
// work-mode sheet) and the full-tunnel switch, each stored and applied, or rolled back when the
// apply fails.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "app/common/error_mapper.h"
#include "app/common/preferences.h"
#include "app/common/proxy_pin.h"
#include "app/common/request.h"
#include "app/common/string_ext.h"
#include "app/common/subscription_resilience.h"
#include "app/common/work_mode_patch.h"
#include "app/controller/app_controller.h"
#include "app/controller/controller_profile_ports.h"
#include "app/controller/controller_profile_rules.h"
#include "app/controller/profile_apply_pipeline.h"
#include "app/controller/profile_support.h"
#include "app/environment.h"
#include "app/l10n/l10n.h"
#include "app/ports/dialog_host.h"
#include "app/providers/app.h"
#include "app/providers/config.h"
#include "app/providers/state.h"
#include "app/services/connect_service.h"
#include "app/services/hwid_recovery.h"
#include "app/services/profile_service.h"
#include "app/services/subscription_notification_service.h"
#include "app/state/global_state.h"
#include "app/utils/device_info.h"
#include "platform/async/combinators.h"
#include "platform/async/errors.h"
#include "platform/async/timer.h"
#include "platform/async/worker.h"
#include "platform/reactive/reactive.h"
#include "platform/services/store/key_value_store.h"

namespace vostrel {

namespace {

using async::Future;
using Json = nlohmann::ordered_json;
using profile_support::profileTexts;
using profile_support::showProfileNotice;

}  // namespace

// Named (not anonymous): the coroutine frames below hold these.
namespace work_mode_worker {

// What a change of work mode reads of the profile's configuration.
struct WorkModeReading {
    // Empty when no primary router is detected in the configuration; applyWorkMode then passes on
    // an empty router list.
    std::optional<std::string> router;
    bool smartPossible = false;
    // Worked out for the country being chosen, which need not be the one the profile still holds.
    std::optional<std::string> countryTarget;
};

// Ten thousand proxies take longer than a frame to walk: this runs on a worker, which owns the
// configuration and lets it go there.
WorkModeReading readWorkMode(Json config, std::optional<std::string> country) {
    // The result holds only these small values, so the large configuration never travels back to
    // the calling thread.
    WorkModeReading reading;
    reading.router = detectPrimaryRouter(config);
    reading.smartPossible = smartGroupWillInject(config);
    reading.countryTarget = countryTargetName(config, country);
    return reading;
}

// The work mode checked against a refreshed configuration, on a worker for the same reason.
WorkModeCheck checkWorkMode(Profile profile, Json config) {
    return revalidateWorkMode(profile, config);
}

}  // namespace work_mode_worker

// Only the country and smart modes are checked against the configuration. In any other mode the
// profile comes back at once, without reading the configuration.
Future<Profile> AppController::_revalidateWorkMode(Profile profile) {
    if (profile.workMode != WorkMode::country && profile.workMode != WorkMode::smart) {
        return Future<Profile>::ready(std::move(profile));
    }
    return revalidateWorkModeAgainstConfig(std::move(profile));
}

// Returns the checked profile and stores nothing; the caller writes it. A configuration that
// cannot be read or checked is no reason to lose the mode, so the profile then comes back as it
// was given.
Future<Profile> AppController::revalidateWorkModeAgainstConfig(Profile profile) {
    std::optional<WorkModeCheck> check;
    std::exception_ptr failure;
    try {
        Future<Json> reading = state().getProfileConfig(profile.id);
        Json config = co_await std::move(reading);
        // The profile is copied because it is still needed if the check fails; the configuration
        // is moved, as nothing here uses it again.
        Future<WorkModeCheck> checking =
            async::runInBackground(work_mode_worker::checkWorkMode, profile, std::move(config));
        check = co_await std::move(checking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        profileLog("work-mode revalidation skipped: " + async::errorMessage(failure));
        co_return profile;
    }
    // The check surely holds a value here, since every path that leaves it empty has set the
    // failure and returned above.
    if (check->logLine) {
        profileLog(*check->logLine);
    }
    if (check->reset) {
        showProfileNotice(environment(), profileTexts().workModeResetNotice());
    }
    co_return check->profile;
}

// Reads what the new mode needs from the configuration, builds the changed profile with a new
// selection map, then stores and applies it. Without a current profile it does nothing.
Future<void> AppController::applyWorkMode(WorkMode mode, std::string node,
                                          std::optional<std::optional<std::string>> country) {
    std::optional<Profile> profile = ref().read(providers::currentProfileProvider);
    if (!profile) {
        co_return;
    }
    // The outer optional says whether a country was passed at all, the inner one what it is.
    // Nothing passed keeps the profile's country, an empty inner value clears it, and "DE" sets it
    // to "DE".
    const std::optional<std::string> nextCountry = country ? *country : profile->staticCountry;
    std::optional<std::string> router;
    std::vector<std::string> routers;
    bool smartPossible = false;
    std::optional<std::string> countryTarget;
    // A failed read does not stop the change. The values above keep their defaults, so the
    // selection map is then resolved with no router, no country target and smart mode not
    // possible.
    std::exception_ptr failure;
    try {
        Future<Json> reading = state().getProfileConfig(profile->id);
        Json config = co_await std::move(reading);
        Future<work_mode_worker::WorkModeReading> walking =
            async::runInBackground(work_mode_worker::readWorkMode, std::move(config), nextCountry);
        work_mode_worker::WorkModeReading read = co_await std::move(walking);
        router = std::move(read.router);
        // The list holds either the detected router or nothing.
        if (router) {
            routers.push_back(*router);
        }
        smartPossible = read.smartPossible;
        countryTarget = std::move(read.countryTarget);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        profileLog("applyWorkMode: failed to read profile config: " + async::errorMessage(failure));
    }
    // The untouched original is kept beside the changed copy, because the rollback needs it to
    // restore the mode, country and selections together.
    Profile changed = *profile;
    changed.workMode = mode;
    changed.staticCountry = nextCountry;
    changed.selectedMap = resolveWorkModeSelectedMap(countryTarget, profile->selectedMap, mode,
                                                     router, node, smartPossible, routers);
    Future<void> applying = storeAndApplyOrRollBack(
        *profile, std::move(changed), "applyWorkMode failed, rolling back work mode: ");
    co_await applying;
}

Future<void> AppController::setFullTunnel(bool value) {
    std::optional<Profile> profile = ref().read(providers::currentProfileProvider);
    // Setting the value it already has returns early, which avoids a needless apply.
    if (!profile || profile->fullTunnel == value) {
        co_return;
    }
    Profile changed = *profile;
    changed.fullTunnel = value;
    Future<void> applying = storeAndApplyOrRollBack(*profile, std::move(changed),
                                                    "setFullTunnel failed, rolling back: ");
    co_await applying;
}

// Supplies the shared rollback routine with its steps: storing a profile, forgetting the
// pipeline's setup hash, applying, and logging. The store step takes the profile as its argument,
// so the same step can write the changed profile or the earlier one.
Future<void> AppController::storeAndApplyOrRollBack(Profile before, Profile changed,
                                                    std::string what) {
    return changeProfileWithRollBack(
        std::move(before), std::move(changed),
        [this](const Profile& profile) {
            ref().read(providers::profilesProvider.notifier()).setProfile(profile);
        },
        [this] { applyPipeline().forgetSetupHash(); }, [this] { return applyProfile(false); },
        environment().logSink(), std::move(what));
}

}  // namespace vostrel
