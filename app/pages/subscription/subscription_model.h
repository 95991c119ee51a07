#pragma once
// What the subscription page, the groups view and the proxy selector show, decided without a
// display: the delay badge, the profile shown and its summary line, the exit-route row, the
// country pick, the group cards and the batches of delay tests, the diagnostic lines of a delay
// test and the text of a failed refresh. Pure functions of values; the views in gtk/ bind them to
// the providers.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/enum/enum.h"
#include "app/models/core_reports.h"
#include "app/models/profile.h"
#include "app/models/selectors.h"
#include "platform/drawing/paint.h"

namespace vostrel {
class AppLocalizations;
}  // namespace vostrel

namespace vostrel::pages {

// ---- delay badge ----

inline constexpr drawing::Argb kDelayRed = 0xFFF44336;
inline constexpr drawing::Argb kDelayAmber = 0xFFC57F0A;
inline constexpr drawing::Argb kDelayGreen = 0xFF4CAF50;

struct DelayBadgeLook {
    // None: no badge (never measured, or a test in progress).
    std::optional<std::string> label;
    drawing::Argb color = kDelayGreen;
    bool operator==(const DelayBadgeLook&) const = default;
};

// None or 0: no label; negative: "n/a" in red; 600 and above: amber; else green, "<n> ms" (the
// label's words in the language of `texts`).
DelayBadgeLook delayBadgeLook(const AppLocalizations& texts, std::optional<std::int64_t> delay);

// ---- groups ----

// The names of all groups.
std::set<std::string> aggregateGroupNames(const List<Group>& groups);
// True when `proxyName` is another group than `groupName`.
bool isAggregateMember(const std::set<std::string>& groupNames, const std::string& proxyName,
                       const std::string& groupName);

// The first member named `name`, or none.
std::optional<Proxy> findMember(const Group& group, const std::string& name);

// What one group card shows, given the group's stored selection ("" when none).
struct GroupCardModel {
    std::string selectedName;
    std::string shownName;
    std::optional<Proxy> selected;
    // The selected member's type, " · ", the shown name; or the shown name ("..." when empty).
    std::string subtitle;
    // The group's icon, when it is drawn (not empty, not an "http" address).
    std::optional<std::string> icon;
    // A delay badge follows for (selectedName, the group's test URL).
    bool hasBadge = false;
};
GroupCardModel groupCardModel(const Group& group, const std::string& selection,
                              const GroupTexts& texts);

// One delay test call: the proxies to test at one test URL (none: the default one).
struct DelayBatch {
    std::optional<std::string> testUrl;
    std::vector<Proxy> proxies;
};
// The first ping of the groups view: for each group in order its selected member (skipped when
// the selection is empty or names no member), batched by the group's test URL, each (test URL,
// name) pair once. `selectionOf` gives a group's stored selection ("" when none).
std::vector<DelayBatch> selectedProxyBatches(
    const List<Group>& groups, const std::function<std::string(const std::string&)>& selectionOf);
// Every distinct member by name across all groups, in order of first occurrence.
std::vector<Proxy> distinctMembers(const List<Group>& groups);
// The names of `proxies` without repeats, first occurrence first.
std::vector<std::string> distinctNames(const std::vector<Proxy>& proxies);

// ---- delay test diagnostics ----

// The three "[DELAY_DIAG]" lines; `key` is formatDelayKey of (URL tested, resolved name).
std::string delayDiagSkipLine(const std::string& key, const std::string& name);
std::string delayDiagStartLine(const std::string& key, const std::string& name,
                               const std::optional<std::string>& declaredUrl,
                               const std::string& fallbackUrl);
std::string delayDiagReplyLine(const std::string& key, const std::string& replyKey,
                               std::optional<std::int64_t> value, bool samePair);

// ---- the subscription page ----

// The profile whose id is the current one, else the first, else none.
std::optional<Profile> shownProfile(const ProfilesSelectorState& state);

struct SummaryTexts {
    std::string trafficUnlimited;
    std::string subscriptionUnlimited;
    // `validUntil` with the date filled in.
    std::function<std::string(const std::string& date)> validUntil;
};
// "dd.MM.yyyy" of `epochSeconds` in local time.
std::string expiryDate(std::int64_t epochSeconds);
// The hero card's summary line; none without subscription info.
std::optional<std::string> subscriptionSummary(const std::optional<SubscriptionInfo>& info,
                                               const SummaryTexts& texts);

// The "support-url" provider header when present and not empty.
std::optional<std::string> supportUrl(const Profile& profile);
// True when the support URL is a messenger's short link (its paper-plane icon).
bool supportIsMessenger(const std::string& url);

// The route data of a profile, from its parsed configuration.
struct RouteData {
    bool fullTunnelAvailable = false;
    std::optional<std::string> routerName;
    bool operator==(const RouteData&) const = default;
};
// The route data as the page watches it: loading, failed or answered.
struct RouteDataState {
    std::optional<RouteData> value;
    bool hasError = false;
    bool isLoading = true;
};

enum class ExitTileKind { error, loading, undetected, ready };
struct ExitTileModel {
    ExitTileKind kind = ExitTileKind::loading;
    // For `ready`: the exit proxy's name, else the selected name, else the group's name.
    std::string title;
    std::optional<Group> group;
    std::string selectedName;
    std::optional<Proxy> exitProxy;
};
// The exit-route row. `selectionOf` gives a group's stored selection ("" when none).
ExitTileModel exitTileModel(const RouteDataState& route, const List<Group>& groups,
                            const std::function<std::string(const std::string&)>& selectionOf);

// What a pick in the country sheet applies: a member that is a group puts the profile in the
// standard mode without a static country, any other member in the country mode with its name.
struct CountryPick {
    WorkMode mode = WorkMode::standard;
    std::optional<std::string> staticCountry;
    bool operator==(const CountryPick&) const = default;
};
CountryPick countryPick(const std::string& name, bool isAggregate);

// The "Updated <desc>" subtitle of the update item; none when the description is empty.
std::optional<std::string> updatedSubtitle(const std::string& updatedWord,
                                           const std::string& lastUpdateDesc);

// The text of a failed refresh: the label (or the id), ": ", the mapped error or the generic
// message.
std::string refreshErrorText(const Profile& profile, const std::optional<std::string>& mapped,
                             const std::string& genericErrorMessage);

}  // namespace vostrel::pages
