/*
 * Rewrites a proxy configuration tree so that traffic follows the chosen work mode. The analysis
 * runs in steps: the rules name target groups, interceptGroupsOf keeps those that can route,
 * primaryRouterOf picks one of them, and appendLeafNodes gathers the usable proxies behind it.
 * applyWorkModePatch then lets bindIntoRouter tie a node or a new group to that router, while
 * applyFullTunnel points the catch-all rule at it. pruneDanglingGroupMembers and demoteSmartGroups
 * are separate clean-up passes over the groups. Trees are taken by value and returned, unchanged
 * when a step finds nothing to work with.
 */
#include "app/common/work_mode_patch.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "app/common/country.h"
#include "app/common/string_ext.h"
#include "app/enum/enum.h"
#include "app/models/any_value.h"
#include "app/models/json.h"
#include "platform/common/json_integer.h"

namespace vostrel {

namespace {

// Targets that are not groups or proxies of the tree. They are skipped when rule targets, real
// members and leaf nodes are collected.
constexpr std::array<std::string_view, 4> kBuiltinTargets = {"DIRECT", "REJECT", "REJECT-DROP",
                                                             "PASS"};
// Names that must not be picked as router even when a rule points at them. The second is the group
// that smart mode itself adds, so a patched tree is not routed through its own addition.
constexpr std::array<std::string_view, 2> kExcludedGroupNames = {"📶 First Available",
                                                                 kSmartGroupName};
constexpr std::array<std::string_view, 3> kInterceptGroupTypes = {"select", "url-test", "fallback"};
// A proxy record with one of these servers, or with the uuid below, is not counted as a usable
// node by isRoutableProxy.
constexpr std::array<std::string_view, 4> kPlaceholderServers = {"0.0.0.0", "::", "127.0.0.1",
                                                                 "::1"};
constexpr std::string_view kPlaceholderUuid = "00000000-0000-0000-0000-000000000000";
// Members that always exist in the core, so pruning never calls them dangling.
constexpr std::array<std::string_view, 6> kAlwaysExistingMembers = {
    "DIRECT", "REJECT", "REJECT-DROP", "COMPATIBLE", "PASS", "PASS-RULE"};
// Keys through which a group gains members besides "proxies".
constexpr std::array<std::string_view, 6> kMembershipSourceKeys = {
    "include-all", "include-all-proxies", "include-all-providers",
    "filter",      "exclude-filter",      "use"};
// Connectivity check of the groups the patch creates: a public endpoint answering 204.
constexpr std::string_view kGroupCheckUrl = "https://www.gstatic.com/generate_204";

template <std::size_t N>
bool isOneOf(std::string_view text, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), text) != set.end();
}

// Deeper values than this are not spelled out in a text form; they never equal a name anyway.
constexpr int kTextFormDepth = 32;

// `depth` is the number of nested lists or objects still allowed: [1] is deeper than 0 but not
// than 1, and [[1]] is deeper than 1. The recursion stops as soon as the allowance is used up, so
// its own depth is bounded as well.
bool deeperThan(const Json& value, int depth) {
    if (!value.is_structured()) {
        return false;
    }
    if (depth == 0) {
        return true;
    }
    return std::any_of(value.begin(), value.end(),
                       [&](const Json& child) { return deeperThan(child, depth - 1); });
}

// A value read as text: its text form; none for null.
std::optional<std::string> textOf(const Json& value) {
    if (value.is_null()) {
        return std::nullopt;
    }
    if (value.is_string()) {
        return value.get_ref<const std::string&>();
    }
    if (deeperThan(value, kTextFormDepth)) {
        return std::string(value.is_array() ? "[…]" : "{…}");
    }
    return jsonText(value);
}

// An absent key, a null value and a `map` that is not an object all give nullptr, so callers
// handle one case. The pointer leads into `map` and must not be used after the map has been
// changed.
const Json* member(const Json& map, std::string_view key) {
    if (!map.is_object()) {
        return nullptr;
    }
    auto found = map.find(key);
    return found == map.end() || found->is_null() ? nullptr : &*found;
}

std::optional<std::string> memberText(const Json& map, std::string_view key) {
    const Json* value = member(map, key);
    return value != nullptr ? textOf(*value) : std::nullopt;
}

const Json* listMember(const Json& map, std::string_view key) {
    const Json* value = member(map, key);
    return value != nullptr && value->is_array() ? value : nullptr;
}

