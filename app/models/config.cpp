#include "app/models/config.h"

#include "app/models/record_impl.h"

#include <exception>

namespace vostrel {

namespace {

// The value under `key` of an object, or nullptr when the key is missing, holds null, or `json`
// is no object.
Json* presentValue(Json& json, const char* key) {
    if (!json.is_object())
        return nullptr;
    auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return nullptr;
    return &*it;
}

Json& requireObject(Json& value, const char* key) {
    if (!value.is_object()) {
        std::string message(key);
        message += ": expected Map, got ";
        message += jsonKindName(value);
        throw ModelError::type(std::move(message));
    }
    return value;
}

// Older versions kept the VPN access list at the top level ("accessControl", switched on by
// "isAccessControl"); it now lives in vpnProps. Without a vpnProps object there is nowhere to move
// it, and the default VPN settings apply.
void moveAccessControlIntoVpnProps(Json& json) {
    Json* accessControl = presentValue(json, "accessControl");
    if (accessControl == nullptr)
        return;
    requireObject(*accessControl, "accessControl");
    auto switchedOn = json.find("isAccessControl");
    (*accessControl)["enable"] = switchedOn == json.end() ? Json() : *switchedOn;
    if (Json* vpnProps = presentValue(json, "vpnProps")) {
        requireObject(*vpnProps, "vpnProps")["accessControl"] = *accessControl;
    }
}

// The proxy list's icon style "standard" was renamed "icon".
void renameStandardIconStyle(Json& json) {
    Json* proxiesStyle = presentValue(json, "proxiesStyle");
    if (proxiesStyle == nullptr || !proxiesStyle->is_object())
        return;
    auto iconStyle = proxiesStyle->find("iconStyle");
    if (iconStyle != proxiesStyle->end() && *iconStyle == "standard")
        *iconStyle = "icon";
}

}  // namespace

ThemeProps config_detail::readThemeProps(const Json* value) {
    if (value != nullptr && !value->is_object())
        value_detail::throwTypeError("ThemeProps", *value);
    return ThemeProps::safeFromJson(value);
}

Config Config::compatibleFromJson(Json& json, const Log& log) {
    // The old top-level keys stay in the map; the reader ignores them and the next save drops them.
    try {
        moveAccessControlIntoVpnProps(json);
        renameStandardIconStyle(json);
    } catch (const std::exception& error) {
        if (log)
            log(std::string("[config] swallowed config migration error: ") + error.what());
    }
    return fromJson(json);
}

std::optional<Profile> ConfigExt::currentProfile(const Config& config) {
    return ProfilesExt::getProfile(config.profiles, config.currentProfileId);
}

VOSTREL_DEFINE_RECORD(Config)

}  // namespace vostrel
