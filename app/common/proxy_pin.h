#pragma once
// The profile's selected map (group name -> chosen member) kept consistent with the work mode:
// the map for a work-mode change, the repair before a country-mode setup, the pins the core has
// dropped, and whether the smart mode or the full-tunnel switch would change a configuration.
//
// Pure functions; safe from any thread.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel {

using Json = nlohmann::ordered_json;
enum class WorkMode;
struct Group;
template <class T>
class List;
template <class K, class V>
class Map;

using SelectedMap = Map<std::string, std::string>;

// "Умный", or a value starting with "Страна ": written only by the work modes.
bool isWorkModeOwnedSelection(std::string_view value);

// The map after a change to `mode`: work-mode selections, "GLOBAL" and the router's entry gone,
// then router -> node (standard), each router name -> "Умный" (smart, when the group will be
// injected) or router -> country target (country).
SelectedMap resolveWorkModeSelectedMap(const std::optional<std::string>& countryTarget,
                                       const SelectedMap& selectedMap, WorkMode mode,
                                       const std::optional<std::string>& primaryRouter,
                                       std::string_view node, bool smartGroupWillInject,
                                       const std::vector<std::string>& routerNames);

// The cleaned map with router -> country target when both are given.
SelectedMap reconcileCountrySelectedMap(const SelectedMap& selectedMap,
                                        const std::optional<std::string>& primaryRouter,
                                        const std::optional<std::string>& countryTarget);

// Automatic groups (url-test, fallback, smart) with a saved user selection but no pin in the
// core; each name once, in the groups' order.
std::vector<std::string> staleSelectedGroupNames(const List<Group>& groups,
                                                 const SelectedMap& selectedMap);

// The configuration defines "Умный" itself, or has a router with routable leaf proxies.
bool smartGroupWillInject(const Json& tree);

// There is a router and a rule list, and the first catch-all rule does not already target it.
bool fullTunnelAvailable(const Json& tree);

}  // namespace vostrel
