/*
 * Answers questions about a loaded configuration from state held in memory. The constructor takes
 * the configuration and the provider contents and builds a name index of pointers into both.
 * select() and recordDelay() then add the two changing inputs, chosen members and measured delays.
 * Reports and delay targets share one path: members() expands a group into a list that is never
 * empty, and now() picks one entry from that list using the choices and delays. Nothing derived is
 * cached apart from the index, so a new choice or delay shows in the next report.
 */
#include "core-standin/runtime.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

namespace vostrel::standin {

namespace {

constexpr std::string_view kGlobal = "GLOBAL";

// Unmatched names end as "Compatible", so a new built-in proxy needs its own branch here or it is
// reported under that type.
const char* builtinType(std::string_view name) {
    if (name == "DIRECT") {
        return "Direct";
    }
    if (name == "REJECT") {
        return "Reject";
    }
    if (name == "REJECT-DROP") {
        return "RejectDrop";
    }
    if (name == "PASS") {
        return "Pass";
    }
    return "Compatible";
}

bool contains(const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

Runtime::Runtime(CoreConfig config, std::map<std::string, ProviderContent> proxyProviders,
                 std::map<std::string, ProviderContent> ruleProviders)
    : config_(std::move(config)),
      proxyProviders_(std::move(proxyProviders)),
      ruleProviders_(std::move(ruleProviders)) {
    // Must run after the members above have taken over their data, because the index stores
    // addresses of proxies inside config_ and proxyProviders_, not copies.
    rebuildIndex();
}

// Whatever adds, removes or replaces proxies in config_ or proxyProviders_ has to call this
// afterwards, or the index keeps pointers to objects that are gone.
void Runtime::rebuildIndex() {
    proxyIndex_.clear();
    proxyIndex_.reserve(config_.proxies.size());
    for (const auto& proxy : config_.proxies) {
        proxyIndex_.emplace(proxy.name, &proxy);
    }
    // Proxies of providers come after the configuration's own; a name already taken keeps its
    // first meaning.
    for (const auto& provider : config_.proxyProviders) {
        // Going through the configured providers rather than the map makes configuration order,
        // not alphabetical order, decide which provider wins a shared name. A provider without
        // loaded content adds nothing.
        auto it = proxyProviders_.find(provider.name);
        if (it == proxyProviders_.end()) {
            continue;
        }
        for (const auto& proxy : it->second.proxies) {
            proxyIndex_.emplace(proxy.name, &proxy);
        }
    }
}

Runtime::LiveSettings Runtime::liveSettings() const {
    return LiveSettings{config_.mixedPort, config_.mode, config_.logLevel, config_.allowLan,
                        config_.tunEnabled};
}

// Copies just these five fields, leaving the proxies in place, so no index rebuild is needed.
// Passing back an earlier liveSettings() result restores those values.
void Runtime::applyLiveSettings(const LiveSettings& settings) {
    config_.mixedPort = settings.mixedPort;
    config_.mode = settings.mode;
    config_.logLevel = settings.logLevel;
    config_.allowLan = settings.allowLan;
    config_.tunEnabled = settings.tunEnabled;
}

// The result points into this object's own data and must not be kept beyond it. The index is keyed
// by std::string, hence the temporary string for the lookup.
const ProxyDef* Runtime::findProxy(std::string_view name) const {
    auto it = proxyIndex_.find(std::string(name));
    return it == proxyIndex_.end() ? nullptr : it->second;
}

std::vector<std::string> Runtime::members(const GroupDef& group) const {
    std::vector<std::string> out = group.proxies;
    std::vector<const ProviderDef*> providers;
    if (group.includeAllProviders) {
        for (const auto& p : config_.proxyProviders) {
            providers.push_back(&p);
        }
    } else {
        for (const auto& name : group.use) {
            // A name in `use` that matches no configured proxy provider is skipped without an
            // error.
            if (const ProviderDef* p = config_.findProxyProvider(name)) {
                providers.push_back(p);
            }
        }
    }
    // Duplicates are removed only when providers or include-all took part; a purely hand-written
    // list is returned as it stands, repeats included.
    bool merged = !providers.empty() || group.includeAllProxies;
    for (const ProviderDef* provider : providers) {
        auto it = proxyProviders_.find(provider->name);
        if (it == proxyProviders_.end()) {
            continue;
        }
        for (const auto& proxy : it->second.proxies) {
            out.push_back(proxy.name);
        }
    }
    if (group.includeAllProxies) {
        for (const auto& proxy : config_.proxies) {
            out.push_back(proxy.name);
        }
    }
    if (merged) {
        std::unordered_set<std::string> seen;
        // The first occurrence survives, so listed proxies keep their place: listed A, B plus
        // provider proxies B, C gives A, B, C. The set is captured by reference so that copies of
        // the predicate made by the algorithm still share it.
        out.erase(std::remove_if(out.begin(), out.end(),
                                 [&](const std::string& n) { return !seen.insert(n).second; }),
                  out.end());
    }
    // Callers rely on at least one entry: now() and delayTarget() call front() on this list
    // without checking.
    if (out.empty()) {
        out.emplace_back("COMPATIBLE");
    }
    return out;
}

bool Runtime::selectable(const GroupDef& group) const {
    return group.kind == GroupKind::Selector || group.kind == GroupKind::URLTest ||
           group.kind == GroupKind::Fallback || group.kind == GroupKind::Smart;
}

// `members` must be the non-empty result of members() for the same group. A stored choice wins
// over delays, even if that member's last test failed, but is ignored when it is not in the list.
// An empty result means the group has no single current member, as for LoadBalance and Relay.
std::string Runtime::now(const GroupDef& group, const std::vector<std::string>& members) const {
    auto chosen = selected_.find(group.name);
    if (chosen != selected_.end() && contains(members, chosen->second)) {
        return chosen->second;
    }
    // Three outcomes matter below: no value means never measured, a negative value means the test
    // failed, and zero or more is a usable delay.
    auto delayOf = [&](const std::string& name) -> std::optional<int> {
        auto it = delays_.find(name);
        return it == delays_.end() ? std::nullopt : std::optional<int>(it->second);
    };
    switch (group.kind) {
        case GroupKind::Selector:
            return members.front();
        case GroupKind::URLTest:
        case GroupKind::Smart: {
            // The fastest member that answered; the first one while none has been measured.
            const std::string* best = nullptr;
            int bestDelay = 0;
            for (const auto& m : members) {
                auto d = delayOf(m);
                // With A at -1, B at 120 and C at 80, A is skipped, B is taken first and C
                // replaces it. The strict comparison lets the earlier member win a tie.
                if (d && *d >= 0 && (best == nullptr || *d < bestDelay)) {
                    best = &m;
                    bestDelay = *d;
                }
            }
            return best != nullptr ? *best : members.front();
        }
        case GroupKind::Fallback:
            // The first member not known to be down.
            for (const auto& m : members) {
                auto d = delayOf(m);
                // An unmeasured member counts as usable here, unlike in the URLTest case: with A
                // at -1 and B never tested, B is returned. If all have failed, the first member is
                // used.
                if (!d || *d >= 0) {
                    return m;
                }
            }
            return members.front();
        case GroupKind::LoadBalance:
        case GroupKind::Relay:
            return {};
    }
    return members.front();
}

// Each entry passes the same checks as a user's change, and the returned reason is discarded.
// Choices already stored for groups not named in the map stay.
void Runtime::applySelections(const std::map<std::string, std::string>& selected) {
    for (const auto& [group, proxy] : selected) {
        (void)select(group, proxy);
    }
}

std::string Runtime::select(const std::string& groupName, const std::string& proxy) {
    // GLOBAL is not looked up among the configured groups, so its membership is tested directly: a
    // built-in, a known proxy or a configured group is accepted.
    if (groupName == kGlobal) {
        if (!isBuiltinProxy(proxy) && findProxy(proxy) == nullptr &&
            config_.findGroup(proxy) == nullptr) {
            return fmt::format("\"{}\" is not a member of group \"GLOBAL\"", proxy);
        }
        selected_[groupName] = proxy;
        return {};
    }
    const GroupDef* group = config_.findGroup(groupName);
    if (group == nullptr) {
        return fmt::format("proxy group \"{}\" does not exist", groupName);
    }
    if (!selectable(*group)) {
        return fmt::format("proxy group \"{}\" ({}) does not take a selection", groupName,
                           reportName(group->kind));
    }
    if (!contains(members(*group), proxy)) {
        return fmt::format("\"{}\" is not a member of group \"{}\"", proxy, groupName);
    }
    // Reached only once every check has passed, so a refused change leaves the previous choice in
    // force.
    selected_[groupName] = proxy;
    return {};
}

void Runtime::recordDelay(const std::string& proxy, int milliseconds) {
    delays_[proxy] = milliseconds;
}

nlohmann::json Runtime::proxiesReport() const {
    using Plain = nlohmann::json;
    Plain report = Plain::object();
    std::vector<std::string> globalAll;
    globalAll.reserve(2 + proxyIndex_.size() + config_.groups.size());
    globalAll.emplace_back("DIRECT");
    globalAll.emplace_back("REJECT");

    // Built-ins go in first so that a configured proxy with the same name is dropped by the
    // duplicate check in addProxy. All of them get an entry, but only DIRECT and REJECT are listed
    // as members of GLOBAL.
    for (std::string_view name : kBuiltinProxies) {
        Plain entry = Plain::object();
        entry["name"] = name;
        entry["type"] = builtinType(name);
        report[std::string(name)] = std::move(entry);
    }
    // The first proxy with a name wins, in the same order rebuildIndex() uses, so the entry
    // describes the proxy that findProxy() returns.
    auto addProxy = [&](const ProxyDef& proxy) {
        if (report.contains(proxy.name)) {
            return;
        }
        Plain entry = Plain::object();
        entry["name"] = proxy.name;
        entry["type"] = reportName(proxy);
        if (!proxy.server.empty()) {
            entry["serverDescription"] = fmt::format("{}:{}", proxy.server, proxy.port);
        }
        report[proxy.name] = std::move(entry);
        globalAll.push_back(proxy.name);
    };
    for (const auto& proxy : config_.proxies) {
        addProxy(proxy);
    }
    for (const auto& provider : config_.proxyProviders) {
        auto it = proxyProviders_.find(provider.name);
        if (it != proxyProviders_.end()) {
            for (const auto& proxy : it->second.proxies) {
                addProxy(proxy);
            }
        }
    }
    for (const auto& group : config_.groups) {
        std::vector<std::string> all = members(group);
        Plain entry = Plain::object();
        entry["name"] = group.name;
        entry["type"] = reportName(group.kind);
        // Has to come before `all` is moved into the entry, since now() reads the list.
        std::string current = now(group, all);
        entry["all"] = std::move(all);
        if (group.kind != GroupKind::LoadBalance && group.kind != GroupKind::Relay) {
            entry["now"] = current;
        }
        auto chosen = selected_.find(group.name);
        bool computed = group.kind == GroupKind::URLTest || group.kind == GroupKind::Fallback ||
                        group.kind == GroupKind::Smart;
        // Tells a user's pin apart from an automatic pick in groups that choose by delay. A
        // Selector always gives an empty string here, its choice being visible in "now".
        entry["fixed"] = computed && chosen != selected_.end() ? chosen->second : std::string();
        entry["hidden"] = group.hidden;
        if (!group.testUrl.empty()) {
            entry["testUrl"] = group.testUrl;
        }
        entry["icon"] = group.icon;
        report[group.name] = std::move(entry);
        globalAll.push_back(group.name);
    }

    // Built last because its member list is complete only after the proxies and groups above have
    // been added.
    Plain global = Plain::object();
    global["name"] = kGlobal;
    global["type"] = "Selector";
    auto chosen = selected_.find(std::string(kGlobal));
    global["now"] = chosen != selected_.end() ? chosen->second : std::string("DIRECT");
    global["all"] = std::move(globalAll);
    global["fixed"] = "";
    global["icon"] = "";
    report[std::string(kGlobal)] = std::move(global);
    return report;
}

// Follows names until one can be measured. An unselected GLOBAL, for example, becomes DIRECT on
// the first pass and gives TestUrl on the second. A name that matches nothing gives the default
// Unknown kind.
Runtime::DelayTarget Runtime::delayTarget(const std::string& name) const {
    std::string current = name;
    // Groups resolve to what they use now; loops were refused when the configuration was read,
    // the bound only guards against a provider proxy named like a group.
    for (int depth = 0; depth < 32; ++depth) {
        if (isBuiltinProxy(current)) {
            return {
                current == "DIRECT" ? DelayTarget::Kind::TestUrl : DelayTarget::Kind::Unreachable,
                {},
                0};
        }
        // Proxies are tried before groups, so a name shared by both ends the walk here. Without a
        // server address there is no host to measure, and only type "direct" can still be tested
        // through the URL.
        if (const ProxyDef* proxy = findProxy(current)) {
            if (proxy->server.empty()) {
                return {proxy->type == "direct" ? DelayTarget::Kind::TestUrl
                                                : DelayTarget::Kind::Unreachable,
                        {},
                        0};
            }
            return {DelayTarget::Kind::Server, proxy->server, proxy->port};
        }
        if (current == kGlobal) {
            auto chosen = selected_.find(current);
            current = chosen != selected_.end() ? chosen->second : std::string("DIRECT");
            continue;
        }
        const GroupDef* group = config_.findGroup(current);
        if (group == nullptr) {
            return {};
        }
        auto all = members(*group);
        std::string next = now(*group, all);
        // LoadBalance and Relay groups have no current member, so their first one stands in for
        // the test.
        current = next.empty() ? all.front() : next;
    }
    return {DelayTarget::Kind::Unreachable, {}, 0};
}

// `content` is null when nothing was loaded for the provider; the entry then has a null path, a
// count of 0 and the epoch as its update time, so the keys are the same either way.
Json Runtime::providerEntry(const ProviderDef& def, const ProviderContent* content) const {
    Json entry = Json::object();
    entry["name"] = def.name;
    entry["type"] = def.kind == ProviderKind::Proxy ? "Proxy" : "Rule";
    if (content != nullptr && !content->path.empty()) {
        entry["path"] = content->path;
    } else {
        entry["path"] = nullptr;
    }
    std::size_t count = 0;
    if (content != nullptr) {
        count = def.kind == ProviderKind::Proxy ? content->proxies.size() : content->ruleCount;
    }
    entry["count"] = count;
    entry["isUpdating"] = false;
    entry["vehicle-type"] = def.vehicle;
    entry["update-at"] =
        content != nullptr ? content->updatedAt : std::string("1970-01-01T00:00:00.000Z");
    return entry;
}

// Proxy providers are searched first, so one of them hides a rule provider with the same name.
Json Runtime::providerReport(std::string_view name) const {
    for (const auto& def : config_.proxyProviders) {
        if (def.name == name) {
            auto it = proxyProviders_.find(def.name);
            return providerEntry(def, it == proxyProviders_.end() ? nullptr : &it->second);
        }
    }
    for (const auto& def : config_.ruleProviders) {
        if (def.name == name) {
            auto it = ruleProviders_.find(def.name);
            return providerEntry(def, it == ruleProviders_.end() ? nullptr : &it->second);
        }
    }
    return Json(nullptr);
}

Json Runtime::providersReport() const {
    Json list = Json::array();
    for (const auto& def : config_.proxyProviders) {
        auto it = proxyProviders_.find(def.name);
        list.push_back(providerEntry(def, it == proxyProviders_.end() ? nullptr : &it->second));
    }
    for (const auto& def : config_.ruleProviders) {
        auto it = ruleProviders_.find(def.name);
        list.push_back(providerEntry(def, it == ruleProviders_.end() ? nullptr : &it->second));
    }
    return list;
}

}  // namespace vostrel::standin
