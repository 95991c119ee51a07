/*
 * Checks replies of the core and builds typed values from them. The text conversions share one
 * bounded parser, whose parse errors reach the caller except in the listener conversion, which
 * turns them into its own protocol error. The group conversion takes JSON that is already parsed
 * and joins entries that refer to each other by name. Empty text is a valid answer for some
 * conversions and an error for others.
 */
#include "app/clash/core_conversions.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <unordered_map>
#include <vector>

#include "app/models/app_state.h"
#include "app/models/core_reports.h"
#include "app/ports/core_errors.h"
#include "platform/common/nesting_limit.h"

namespace vostrel {

namespace {

// Parses a payload of the core; deeper nesting than the common limit (or a NUL byte) is as
// malformed as any other bad JSON.
Json parseLimited(std::string_view text) {
    if (!jsonWithinLimits(text)) {
        // Uses the parser's own exception type, so one catch of parse_error covers both an
        // exceeded limit and bad syntax.
        throw Json::parse_error::create(101, 0, "nested too deep or holds a NUL byte", nullptr);
    }
    return Json::parse(text);
}

// The string test must come first, because get_ref throws on a value of another type.
bool isGroupTypeName(const Json& type) {
    return type.is_string() && enumFromName<GroupType>(type.get_ref<const std::string&>());
}

}  // namespace

List<Group> proxiesGroupsFromReply(const Json& proxies) {
    if (!proxies.is_object() || proxies.empty()) {
        return {};
    }
    auto global = proxies.find("GLOBAL");
    if (global == proxies.end() || !global->is_object()) {
        return {};
    }
    auto globalAll = global->find("all");
    if (globalAll == global->end() || !globalAll->is_array()) {
        return {};
    }
    // Replies carry tens of thousands of entries: look names up through one index.
    std::unordered_map<std::string_view, const Json*> index;
    // The ordered JSON object finds a key by scanning, so a search per member would grow with the
    // square of the reply. The index views the keys and points to the values inside `proxies`,
    // which must stay unchanged while it is used.
    index.reserve(proxies.size());
    for (auto it = proxies.begin(); it != proxies.end(); ++it) {
        index.emplace(it.key(), &it.value());
    }
    auto entryOf = [&index](const Json& name) -> const Json* {
        if (!name.is_string()) {
            return nullptr;
        }
        auto found = index.find(name.get_ref<const std::string&>());
        return found == index.end() ? nullptr : found->second;
    };
    std::vector<std::string> names{"GLOBAL"};
    for (const Json& name : *globalAll) {
        const Json* entry = entryOf(name);
        // Keeps only names whose entry is itself a group: if "all" is [A, n1] and only A has a
        // type named in GroupType, `names` becomes GLOBAL, A. The contains test guards the const
        // lookup, which requires the key to exist.
        if (entry != nullptr && entry->is_object() && entry->contains("type") &&
            isGroupTypeName((*entry)["type"])) {
            names.push_back(name.get<std::string>());
        }
    }
    std::vector<Group> groups;
    groups.reserve(names.size());
    for (const std::string& name : names) {
        const Json* entry = entryOf(Json(name));
        // Works on a copy, so the caller's reply and the entries behind the index stay as they
        // were.
        Json group = entry != nullptr ? *entry : Json::object();
        Json members = Json::array();
        auto all = group.find("all");
        if (all != group.end() && all->is_array()) {
            for (const Json& member : *all) {
                if (const Json* proxy = entryOf(member)) {
                    members.push_back(*proxy);
                }
            }
        }
        // Replaces the member names by the full entries, one level deep: a member that is a group
        // keeps plain names in its own "all". A group without a usable "all" gets an empty array.
        group["all"] = std::move(members);
        groups.push_back(Group::fromJson(group));
    }
    return List<Group>(std::move(groups));
}

StartListenerOutcome startListenerOutcomeFromReply(std::string_view payload) {
    Json result;
    try {
        result = parseLimited(payload);
    } catch (const Json::parse_error&) {
        throw StartListenerProtocolException("payload is not JSON");
    }
    if (!result.is_object() || !result.contains("ok")) {
        throw StartListenerProtocolException("payload is not a result object");
    }
    const Json& ok = result["ok"];
    if (!ok.is_boolean()) {
        throw StartListenerProtocolException("ok is not a boolean");
    }
    auto tun = result.find("tunError");
    // A null tunError counts as absent. So {"ok":true,"tunError":null} succeeds,
    // {"ok":false,"tunError":"x"} gives the tun error x, and both {"ok":true,"tunError":"x"} and
    // {"ok":false} throw as contradictory or incomplete.
    const bool noTunError = tun == result.end() || tun->is_null();
    if (ok.get<bool>()) {
        if (!noTunError) {
            throw StartListenerProtocolException("ok result carries a tun error");
        }
        return StartListenerOk{};
    }
    if (noTunError || !tun->is_string() || tun->get_ref<const std::string&>().empty()) {
        throw StartListenerProtocolException("failure result has no tun cause");
    }
    return StartListenerTunError{tun->get<std::string>()};
}

Traffic trafficFromReply(std::string_view text) {
    if (text.empty()) {
        return Traffic();
    }
    return Traffic::fromMap(parseLimited(text));
}

// Has no default for empty text, which ends in a parse error here.
Delay delayFromReply(std::string_view text) {
    return Delay::fromJson(parseLimited(text));
}

std::int64_t memoryFromReply(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is not a digit, so the end is compared too:
    // "12" gives 12, while "12 kB" throws. A leading space or plus sign and a value beyond 64 bits
    // throw as well.
    if (error != std::errc() || end != text.data() + text.size()) {
        throw CoreCallError("FormatException: Invalid radix-10 number: " + std::string(text));
    }
    return value;
}

List<ExternalProvider> externalProvidersFromReply(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    Json list = parseLimited(text);
    // Valid JSON that is not an array gives a CoreCallError, while malformed text has already
    // thrown a parse error above.
    if (!list.is_array()) {
        throw CoreCallError("external providers reply is not a list");
    }
    std::vector<ExternalProvider> providers;
    providers.reserve(list.size());
    for (const Json& item : list) {
        providers.push_back(ExternalProvider::fromJson(item));
    }
    return List<ExternalProvider>(std::move(providers));
}

// Empty text means there is no such provider and gives nullopt; other text must parse.
std::optional<ExternalProvider> externalProviderFromReply(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return ExternalProvider::fromJson(parseLimited(text));
}

}  // namespace vostrel
