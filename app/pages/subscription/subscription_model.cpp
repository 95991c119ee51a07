/*
 * Turns profile, group and route values into the texts, colours and proxy lists that the
 * subscription views show, keeping no state between calls. Work on a group's selection goes
 * through resolveSelectedName and then findMember: the stored selection becomes a name, and the
 * name becomes a copy of the member, or nothing when the group lacks it. Cards, delay batches and
 * the exit tile share this path, so they agree on which proxy a group has selected. Missing data
 * comes out as an empty optional, a skipped entry or a fallback text.
 */
#include "app/pages/subscription/subscription_model.h"

#include <ctime>
#include <map>
#include <utility>

#include "app/l10n/figure_texts.h"
#include "app/models/app_state.h"

namespace vostrel::pages {

DelayBadgeLook delayBadgeLook(const AppLocalizations& texts, std::optional<std::int64_t> delay) {
    DelayBadgeLook look;
    look.label = delayText(texts, delay);
    // The colour choice below dereferences `delay`, so delayText must give no label for a missing
    // one; this return is what keeps that case away.
    if (!look.label) {
        return look;
    }
    // The bounds are whole milliseconds: -1 is red, 599 still green, 600 the first amber.
    look.color = *delay < 0 ? kDelayRed : *delay > 599 ? kDelayAmber : kDelayGreen;
    return look;
}

std::set<std::string> aggregateGroupNames(const List<Group>& groups) {
    std::set<std::string> names;
    for (const Group& group : groups) {
        names.insert(group.name);
    }
    return names;
}

// The inequality keeps a group that lists its own name from counting as nested in itself. With
// groups A and B, member B of group A gives true, member A of group A gives false, and a plain
// proxy gives false.
bool isAggregateMember(const std::set<std::string>& groupNames, const std::string& proxyName,
                       const std::string& groupName) {
    return proxyName != groupName && groupNames.count(proxyName) > 0;
}

// Returns a copy, so the result stays valid after `group` is gone or moved from; exitTileModel
// relies on that.
std::optional<Proxy> findMember(const Group& group, const std::string& name) {
    for (const Proxy& proxy : group.all) {
        if (proxy.name == name) {
            return proxy;
        }
    }
    return std::nullopt;
}

GroupCardModel groupCardModel(const Group& group, const std::string& selection,
                              const GroupTexts& texts) {
    GroupCardModel card;
    // Two names are kept apart: selectedName is the key for the member lookup and the badge,
    // shownName is only for display.
    card.selectedName = GroupExt::resolveSelectedName(group, selection);
    card.shownName = GroupExt::getCurrentSelectedName(group, selection, texts);
    card.selected = findMember(group, card.selectedName);
    if (card.selected) {
        card.subtitle = card.selected->type + " · " + card.shownName;
    } else {
        card.subtitle = card.shownName.empty() ? std::string("...") : card.shownName;
    }
    // rfind with position 0 can match only at the start, so this is a prefix test: "http" further
    // inside an icon string does not exclude it.
    if (!group.icon.empty() && group.icon.rfind("http", 0) != 0) {
        card.icon = group.icon;
    }
    // Depends on the name alone: a selection that matches no member still gets a badge.
    card.hasBadge = !card.selectedName.empty();
    return card;
}

// For example, groups G1 and G2 without a test URL that both select P, and G3 with URL U that
// selects P, give two batches: the default one with P once, and U with P.
std::vector<DelayBatch> selectedProxyBatches(
    const List<Group>& groups, const std::function<std::string(const std::string&)>& selectionOf) {
    std::vector<DelayBatch> batches;
    std::map<std::string, std::size_t> batchOf;
    std::set<std::pair<std::string, std::string>> added;
    for (const Group& group : groups) {
        const std::string selected = GroupExt::resolveSelectedName(group, selectionOf(group.name));
        if (selected.empty()) {
            continue;
        }
        // The member is looked up before the pair is recorded; otherwise a group that lacks the
        // proxy would block a later group with the same URL that has it.
        std::optional<Proxy> member = findMember(group, selected);
        if (!member) {
            continue;
        }
        // A missing and an empty test URL both become "", so they share one batch, whose testUrl
        // is left unset below.
        const std::string url = group.testUrl.value_or(std::string());
        if (!added.insert({url, selected}).second) {
            continue;
        }
        // batches.size() is read before the push_back, so it is the index the new batch is about
        // to get. Indices are stored because references into the vector would break when it grows.
        auto [at, fresh] = batchOf.try_emplace(url, batches.size());
        if (fresh) {
            DelayBatch batch;
            if (!url.empty()) {
                batch.testUrl = url;
            }
            batches.push_back(std::move(batch));
        }
        batches[at->second].proxies.push_back(std::move(*member));
    }
    return batches;
}

// Names alone decide what is a repeat: when two groups hold different proxies under one name, the
// first one found is kept and the later one dropped.
std::vector<Proxy> distinctMembers(const List<Group>& groups) {
    std::vector<Proxy> members;
    std::set<std::string> seen;
    for (const Group& group : groups) {
        for (const Proxy& proxy : group.all) {
            if (seen.insert(proxy.name).second) {
                members.push_back(proxy);
            }
        }
    }
    return members;
}

std::vector<std::string> distinctNames(const std::vector<Proxy>& proxies) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const Proxy& proxy : proxies) {
        if (seen.insert(proxy.name).second) {
            names.push_back(proxy.name);
        }
    }
    return names;
}