// "rules" when present, else "rule".
std::string_view ruleKey(const Json& tree) {
    // A null "rules" counts as absent. A "rules" of another kind than a list is still chosen, and
    // resolveRules then yields nullptr without looking at "rule".
    return member(tree, "rules") != nullptr ? "rules" : "rule";
}

bool isCatchAllLine(std::string_view line) {
    // Just the first field is compared, with its case: "MATCH,Proxy" is a catch-all,
    // "DOMAIN,MATCH" is not. Without a comma the whole line is the field.
    return trimAscii(line.substr(0, line.find(','))) == "MATCH";
}

// The groups of a tree by name; a later record with a name replaces an earlier one's type and
// members, and the name is listed once per record.
struct GroupTable {
    struct Entry {
        std::optional<std::string> type;
        std::vector<std::string> members;
    };
    // Names and members are copied out of the tree, so a table stays usable after its tree has
    // been moved or changed. Each name in `order` has an entry in `byName`.
    std::vector<std::string> order;
    std::unordered_map<std::string, Entry> byName;

    explicit GroupTable(const Json& tree) {
        const Json* groups = listMember(tree, "proxy-groups");
        if (groups == nullptr) {
            return;
        }
        for (const Json& record : *groups) {
            auto name = memberText(record, "name");
            if (!name) {
                // A record without a name cannot be the target of a rule or a member of a group,
                // so it is left out.
                continue;
            }
            Entry entry;
            entry.type = memberText(record, "type");
            if (const Json* members = listMember(record, "proxies")) {
                for (const Json& item : *members) {
                    if (auto text = textOf(item)) {
                        entry.members.push_back(std::move(*text));
                    }
                }
            }
            order.push_back(*name);
            byName[*name] = std::move(entry);
        }
    }

    const Entry* find(const std::string& name) const {
        auto found = byName.find(name);
        return found == byName.end() ? nullptr : &found->second;
    }
};

std::unordered_set<std::string> routableProxyNames(const Json& tree) {
    std::unordered_set<std::string> names;
    if (const Json* proxies = listMember(tree, "proxies")) {
        for (const Json& record : *proxies) {
            auto name = memberText(record, "name");
            // When several records share a name, one routable record is enough for the name to
            // count.
            if (name && isRoutableProxy(record)) {
                names.insert(std::move(*name));
            }
        }
    }
    return names;
}

std::vector<std::string> interceptGroupsOf(const Json& tree, const GroupTable& groups) {
    std::vector<std::string> result;
    const Json* rules = resolveRules(tree);
    if (rules == nullptr || listMember(tree, "proxy-groups") == nullptr) {
        return result;
    }
    // Targets are gathered first and the groups walked afterwards, so the result follows the order
    // of "proxy-groups", not that of the rules. A target that names a proxy directly has no group
    // entry and is dropped.
    std::unordered_set<std::string> targets;
    for (const Json& line : *rules) {
        auto target = ruleTarget(ruleLineText(line));
        if (target && !isOneOf(*target, kBuiltinTargets) && groups.find(*target) != nullptr) {
            targets.insert(std::move(*target));
        }
    }
    for (const auto& name : groups.order) {
        const GroupTable::Entry& entry = *groups.find(name);
        // A group that offers just built-in targets leads to no proxy. With a rule "MATCH,Proxy",
        // a select group Proxy holding DIRECT and node1 qualifies; holding DIRECT alone, it does
        // not.
        bool hasRealMember =
            std::any_of(entry.members.begin(), entry.members.end(),
                        [](const std::string& m) { return !isOneOf(m, kBuiltinTargets); });
        if (!isOneOf(name, kExcludedGroupNames) && targets.count(name) != 0 && entry.type &&
            isOneOf(*entry.type, kInterceptGroupTypes) && hasRealMember) {
            result.push_back(name);
        }
    }
    return result;
}

// The catch-all decides where traffic goes that no other rule has claimed, so the intercept group
// it names is preferred. A catch-all with another target is passed over and the search goes on;
// when none fits, the first intercept group in list order is used.
std::optional<std::string> primaryRouterOf(const Json& tree, const GroupTable& groups) {
    auto intercept = interceptGroupsOf(tree, groups);
    if (intercept.empty()) {
        return std::nullopt;
    }
    if (const Json* rules = resolveRules(tree)) {
        for (const Json& item : *rules) {
            std::string line = ruleLineText(item);
            if (!isCatchAllLine(line)) {
                continue;
            }
            auto target = ruleTarget(line);
            if (target &&
                std::find(intercept.begin(), intercept.end(), *target) != intercept.end()) {
                return target;
            }
        }
    }
    return intercept.front();
}

