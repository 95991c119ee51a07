/*
 * Rebuilds the saved group selections for a work mode and answers yes-or-no questions about the
 * configuration tree. Both map builders begin with the same cleaning pass, which removes what an
 * earlier mode wrote, and then lay the new entries on top, so old choices do not pile up over
 * repeated switches. The entries stay a vector of pairs until the map is built at the end, and no
 * state is kept between calls.
 */
#include "app/common/proxy_pin.h"

#include <algorithm>

#include "app/common/work_mode_patch.h"
#include "app/models/core_reports.h"
#include "app/models/json.h"

namespace vostrel {

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kGlobalGroupName = "GLOBAL";

// Step one of every work-mode map: no work-mode selection, no "GLOBAL", no router entry.
Entries cleanedEntries(const SelectedMap& selectedMap,
                       const std::optional<std::string>& primaryRouter) {
    Entries entries;
    // The extra slot is for the one router entry that standard and country mode may add; smart
    // mode can add more, and then the vector grows.
    entries.reserve(selectedMap.size() + 1);
    for (const auto& [group, value] : selectedMap) {
        // The value test catches selections the modes left under any group name. The router needs
        // its own test because standard mode stores a plain node there, which the value alone does
        // not give away.
        if (isWorkModeOwnedSelection(value) || group == kGlobalGroupName ||
            (primaryRouter && group == *primaryRouter)) {
            continue;
        }
        entries.emplace_back(group, value);
    }
    return entries;
}

void setEntry(Entries& entries, const std::string& key, const std::string& value) {
    // Replacing in place keeps each key single, so a name that occurs twice in routerNames still
    // yields one entry.
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const auto& entry) { return entry.first == key; });
    if (found != entries.end()) {
        found->second = value;
    } else {
        entries.emplace_back(key, value);
    }
}

}  // namespace

bool isWorkModeOwnedSelection(std::string_view value) {
    // An empty country name leaves only the fixed start of the country group names, so the prefix
    // test does not depend on the country.
    return value == kSmartGroupName || value.starts_with(workModeCountryGroupName(""));
}

SelectedMap resolveWorkModeSelectedMap(const std::optional<std::string>& countryTarget,
                                       const SelectedMap& selectedMap, WorkMode mode,
                                       const std::optional<std::string>& primaryRouter,
                                       std::string_view node, bool smartGroupWillInject,
                                       const std::vector<std::string>& routerNames) {
    Entries entries = cleanedEntries(selectedMap, primaryRouter);
    switch (mode) {
        case WorkMode::standard:
            // With router Main, node N and the saved map Main -> A, GLOBAL -> B, Media -> C,
            // cleaning leaves Media -> C and this adds Main -> N. With an empty node the router
            // ends without an entry.
            if (primaryRouter && !node.empty()) {
                setEntry(entries, *primaryRouter, std::string(node));
            }
            break;
        case WorkMode::smart:
            // If the group will not be injected, the cleaned map is returned as it is, so no
            // router is pointed at a group that is not there.
            if (smartGroupWillInject) {
                for (const auto& name : routerNames) {
                    setEntry(entries, name, std::string(kSmartGroupName));
                }
            }
            break;
        case WorkMode::country:
            if (primaryRouter && countryTarget) {
                setEntry(entries, *primaryRouter, *countryTarget);
            }
            break;
    }
    return SelectedMap(std::move(entries));
}

SelectedMap reconcileCountrySelectedMap(const SelectedMap& selectedMap,
                                        const std::optional<std::string>& primaryRouter,
                                        const std::optional<std::string>& countryTarget) {
    Entries entries = cleanedEntries(selectedMap, primaryRouter);
    // Gives the same map as country mode above. Without a router or a target, an old country
    // selection is still dropped.
    if (primaryRouter && countryTarget) {
        setEntry(entries, *primaryRouter, *countryTarget);
    }
    return SelectedMap(std::move(entries));
}

std::vector<std::string> staleSelectedGroupNames(const List<Group>& groups,
                                                 const SelectedMap& selectedMap) {
    std::vector<std::string> stale;
    for (const Group& group : groups) {
        if (group.type != GroupType::URLTest && group.type != GroupType::Fallback &&
            group.type != GroupType::Smart) {
            continue;
        }
        const std::string* value = selectedMap.find(group.name);
        // A non-empty fixed means the core still holds a pin, and a value written by the work
        // modes is not the user's own choice, so neither counts as stale.
        if (value == nullptr || value->empty() || isWorkModeOwnedSelection(*value) ||
            !group.fixed.empty()) {
            continue;
        }
        if (std::find(stale.begin(), stale.end(), group.name) == stale.end()) {
            stale.push_back(group.name);
        }
    }
    return stale;
}

bool smartGroupWillInject(const Json& tree) {
    if (tree.is_object()) {
        auto groups = tree.find("proxy-groups");
        if (groups != tree.end() && groups->is_array()) {
            // A definition found here settles the answer before the router is looked at. Records
            // that are not objects, or have no string name, are passed over.
            bool defined = std::any_of(groups->begin(), groups->end(), [](const Json& record) {
                if (!record.is_object()) {
                    return false;
                }
                auto name = record.find("name");
                return name != record.end() && name->is_string() &&
                       name->get_ref<const std::string&>() == kSmartGroupName;
            });
            if (defined) {
                return true;
            }
        }
    }
    auto router = detectPrimaryRouter(tree);
    return router && !smartLeafNodes(tree, *router).empty();
}

bool fullTunnelAvailable(const Json& tree) {
    auto router = detectPrimaryRouter(tree);
    const Json* rules = resolveRules(tree);
    if (!router || rules == nullptr) {
        return false;
    }
    auto at = firstCatchAllRule(*rules);
    // A missing catch-all, or one with another target, leaves the switch something to change.
    return !at || ruleTarget(ruleLineText((*rules)[*at])) != router;
}

}  // namespace vostrel