std::string delayDiagSkipLine(const std::string& key, const std::string& name) {
    return "[DELAY_DIAG] TEST_SKIP writeKey=" + key + " resolvedFrom=" + name +
           " reason=EMPTY_RESOLVED_NAME";
}

std::string delayDiagStartLine(const std::string& key, const std::string& name,
                               const std::optional<std::string>& declaredUrl,
                               const std::string& fallbackUrl) {
    // An empty URL counts as not declared: the line then prints nothing after "declaredUrl=" yet
    // says urlFrom=fallback, while a missing one prints "<null>".
    const bool declared = declaredUrl && !declaredUrl->empty();
    return "[DELAY_DIAG] TEST_START writeKey=" + key + " resolvedFrom=" + name +
           " declaredUrl=" + (declaredUrl ? *declaredUrl : std::string("<null>")) +
           " fallbackUrl=" + fallbackUrl + " urlFrom=" + (declared ? "cardState" : "fallback") +
           " src=delayTest";
}

// The match word comes from `samePair` as the caller worked it out; the two keys are printed, not
// compared here.
std::string delayDiagReplyLine(const std::string& key, const std::string& replyKey,
                               std::optional<std::int64_t> value, bool samePair) {
    return "[DELAY_DIAG] TEST_REPLY writeKey=" + key + " replyKey=" + replyKey +
           " value=" + (value ? std::to_string(*value) : std::string("null")) +
           " match=" + (samePair ? "SAME" : "MISMATCH!");
}

std::optional<Profile> shownProfile(const ProfilesSelectorState& state) {
    if (state.profiles.empty()) {
        return std::nullopt;
    }
    if (state.currentProfileId) {
        for (const Profile& profile : state.profiles) {
            if (profile.id == *state.currentProfileId) {
                return profile;
            }
        }
    }
    // Also reached when the current id matches no profile, for instance one that is no longer in
    // the list.
    return state.profiles.front();
}

std::string expiryDate(std::int64_t epochSeconds) {
    const std::time_t when = static_cast<std::time_t>(epochSeconds);
    std::tm local{};
    // localtime_r fails when the year does not fit the tm field; the caller then gets an empty
    // date.
    if (localtime_r(&when, &local) == nullptr) {
        return std::string();
    }
    char text[32];
    std::strftime(text, sizeof text, "%d.%m.%Y", &local);
    return text;
}