// Looks at the members of `group` and, for members that are groups, one level further down. Groups
// inside those are not followed, so groups that contain each other cannot cause an endless walk.
// `taken` and `out` belong to the caller, which lets interceptLeafNodes collect over several
// groups without repeats. With Proxy holding Auto and n1, and Auto holding n1 and n2, the result
// is n1, n2.
void appendLeafNodes(const GroupTable& groups, const std::unordered_set<std::string>& routable,
                     const std::string& group, std::vector<std::string>& out,
                     std::unordered_set<std::string>& taken) {
    auto take = [&](const std::string& name) {
        if (taken.insert(name).second) {
            out.push_back(name);
        }
    };
    const GroupTable::Entry* entry = groups.find(group);
    if (entry == nullptr) {
        return;
    }
    for (const auto& name : entry->members) {
        if (isOneOf(name, kBuiltinTargets)) {
            continue;
        }
        // Tested before the group lookup, so a name used by both a routable proxy and a group
        // counts as the proxy.
        if (routable.count(name) != 0) {
            take(name);
        } else if (const GroupTable::Entry* inner = groups.find(name)) {
            for (const auto& innerName : inner->members) {
                if (!isOneOf(innerName, kBuiltinTargets) && routable.count(innerName) != 0) {
                    take(innerName);
                }
            }
        }
    }
}

std::vector<std::string> leafNodesOf(const Json& tree, const GroupTable& groups,
                                     const std::string& group) {
    std::vector<std::string> out;
    if (listMember(tree, "proxy-groups") == nullptr) {
        return out;
    }
    std::unordered_set<std::string> taken;
    appendLeafNodes(groups, routableProxyNames(tree), group, out, taken);
    return out;
}

// Accepts a JSON integer or a text that is an integer as a whole, so 443 and " 443 " both give
// 443. A fraction, "443x" and a number out of range give none.
std::optional<std::int64_t> integerOf(const Json& value) {
    if (value.is_number_integer()) {
        return jsonInt64(value);
    }
    if (value.is_string()) {
        std::string_view text = trimAscii(value.get_ref<const std::string&>());
        std::int64_t number = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error == std::errc() && end == text.data() + text.size() && !text.empty()) {
            return number;
        }
    }
    return std::nullopt;
}

