#pragma once
// The runtime configuration the core receives with its setup: the profile's configuration as the
// core parsed it (after the user's script), overlaid with the application's settings, the
// controller address and secret, the cached provider files, the rule override and the work-mode
// passes. Also the profile's own network settings read back into the patch.
//
// The global state's assembly gathers the inputs (core parse, script, provider paths) and calls
// these; everything here is pure: values in, a new map and log lines out. A section of the wrong
// shape fails with RuntimeConfigError naming the section, so a broken profile gives a clear error
// instead of a half-assembled map.
//
// Safe from any thread, apart from apiSecret's first call (made on the UI thread).

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/models/clash_config.h"
#include "app/models/json.h"
#include "app/models/profile.h"

namespace vostrel {

// A section of the configuration is not of the kind the assembly needs ("rules" not a list, ...).
class RuntimeConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The controller secret of this process: 64 lower-case hexadecimal digits from the secure random
// source, made at the first call and never stored.
const std::string& apiSecret();

// The pieces of a hosts or nameserver-policy value split at every run of commas, blanks and
// semicolons, empty pieces dropped.
std::vector<std::string> splitAddressList(std::string_view value);
// The list of pieces when there are two or more, else the value text itself.
Json addressListValue(const std::string& value);

// One remote provider whose cache file the assembly points at: kind "proxies" or "rules".
struct ProviderFile {
    std::string kind;
    std::string url;
    friend bool operator<(const ProviderFile& a, const ProviderFile& b) {
        return std::tie(a.kind, a.url) < std::tie(b.kind, b.url);
    }
};

// The http providers with a url in "proxy-providers" and "rule-providers"; sections of the wrong
// shape are skipped here (the assembly reports them).
std::vector<ProviderFile> providerFilesOf(const Json& config);

struct RuntimeConfigInputs {
    // The profile's configuration after the script, rules under "rules".
    Json profileConfig;
    // The patch as the caller hands it in (mode and TUN enable already set by the caller).
    ClashConfig patch;
    RouteMode routeMode{};
    bool openLogs = false;
    bool overrideNetworkSettings = false;
    bool overrideDns = false;
    // A script is selected: it owns the rules, the override is left out.
    bool scriptSelected = false;
    std::string secret;
    // The current profile (id, override data, work mode, country, full tunnel).
    Profile profile;
    // The cache file of each provider of providerFilesOf(profileConfig).
    std::map<ProviderFile, std::string> providerPaths;
    // Receives each log line as it happens (a failure later keeps the earlier lines).
    std::function<void(const std::string&)> log;
};

// Every step after the script, in order. Throws RuntimeConfigError (or the work-mode passes'
// ConfigTreeError) for a section of the wrong shape.
Json assembleRuntimeConfig(RuntimeConfigInputs inputs);

// The patch with ipv6, allow-lan, mixed-port, find-process-mode and the TUN stack taken from the
// profile's own configuration where it has them. Throws RuntimeConfigError for a value of the
// wrong type.
ClashConfig networkSettingsFromProfile(const Json& profileConfig, const ClashConfig& patch);

}  // namespace vostrel
