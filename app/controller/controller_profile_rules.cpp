/*
 * Decides which links are accepted and whether a profile's work mode survives a refreshed
 * configuration, and carries out a profile change that can be undone. Both link checks share one
 * parser, so a header link is judged exactly like a typed one. The mode check works on copies and
 * returns the profile to store, leaving the storing to its caller. The roll-back keeps the old
 * profile in its coroutine frame until the apply has ended.
 */
#include "app/controller/controller_profile_rules.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <utility>
#include <vector>

#include "app/common/country.h"
#include "app/common/proxy_pin.h"
#include "app/common/work_mode_patch.h"
#include "platform/async/errors.h"
#include "platform/common/enum_table.h"

namespace vostrel {

namespace {

// Returns a view into the caller's characters, so it must not outlive them. A tab, "ab" and a
// newline give "ab"; text of blanks alone gives an empty view, which the emptiness tests keep from
// being read past its end.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A missing key, a null and any other type count as no list. An empty list passes, since only the
// type is checked.
bool isList(const nlohmann::ordered_json& config, const char* key) {
    auto found = config.find(key);
    return found != config.end() && found->is_array();
}

Profile standardProfile(Profile profile) {
    profile.workMode = WorkMode::standard;
    return profile;
}

}  // namespace

std::optional<UriReference> acceptedSubscriptionLink(std::string_view text) {
    std::optional<UriReference> uri = UriReference::parse(trimmed(text));
    // The parse result is tested first, as the scheme and host may be read only when there is one.
    if (!uri || (uri->scheme != "http" && uri->scheme != "https") || uri->host.empty()) {
        return std::nullopt;
    }
    return uri;
}

bool isOpenableHeaderLink(std::string_view text) {
    return acceptedSubscriptionLink(text).has_value();
}

WorkModeCheck revalidateWorkMode(const Profile& profile, const nlohmann::ordered_json& config) {
    if (profile.workMode != WorkMode::country && profile.workMode != WorkMode::smart) {
        return {profile, false, std::nullopt};
    }
    // An empty configuration is no evidence against the mode, so it is kept and the reason goes to
    // the log line. Going on would let a failed load pass for a lost country or group.
    if (!config.is_object() || config.empty()) {
        return {profile, false,
                "work-mode revalidation: empty config, preserving " +
                    std::string(enumName(profile.workMode))};
    }
    const bool rules = resolveRules(config) != nullptr;
    if (profile.workMode == WorkMode::country) {
        if (!isList(config, "proxies") || !isList(config, "proxy-groups") || !rules) {
            return {profile, false,
                    "work-mode revalidation: config sections missing, preserving country"};
        }
        // A country profile with no country stored skips the lookup and falls through to the
        // reset. One matching node among the leaves is enough to keep the mode.
        if (profile.staticCountry &&
            !resolveCountryKeyNodes(interceptLeafNodes(config), *profile.staticCountry).empty()) {
            return {profile, false, std::nullopt};
        }
        Profile reset = standardProfile(profile);
        reset.staticCountry.reset();
        std::vector<std::pair<std::string, std::string>> kept;
        // Selections are copied except the "GLOBAL" one: GLOBAL to A and Auto to B leaves only
        // Auto to B.
        for (const auto& entry : profile.selectedMap) {
            if (entry.first != "GLOBAL") {
                kept.push_back(entry);
            }
        }
        reset.selectedMap = Map<std::string, std::string>(std::move(kept));
        return {std::move(reset), true, std::nullopt};
    }
    // Smart mode does not ask for a "proxies" list, which country mode does. Its reset further
    // down changes the work mode alone and keeps the selections.
    if (!isList(config, "proxy-groups") || !rules) {
        return {profile, false,
                "work-mode revalidation: proxy-groups/rules missing, preserving smart"};
    }
    if (smartGroupWillInject(config)) {
        return {profile, false, std::nullopt};
    }
    return {standardProfile(profile), true, std::nullopt};
}

async::Future<void> changeProfileWithRollBack(Profile before, Profile changed,
                                              std::function<void(const Profile&)> store,
                                              std::function<void()> afterStore,
                                              std::function<async::Future<void>()> apply,
                                              std::function<void(std::string_view)> log,
                                              std::string what) {
    std::exception_ptr failure;
    try {
        store(changed);
        afterStore();
        // Whether apply throws at once or its future fails later, the error ends in the same
        // handler. The new profile is stored beforehand, so apply can already see it.
        async::Future<void> applying = apply();
        co_await applying;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The two texts are joined with nothing between them, so `what` must bring its own
        // separator. The error is not thrown again: the caller sees a completed future, and the
        // log is where the failure shows.
        log(what + async::errorMessage(failure));
        store(before);
        afterStore();
    }
}

}  // namespace vostrel