bool memberIsTrue(const Json& record, std::string_view key) {
    const Json* value = member(record, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

Json& groupList(Json& tree) {
    // On an object without the key, operator[] adds it with a null value. Callers therefore check
    // for the list beforehand or, as bindIntoRouter does, replace whatever is not a list.
    return tree["proxy-groups"];
}

// Adds `member` to the record's "proxies" unless it is already there.
void appendMember(Json& record, const std::string& name) {
    Json* members = record.contains("proxies") ? &record["proxies"] : nullptr;
    if (members != nullptr && members->is_array()) {
        // Members are compared by their text form, so a member written as the number 5 already
        // counts as "5". Without this check a repeated patch would add the name again.
        bool present = std::any_of(members->begin(), members->end(),
                                   [&](const Json& item) { return textOf(item) == name; });
        if (!present) {
            members->push_back(name);
        }
        return;
    }
    // A missing "proxies", or one that is not a list, is replaced by a list of this one name.
    record["proxies"] = Json::array({name});
}

// Narrows the record to `name` alone, without any other source of members.
void collapseMembership(Json& record, const std::string& name) {
    record["proxies"] = Json::array({name});
    // These keys would bring further members into the group, which would undo the narrowing to
    // one. Erasing a key that is absent does nothing.
    for (std::string_view key : kMembershipSourceKeys) {
        record.erase(std::string(key));
    }
}

// A group the patch creates, keys in this order.
Json createdGroup(std::string_view name, std::string_view type, int interval,
                  std::optional<int> tolerance, const std::vector<std::string>& members) {
    Json group = Json::object();
    group["name"] = name;
    group["type"] = type;
    group["url"] = kGroupCheckUrl;
    group["interval"] = interval;
    group["lazy"] = true;
    // The key is left out when no tolerance is given, as for the fallback group of country mode.
    if (tolerance) {
        group["tolerance"] = *tolerance;
    }
    group["proxies"] = members;
    return group;
}

// A select group leaves the choice to the user, so it keeps its members and gains the target as
// one more. The other router types choose by their own checks and could settle on another member,
// so they are cut down to the target alone.
void bindSelectOrCollapse(Json& router, const std::string& target) {
    if (memberText(router, "type") == "select") {
        appendMember(router, target);
    } else {
        collapseMembership(router, target);
    }
}

// Binds `bound` into the router record with `bindRouter`; `created` is appended when no group
// named `bound` exists yet. A "proxy-groups" that is not a list becomes a list of that one group.
Json bindIntoRouter(Json tree, const std::string& router, const std::string& bound,
                    std::optional<Json> created, void (*bindRouter)(Json&, const std::string&)) {
    // `groups` refers into `tree`, so no key may be added to the tree while it is in use.
    Json& groups = groupList(tree);
    bool present = false;
    if (groups.is_array()) {
        for (Json& record : groups) {
            auto name = memberText(record, "name");
            // The router and an existing group named `bound` are found in one pass. That group is
            // left as it is, and `created` is then dropped, so patching twice does not add a
            // second group.
            if (name == bound) {
                present = true;
            } else if (name == router) {
                bindRouter(record, bound);
            }
        }
    } else {
        groups = Json::array();
    }
    // Appended after the loop, since growing the list during the walk could invalidate the
    // iterators.
    if (created && !present) {
        groups.push_back(std::move(*created));
    }
    return tree;
}

std::vector<std::string> countryNodes(const Json& tree, const std::string& country) {
    // Just nodes reachable through an intercept group are considered, so a matching proxy that no
    // such group offers does not count for the country.
    return resolveCountryKeyNodes(interceptLeafNodes(tree), country);
}

}  // namespace

const Json* resolveRules(const Json& tree) {
    return listMember(tree, ruleKey(tree));
}

std::string ruleLineText(const Json& line) {
    // A null rule becomes an empty text, for which ruleTarget gives none.
    return textOf(line).value_or(std::string());
}

// Gives a position instead of a pointer, so applyFullTunnel can replace the line in place.
std::optional<std::size_t> firstCatchAllRule(const Json& rules) {
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (isCatchAllLine(ruleLineText(rules[i]))) {
            return i;
        }
    }
    return std::nullopt;
}

