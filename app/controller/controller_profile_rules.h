#pragma once
// The controller's decisions about profiles that need no state: which typed link an import
// accepts, whether a refreshed configuration still carries a profile's smart or country mode, and
// the store-then-apply of a profile change that puts the profile back when it fails.
//
// Pure functions except changeProfileWithRollBack, which only calls what it is given.
// Threading: main thread only (the roll-back's futures); the rest from any thread.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/subscription_resilience.h"
#include "app/models/profile.h"
#include "platform/async/future.h"

namespace vostrel {

// The trimmed text parsed, when it is an http or https link with a host; none otherwise.
std::optional<UriReference> acceptedSubscriptionLink(std::string_view text);

// A link a subscription's response headers name may be opened when it is http or https with a
// host.
bool isOpenableHeaderLink(std::string_view text);

struct WorkModeCheck {
    Profile profile;
    // The mode could not stay: the profile went back to standard and the user is told.
    bool reset = false;
    // A line for the log when the check kept the mode without looking further.
    std::optional<std::string> logLine;
};

// The profile as its work mode survives `config` (the refreshed configuration as the core parsed
// it, rules under "rules" or "rule"): smart needs the smart group to be injectable, country needs
// its country among the intercept groups' leaves; otherwise the profile falls back to standard
// (country also loses its country and the "GLOBAL" selection). An empty configuration or missing
// sections keep the mode. A standard profile comes back unchanged.
WorkModeCheck revalidateWorkMode(const Profile& profile, const nlohmann::ordered_json& config);

// Stores `changed`, runs `afterStore` and awaits `apply`. When any of them fails: logs `what` and
// the error, stores `before` again and runs `afterStore` once more. Never fails itself unless the
// restoring store does.
async::Future<void> changeProfileWithRollBack(Profile before, Profile changed,
                                              std::function<void(const Profile&)> store,
                                              std::function<void()> afterStore,
                                              std::function<async::Future<void>()> apply,
                                              std::function<void(std::string_view)> log,
                                              std::string what);

}  // namespace vostrel
