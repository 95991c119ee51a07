#pragma once
// The core's configuration tree as the work modes read and rewrite it.
//
// Analysis: what a rule line targets, which proxies are real servers, which proxy groups carry
// the rule traffic (the intercept groups), which of them is the primary router and which leaf
// proxies lie under a group. Passes, run in this order on every assembly of the runtime
// configuration: pruneDanglingGroupMembers, demoteSmartGroups, applyFullTunnel (only with the
// profile's full-tunnel switch on) and applyWorkModePatch.
//
// The tree is a JSON map ("proxies", "proxy-groups", and the rule list under "rules", else
// "rule"). A section of the wrong shape reads as absent; nothing here fails on a malformed tree
// except the one type error named at pruneDanglingGroupMembers.
//
// Passes take the tree by value and give it back: a caller that keeps its tree passes a copy, a
// caller that is done with it moves it in, and a pass that changes nothing returns its input as
// it came. Only the changed group records and lists are rewritten.
//
// Pure functions; safe from any thread.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vostrel {

using Json = nlohmann::ordered_json;
enum class WorkMode;

// The group the smart mode injects, and the first word of the country mode's group.
inline constexpr std::string_view kSmartGroupName = "Умный";
inline constexpr std::string_view kCountryGroupPrefix = "Страна";

// ---- Analysis ----

// The pieces between commas outside parentheses; a trailing empty piece is dropped.
std::vector<std::string> splitTopLevel(std::string_view text);

// The trimmed target of a rule line: the second field of "MATCH,x", else the third field (or the
// second when there are exactly two); none when the line names none.
std::optional<std::string> ruleTarget(std::string_view line);

// The rule list: "rules" when present, else "rule"; none when that is not a list.
const Json* resolveRules(const Json& tree);

// A rule list element read as a line: its text form, the empty text for null.
std::string ruleLineText(const Json& line);

// The position of the first line whose first comma-separated field, trimmed, is "MATCH".
std::optional<std::size_t> firstCatchAllRule(const Json& rules);

// False for a placeholder record: no server, a loopback or unspecified server, a port of 1 or
// less, or the all-zero user id.
bool isRoutableProxy(const Json& record);

// The groups that carry rule traffic, in "proxy-groups" order: named by a rule, of type select,
// url-test or fallback, with a member other than a built-in target, and not an excluded name.
std::vector<std::string> smartInterceptGroups(const Json& tree);

// The intercept group the catch-all rule names, else the first intercept group; none without.
std::optional<std::string> detectPrimaryRouter(const Json& tree);

// The routable proxies under a group and, one level down, under its member groups; first-seen
// order, no repeats.
std::vector<std::string> smartLeafNodes(const Json& tree, std::string_view group);

// smartLeafNodes of every intercept group, joined without repeats.
std::vector<std::string> interceptLeafNodes(const Json& tree);

// ---- Passes ----

// Thrown by pruneDanglingGroupMembers for a "proxies" section that is not a list.
class ConfigTreeError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// Removes group members that name no proxy, group or built-in target, unless nothing but built-in
// targets would remain and the group has no other source of members. Gives one text
// "group → member" per removed member.
std::pair<Json, std::vector<std::string>> pruneDanglingGroupMembers(Json tree);

// Groups of type "smart" (any case, blanks around) become "url-test" with "tolerance" 100 when
// they have none. Gives the names of the changed groups.
std::pair<Json, std::vector<std::string>> demoteSmartGroups(Json tree);

// Makes the catch-all rule send everything to the primary router: replaces the first "MATCH"
// line, or appends one. Unchanged without a router or rule list, or when it already does.
Json applyFullTunnel(Json tree);

// "Страна " + key.
std::string workModeCountryGroupName(std::string_view countryKey);

// The name the country mode binds into the router: the country's only proxy, the country group
// for several, none for none (or no country).
std::optional<std::string> countryTargetName(const Json& tree,
                                             const std::optional<std::string>& country);

// Binds the work mode: nothing for standard; the "Умный" group of the router's leaf proxies added
// to the router for smart; the country's proxy or group bound into the router for country. A mode
// that cannot apply leaves the tree as it is.
Json applyWorkModePatch(Json tree, const std::optional<std::string>& staticCountry, WorkMode mode);

}  // namespace vostrel