// Cuts at commas outside parentheses, so a nested condition stays in one piece:
// "AND,((NETWORK,UDP),(DST-PORT,443)),REJECT" gives "AND", "((NETWORK,UDP),(DST-PORT,443))" and
// "REJECT". A plain split would make ruleTarget return a fragment of the condition.
std::vector<std::string> splitTopLevel(std::string_view text) {
    std::vector<std::string> pieces;
    std::string piece;
    int depth = 0;
    for (char c : text) {
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // The depth does not fall below zero, so a stray ')' does not keep later commas from
            // splitting.
            depth = depth > 0 ? depth - 1 : 0;
        } else if (c == ',' && depth == 0) {
            pieces.push_back(std::move(piece));
            // A moved-from string has an unspecified value, so it is emptied before it is filled
            // again.
            piece.clear();
            continue;
        }
        piece.push_back(c);
    }
    // An empty last piece is dropped while empty inner ones are kept: "MATCH," gives one piece and
    // therefore no target, "a,,b" gives three.
    if (!piece.empty()) {
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

std::optional<std::string> ruleTarget(std::string_view line) {
    auto pieces = splitTopLevel(line);
    if (pieces.empty()) {
        return std::nullopt;
    }
    auto trimmedPiece = [&](std::size_t i) { return std::string(trimAscii(pieces[i])); };
    if (trimAscii(pieces.front()) == "MATCH") {
        return pieces.size() >= 2 ? std::optional(trimmedPiece(1)) : std::nullopt;
    }
    if (pieces.size() >= 3) {
        return trimmedPiece(2);
    }
    return pieces.size() == 2 ? std::optional(trimmedPiece(1)) : std::nullopt;
}

bool isRoutableProxy(const Json& record) {
    auto server = memberText(record, "server");
    std::string_view host = server ? trimAscii(*server) : std::string_view();
    // A record without a server has no address to connect to, so it counts like one with a
    // placeholder address.
    if (host.empty() || isOneOf(host, kPlaceholderServers)) {
        return false;
    }
    // A missing or unreadable port does not rule the record out; a readable one of 1 or less does.
    if (const Json* port = member(record, "port")) {
        auto number = integerOf(*port);
        if (number && *number <= 1) {
            return false;
        }
    }
    // A record without a uuid passes, since none differs from the placeholder text.
    return memberText(record, "uuid") != kPlaceholderUuid;
}

std::vector<std::string> smartInterceptGroups(const Json& tree) {
    // The public queries build their own table from the tree. The inner functions take a table
    // instead, so a caller that needs several steps, such as smart mode, builds it once.
    return interceptGroupsOf(tree, GroupTable(tree));
}

std::optional<std::string> detectPrimaryRouter(const Json& tree) {
    return primaryRouterOf(tree, GroupTable(tree));
}

std::vector<std::string> smartLeafNodes(const Json& tree, std::string_view group) {
    return leafNodesOf(tree, GroupTable(tree), std::string(group));
}

std::vector<std::string> interceptLeafNodes(const Json& tree) {
    GroupTable groups(tree);
    std::vector<std::string> out;
    std::unordered_set<std::string> taken;
    auto routable = routableProxyNames(tree);
    // Nodes come out in the order they are first met, group by group, and a node offered by
    // several groups is listed once because `taken` is shared between the calls.
    for (const auto& group : interceptGroupsOf(tree, groups)) {
        appendLeafNodes(groups, routable, group, out, taken);
    }
    return out;
}

std::pair<Json, std::vector<std::string>> pruneDanglingGroupMembers(Json tree) {
    std::vector<std::string> removals;
    if (listMember(tree, "proxy-groups") == nullptr) {
        return {std::move(tree), std::move(removals)};
    }
    // The known names are complete before any member is judged, because a group may refer to one
    // that stands later in the list.
    std::unordered_set<std::string> known;
    for (std::string_view name : kAlwaysExistingMembers) {
        known.emplace(name);
    }
    if (const Json* proxies = member(tree, "proxies")) {
        if (!proxies->is_array()) {
            // If another kind of value were read as "no proxies", each node reference would look
            // dangling and be pruned, so the pass stops with an error instead.
            throw ConfigTreeError(std::string("\"proxies\" must be a list, not ") +
                                  std::string(jsonKindName(*proxies)));
        }
        for (const Json& record : *proxies) {
            const Json* name = member(record, "name");
            if (name != nullptr && name->is_string()) {
                known.insert(name->get<std::string>());
            }
        }
    }
    Json& groups = groupList(tree);
    for (const Json& record : groups) {
        const Json* name = member(record, "name");
        if (name != nullptr && name->is_string()) {
            known.insert(name->get<std::string>());
        }
    }

    for (Json& record : groups) {
        const Json* members = listMember(record, "proxies");
        if (members == nullptr) {
            continue;
        }
        std::vector<std::string> dangling;
        for (const Json& item : *members) {
            if (item.is_string() && known.count(item.get<std::string>()) == 0) {
                dangling.push_back(item.get<std::string>());
            }
        }
        if (dangling.empty()) {
            continue;
        }
        // The shortened list is built aside, because `members` still points into the record. The
        // record is changed after the last read through that pointer.
        Json kept = Json::array();
        bool keepsRealMember = false;
        for (const Json& item : *members) {
            if (item.is_string() && known.count(item.get<std::string>()) == 0) {
                continue;
            }
            // A member that is not a text was not judged and counts as real. DIRECT and the other
            // ever-present names do not, since a group left with just those would no longer lead
            // to a proxy.
            keepsRealMember = keepsRealMember || !item.is_string() ||
                              !isOneOf(item.get_ref<const std::string&>(), kAlwaysExistingMembers);
            kept.push_back(item);
        }
        const Json* use = listMember(record, "use");
        bool hasSource = (use != nullptr && !use->empty()) || memberIsTrue(record, "include-all") ||
                         memberIsTrue(record, "include-all-proxies") || keepsRealMember;
        // Without a real member, a non-empty "use" list or an include-all switch, the group keeps
        // its old list, dangling names included, and no removal is reported. So DIRECT and gone
        // stay as they are, while node1 and gone become node1 with the note "Proxy → gone" for a
        // group named Proxy.
        if (!hasSource) {
            continue;
        }
        std::string groupName = memberText(record, "name").value_or("null");
        record["proxies"] = std::move(kept);
        for (const auto& name : dangling) {
            removals.push_back(groupName + " → " + name);
        }
    }
    return {std::move(tree), std::move(removals)};
}

// Turns groups of type "smart" into "url-test" groups and returns their names along with the tree.
// The members and the other settings of a record stay as they are.
std::pair<Json, std::vector<std::string>> demoteSmartGroups(Json tree) {
    std::vector<std::string> changed;
    if (listMember(tree, "proxy-groups") == nullptr) {
        return {std::move(tree), std::move(changed)};
    }
    for (Json& record : groupList(tree)) {
        auto type = memberText(record, "type");
        if (!type) {
            continue;
        }
        // Trimmed and lower-cased for ASCII letters alone, so " Smart " matches whatever the
        // locale is.
        std::string lowered(trimAscii(*type));
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        });
        if (lowered != "smart") {
            continue;
        }
        record["type"] = "url-test";
        // A tolerance the record already has is kept.
        if (!record.contains("tolerance")) {
            record["tolerance"] = 100;
        }
        changed.push_back(memberText(record, "name").value_or("null"));
    }
    return {std::move(tree), std::move(changed)};
}

