#pragma once
// One imported subscription (`Profile`) with its usage figures (`SubscriptionInfo`) and the user's
// rule override (`OverrideData`, `OverrideRule`), plus the small operations the rest of the client
// shares: a new profile for an import, finding a profile by id, its display name and the rules in
// force.
//
// Immutable values (record.h): copy and assign to change, share freely between threads. A profile's
// downloaded core configuration lives in its own file named after its id; its subscription secrets
// live in secure storage, not here once they were stored.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/models/clash_config.h"
#include "app/models/record.h"

namespace vostrel {

// Usage figures of a subscription, in bytes; `expire` in seconds since the Unix epoch, 0 for none.
struct SubscriptionInfo {
    std::int64_t upload = 0;
    std::int64_t download = 0;
    std::int64_t total = 0;
    std::int64_t expire = 0;

    VOSTREL_RECORD(SubscriptionInfo)
    static constexpr auto fields() {
        return std::tuple{
            field("upload", &SubscriptionInfo::upload),
            field("download", &SubscriptionInfo::download),
            field("total", &SubscriptionInfo::total),
            field("expire", &SubscriptionInfo::expire),
        };
    }
};

// Quota arithmetic. The figures come from the subscription provider and may sit at the ends of the
// 64-bit range, so they are combined only through saturatingAdd: a sum or difference past the
// range stops at its end instead of wrapping.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);
// Upload plus download.
std::int64_t quotaUsedBytes(const SubscriptionInfo& info);
// Total less the used bytes (as quotaUsedBytes gives them).
std::int64_t quotaRemainingBytes(const SubscriptionInfo& info);

// The body of a rule override: with `override` the rules in force replace the profile's own rules,
// with `added` they go in front of them.
struct OverrideRule {
    OverrideRuleType type = OverrideRuleType::added;
    List<Rule> overrideRules{};
    List<Rule> addedRules{};

    VOSTREL_RECORD(OverrideRule)
    static constexpr auto fields() {
        return std::tuple{
            field("type", &OverrideRule::type),  // strict: an unknown type fails the read
            field("overrideRules", &OverrideRule::overrideRules),
            field("addedRules", &OverrideRule::addedRules),
        };
    }
};

struct OverrideData {
    bool enable = false;
    OverrideRule rule{};

    VOSTREL_RECORD(OverrideData)
    static constexpr auto fields() {
        return std::tuple{
            field("enable", &OverrideData::enable),
            field("rule", &OverrideData::rule),
        };
    }
};

struct Profile {
    std::string id{};
    std::optional<std::string> label{};
    // Carried and stored unchanged; the client never sets it.
    std::optional<std::string> currentGroupName{};
    // Empty in the stored configuration once the URL is in secure storage.
    std::string url{};
    // When the configuration file was last written (local time).
    std::optional<DateTime> lastUpdateDate{};
    Duration autoUpdateDuration{};
    std::optional<SubscriptionInfo> subscriptionInfo{};
    bool autoUpdate = true;
    // Group name to the name of the proxy chosen in it.
    Map<std::string, std::string> selectedMap{};
    // Carried and stored unchanged.
    Set<std::string> unfoldSet{};
    OverrideData overrideData{};
    // True while a download of this profile runs; never stored.
    bool isUpdating = false;
    // Response headers of the last subscription download (metadata such as title and usage).
    Map<std::string, std::string> providerHeaders{};
    std::optional<std::string> fallbackUrl{};
    List<std::string> mirrorUrls{};
    std::optional<std::string> subId{};
    WorkMode workMode = WorkMode::standard;
    // The country of the `country` work mode.
    std::optional<std::string> staticCountry{};
    bool fullTunnel = false;

    // The update interval a new profile starts with.
    static constexpr Duration kDefaultAutoUpdateDuration = std::chrono::hours(24);

    // A new profile for an import: id from the current time in milliseconds, daily automatic
    // updates, everything else empty or at its default.
    static Profile normal(std::optional<std::string> label, std::string url);

    VOSTREL_RECORD(Profile)
    static constexpr auto fields() {
        return std::tuple{
            field("id", &Profile::id).required(),
            field("label", &Profile::label),
            field("currentGroupName", &Profile::currentGroupName),
            field("url", &Profile::url),
            field("lastUpdateDate", &Profile::lastUpdateDate),
            field("autoUpdateDuration", &Profile::autoUpdateDuration).required(),
            field("subscriptionInfo", &Profile::subscriptionInfo),
            field("autoUpdate", &Profile::autoUpdate),
            field("selectedMap", &Profile::selectedMap),
            field("unfoldSet", &Profile::unfoldSet),
            field("overrideData", &Profile::overrideData),
            field("isUpdating", &Profile::isUpdating).transient(),
            field("providerHeaders", &Profile::providerHeaders),
            field("fallbackUrl", &Profile::fallbackUrl),
            field("mirrorUrls", &Profile::mirrorUrls),
            field("subId", &Profile::subId),
            field("workMode", &Profile::workMode).fallback(),
            field("staticCountry", &Profile::staticCountry),
            field("fullTunnel", &Profile::fullTunnel),
        };
    }
};

namespace ProfilesExt {

// The first profile whose id is `id`; none when no profile has it or `id` is none.
std::optional<Profile> getProfile(const List<Profile>& profiles,
                                  const std::optional<std::string>& id);

}  // namespace ProfilesExt

namespace ProfileExtension {

// Decodes a header text that may be base64 (with or without a "base64:" prefix) and gives the
// text unchanged when it is not; the foundation's decodeMaybeBase64 in the client.
using MaybeBase64Decoder = std::function<std::string(const std::string&)>;

// The display name of a profile: the "profile-title" header, else the "pumvale-servicename"
// header (each decoded by `decodeMaybeBase64` and trimmed), else the trimmed label, else the id.
// Never fails.
std::string serviceName(const Profile& profile, const MaybeBase64Decoder& decodeMaybeBase64);

}  // namespace ProfileExtension

namespace OverrideRuleExt {

// The rule list in force: `overrideRules` for an `override`, `addedRules` otherwise.
const List<Rule>& rules(const OverrideRule& rule);

}  // namespace OverrideRuleExt

namespace OverrideDataExt {

// The rule texts in force, in order; a new empty list while the override is disabled.
std::vector<std::string> runningRule(const OverrideData& data);

}  // namespace OverrideDataExt

}  // namespace vostrel
