#pragma once
// The root persisted configuration (`Config`): application settings, profiles and the current one,
// hot keys, network, VPN, theme, proxy-list and window settings, the user's core patch and the
// user scripts. Stored as one JSON text under the preference key "config"; stored text is always
// read back through Config::compatibleFromJson, which first brings older layouts up to date.
//
// Including this header brings every record of the persisted configuration (the members below and
// their own members).
//
// An immutable value (record.h): the holder replaces it as a whole on every change; members and
// lists are shared between successive versions. Safe to share between threads.

#include <functional>
#include <optional>
#include <string>

#include "app/models/app_setting.h"
#include "app/models/clash_config.h"
#include "app/models/dns.h"
#include "app/models/hot_key_action.h"
#include "app/models/network.h"
#include "app/models/profile.h"
#include "app/models/proxies_style.h"
#include "app/models/record.h"
#include "app/models/script_props.h"
#include "app/models/theme.h"
#include "app/models/window_props.h"

namespace vostrel {

namespace config_detail {

// The theme member must be an object when present; whatever it holds reads through
// ThemeProps::safeFromJson.
ThemeProps readThemeProps(const Json* value);

}  // namespace config_detail

struct Config {
    AppSettingProps appSetting{};
    List<Profile> profiles{};
    List<HotKeyAction> hotKeyActions{};
    std::optional<std::string> currentProfileId{};
    // The DNS section of the core patch replaces the profile's own DNS settings.
    bool overrideDns = false;
    NetworkProps networkProps{};
    VpnProps vpnProps{};
    ThemeProps themeProps{};
    ProxiesStyle proxiesStyle{};
    WindowProps windowProps{};
    ClashConfig patchClashConfig{};
    ScriptProps scriptProps{};

    // Where the migration reports an error it swallowed (the client's logging entry point).
    using Log = std::function<void(const std::string&)>;

    // Reads stored configuration: brings the layouts of older versions in `json` up to date, in
    // place (see config.cpp), then reads it with fromJson. A failure of the migration is logged
    // through `log` and reading goes on; a failure of fromJson reaches the caller.
    static Config compatibleFromJson(Json& json, const Log& log);

    VOSTREL_RECORD(Config)
    static constexpr auto fields() {
        return std::tuple{
            field("appSetting", &Config::appSetting),
            field("profiles", &Config::profiles),
            field("hotKeyActions", &Config::hotKeyActions),
            field("currentProfileId", &Config::currentProfileId),
            field("overrideDns", &Config::overrideDns),
            field("networkProps", &Config::networkProps),
            field("vpnProps", &Config::vpnProps),
            field("themeProps", &Config::themeProps).readWith(&config_detail::readThemeProps),
            field("proxiesStyle", &Config::proxiesStyle),
            field("windowProps", &Config::windowProps),
            field("patchClashConfig", &Config::patchClashConfig),
            field("scriptProps", &Config::scriptProps),
        };
    }
};

namespace ConfigExt {

// The profile whose id is the current profile id (the first of several); none when there is no
// such profile or no current id.
std::optional<Profile> currentProfile(const Config& config);

}  // namespace ConfigExt

}  // namespace vostrel