Json applyFullTunnel(Json tree) {
    // Both values are worked out before `rules` is bound as a changeable reference into the tree.
    auto router = detectPrimaryRouter(tree);
    std::string key(ruleKey(tree));
    if (!router || listMember(tree, key) == nullptr) {
        return tree;
    }
    Json& rules = tree[key];
    std::string catchAll = "MATCH," + *router;
    // Just the first catch-all matters, because rules are tried from the top and a catch-all lets
    // nothing pass to the lines after it. With the router Proxy, "MATCH,DIRECT" becomes
    // "MATCH,Proxy"; a line that already has this target is left untouched, and a list without a
    // catch-all gets one at its end.
    auto at = firstCatchAllRule(rules);
    if (!at) {
        rules.push_back(catchAll);
    } else if (ruleTarget(ruleLineText(rules[*at])) != router) {
        rules[*at] = catchAll;
    }
    return tree;
}

std::string workModeCountryGroupName(std::string_view countryKey) {
    return std::string(kCountryGroupPrefix) + " " + std::string(countryKey);
}

// Gives the name that country mode in applyWorkModePatch binds into the router: the node itself
// when the country has one, the name of the country group when it has several. The two functions
// have to follow the same rule, or the name returned here would not be the one in the patched
// tree.
std::optional<std::string> countryTargetName(const Json& tree,
                                             const std::optional<std::string>& country) {
    if (!country || country->empty()) {
        return std::nullopt;
    }
    auto nodes = countryNodes(tree, *country);
    if (nodes.empty()) {
        return std::nullopt;
    }
    return nodes.size() == 1 ? nodes.front() : workModeCountryGroupName(*country);
}

// Each case finds the router and the nodes first and returns the tree untouched when either is
// missing, so no group without members is created.
Json applyWorkModePatch(Json tree, const std::optional<std::string>& staticCountry, WorkMode mode) {
    switch (mode) {
        case WorkMode::standard:
            return tree;
        case WorkMode::smart: {
            GroupTable groups(tree);
            auto router = primaryRouterOf(tree, groups);
            if (!router) {
                return tree;
            }
            // `leaves` and `router` are copies, so they stay valid when the tree is moved into
            // bindIntoRouter below.
            auto leaves = leafNodesOf(tree, groups, *router);
            if (leaves.empty()) {
                return tree;
            }
            // The router gains the smart group as a further member whatever its type is, and keeps
            // those it had.
            return bindIntoRouter(std::move(tree), *router, std::string(kSmartGroupName),
                                  createdGroup(kSmartGroupName, "url-test", 600, 100, leaves),
                                  &appendMember);
        }
        case WorkMode::country: {
            if (!staticCountry || staticCountry->empty()) {
                return tree;
            }
            auto router = detectPrimaryRouter(tree);
            if (!router) {
                return tree;
            }
            auto nodes = countryNodes(tree, *staticCountry);
            if (nodes.empty()) {
                return tree;
            }
            // A single node needs no group around it, so it is bound by its own name and nothing
            // is created.
            if (nodes.size() == 1) {
                return bindIntoRouter(std::move(tree), *router, nodes.front(), std::nullopt,
                                      &bindSelectOrCollapse);
            }
            // Several nodes are put into one fallback group named after the country, and the
            // router is bound to that group.
            std::string target = workModeCountryGroupName(*staticCountry);
            return bindIntoRouter(std::move(tree), *router, target,
                                  createdGroup(target, "fallback", 180, std::nullopt, nodes),
                                  &bindSelectOrCollapse);
        }
    }
    // Reached when `mode` holds a value outside the listed cases; the tree then stays as it is.
    return tree;
}

}  // namespace vostrel