// Quota and expiry are judged separately, each with its own "unlimited" wording: total 0 and
// expire 0 give both texts joined by " · ", while a set total with expire 0 gives "used / total ·
// " and the unlimited text.
std::optional<std::string> subscriptionSummary(const std::optional<SubscriptionInfo>& info,
                                               const SummaryTexts& texts) {
    if (!info) {
        return std::nullopt;
    }
    std::string summary;
    if (info->total != 0) {
        summary =
            TrafficValue(quotaUsedBytes(*info)).show() + " / " + TrafficValue(info->total).show();
    } else {
        summary = texts.trafficUnlimited;
    }
    summary += " · ";
    if (info->expire < 1) {
        summary += texts.subscriptionUnlimited;
    } else {
        const std::string date = expiryDate(info->expire);
        // validUntil may be an empty function, and calling one would throw; the bare date is used
        // instead.
        summary += texts.validUntil ? texts.validUntil(date) : date;
    }
    return summary;
}

std::optional<std::string> supportUrl(const Profile& profile) {
    const std::string* url = profile.providerHeaders.find("support-url");
    if (url == nullptr || url->empty()) {
        return std::nullopt;
    }
    return *url;
}

bool supportIsMessenger(const std::string& url) {
    // Lowercases ASCII letters by hand, independent of the locale, so "T.ME" in the address
    // matches as well.
    std::string lower = url;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower.find("t.me") != std::string::npos;
}

// The checks run from the least known state to the most, and each early return leaves the later
// fields at their defaults. Only a `ready` tile carries a group, a title and a selected name.
ExitTileModel exitTileModel(const RouteDataState& route, const List<Group>& groups,
                            const std::function<std::string(const std::string&)>& selectionOf) {
    ExitTileModel tile;
    // An error during a reload is not shown: the tile goes on with the value it still has, or
    // shows loading when there is none.
    if (route.hasError && !route.isLoading) {
        tile.kind = ExitTileKind::error;
        return tile;
    }
    if (!route.value) {
        tile.kind = ExitTileKind::loading;
        return tile;
    }
    if (!route.value->routerName) {
        tile.kind = ExitTileKind::undetected;
        return tile;
    }
    std::optional<Group> group = GroupsExt::getGroup(groups, *route.value->routerName);
    // A router name that matches no group is shown as loading, not as an error, so the tile can
    // become ready once the groups include it.
    if (!group) {
        tile.kind = ExitTileKind::loading;
        return tile;
    }
    tile.kind = ExitTileKind::ready;
    tile.selectedName = GroupExt::resolveSelectedName(*group, selectionOf(group->name));
    tile.exitProxy = findMember(*group, tile.selectedName);
    if (tile.exitProxy) {
        tile.title = tile.exitProxy->name;
    } else if (!tile.selectedName.empty()) {
        tile.title = tile.selectedName;
    } else {
        tile.title = group->name;
    }
    // Moved last, because the title and the lookups above still read the group; exitProxy is a
    // copy and is not affected.
    tile.group = std::move(group);
    return tile;
}

CountryPick countryPick(const std::string& name, bool isAggregate) {
    if (isAggregate) {
        return CountryPick{WorkMode::standard, std::nullopt};
    }
    return CountryPick{WorkMode::country, name};
}

std::optional<std::string> updatedSubtitle(const std::string& updatedWord,
                                           const std::string& lastUpdateDesc) {
    if (lastUpdateDesc.empty()) {
        return std::nullopt;
    }
    return updatedWord + " " + lastUpdateDesc;
}

std::string refreshErrorText(const Profile& profile, const std::optional<std::string>& mapped,
                             const std::string& genericErrorMessage) {
    // An empty label is treated like a missing one, so the message never starts with a bare colon
    // because of it.
    const std::string name = profile.label && !profile.label->empty() ? *profile.label : profile.id;
    const std::string reason = mapped && !mapped->empty() ? *mapped : genericErrorMessage;
    return name + ": " + reason;
}

}  // namespace vostrel::pages
