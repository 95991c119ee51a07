#pragma once
// The running configuration of the stand-in core and the reports derived from it: the proxy
// and group report of getProxies, group selections (changeProxy), the target a delay test
// measures, and the provider reports. Deciding only: no I/O happens here.
//
// Runtime is a value owned by the core's action handler on the main thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core-standin/config_model.h"

namespace vostrel::standin {

// What loading one provider's content gave.
struct ProviderContent {
    std::vector<ProxyDef> proxies;
    std::size_t ruleCount = 0;
    // The file the content came from (absolute), empty when none.
    std::string path;
    // When the content was loaded or the file last changed, ISO-8601 UTC.
    std::string updatedAt;
};

class Runtime {
  public:
    Runtime() = default;
    Runtime(CoreConfig config, std::map<std::string, ProviderContent> proxyProviders,
            std::map<std::string, ProviderContent> ruleProviders);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    Runtime(Runtime&&) = default;
    Runtime& operator=(Runtime&&) = default;

    const CoreConfig& config() const noexcept { return config_; }

    // The settings a running core takes from updateConfig. Proxies, groups and rules stay as
    // they are (the index into them stays valid).
    struct LiveSettings {
        std::uint16_t mixedPort = 0;
        std::string mode;
        std::string logLevel;
        bool allowLan = false;
        bool tunEnabled = false;
    };
    LiveSettings liveSettings() const;
    void applyLiveSettings(const LiveSettings& settings);

    // The proxy of that name, from the configuration or a provider; null when none.
    const ProxyDef* findProxy(std::string_view name) const;
    // Members of a group as a core resolves them: the listed proxies, then the proxies of the
    // providers it uses, then (include-all) every proxy; "COMPATIBLE" when that leaves none.
    std::vector<std::string> members(const GroupDef& group) const;
    // The member the group uses now.
    std::string now(const GroupDef& group, const std::vector<std::string>& members) const;

    // Applies the selected map of setupConfig: entries naming a group that can select and one of
    // its members are kept, others are dropped silently, as a core does with stale selections.
    void applySelections(const std::map<std::string, std::string>& selected);
    // changeProxy: empty on success, otherwise the reason.
    std::string select(const std::string& group, const std::string& proxy);

    // Records the result of a delay test (negative: failed).
    void recordDelay(const std::string& proxy, int milliseconds);

    // The getProxies report: name to entry for GLOBAL, every group, every proxy and the built-in
    // proxies; each entry has "name" and "type", groups also "all", "now", "fixed", "hidden",
    // "testUrl" and "icon". A plain (key-sorted) JSON map: the report of a large configuration
    // has tens of thousands of entries, and the client reads it as an unordered map.
    nlohmann::json proxiesReport() const;

    // What a delay test of `name` measures.
    struct DelayTarget {
        enum class Kind { Server, TestUrl, Unreachable, Unknown } kind = Kind::Unknown;
        std::string host;
        std::uint16_t port = 0;
    };
    DelayTarget delayTarget(const std::string& name) const;

    // One provider as getExternalProviders reports it; null when there is no such provider.
    Json providerReport(std::string_view name) const;
    // Every provider, proxy providers first.
    Json providersReport() const;

  private:
    void rebuildIndex();
    bool selectable(const GroupDef& group) const;
    Json providerEntry(const ProviderDef& def, const ProviderContent* content) const;

    CoreConfig config_;
    std::map<std::string, ProviderContent> proxyProviders_;
    std::map<std::string, ProviderContent> ruleProviders_;
    std::unordered_map<std::string, const ProxyDef*> proxyIndex_;
    // Group (or GLOBAL) to the member chosen by the user.
    std::map<std::string, std::string> selected_;
    std::unordered_map<std::string, int> delays_;
};

}  // namespace vostrel::standin
