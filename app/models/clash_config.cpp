/*
 * Supplies the defaults and custom field readers behind the core configuration patch, plus the TUN
 * section sent to the core. For a tolerant member, the patch's field list calls a readPatch
 * function, which sorts absent, object and other values before a safe reader replaces a failed
 * object with its default.
 */
#include "app/models/clash_config.h"

#include "app/models/record_impl.h"

namespace vostrel {

namespace {

// The trailing slash is needed: the functions below append a bare file name.
constexpr const char* kGeoReleaseBase =
    "https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/";

// A tolerant member: absent gives the default, only a JSON object reaches the safe reader.
template <class T, class SafeRead>
T readTolerantMember(const Json* value, SafeRead safeRead) {
    // Only a null pointer counts as absent; a Json holding null fails the object test and throws.
    if (value == nullptr)
        return T{};
    if (!value->is_object())
        value_detail::throwTypeError(T::recordName, *value);
    return safeRead(*value);
}

}  // namespace

List<std::string> defaultTunDnsHijack() {
    // Built once, on the first call, and returned by value.
    static const List<std::string> list{"any:53"};
    return list;
}

Tun Tun::safeFormJson(const Json* json) {
    if (json == nullptr)
        return Tun{};
    try {
        return fromJson(*json);
    } catch (const ModelError&) {
        // Fields already read are dropped too: an object with enable false that fails on another
        // field comes back with enable true.
        return Tun{};
    }
}

Tun TunExt::getRealTun(const Tun& tun, RouteMode /*routeMode*/) {
    // On the desktop the core always routes everything into the device; the route mode only
    // matters where the platform's VPN service routes instead.
    Tun real = tun;
    // Stored routing values are overridden: autoRoute false with one route address becomes true
    // with none. The other fields pass through.
    real.autoRoute = true;
    real.routeAddress = {};
    return real;
}

std::string defaultGeoXUrlMmdb() {
    return std::string(kGeoReleaseBase) + "geoip.metadb";
}

std::string defaultGeoXUrlAsn() {
    return std::string(kGeoReleaseBase) + "GeoLite2-ASN.mmdb";
}

std::string defaultGeoXUrlGeoip() {
    return std::string(kGeoReleaseBase) + "geoip.dat";
}

std::string defaultGeoXUrlGeosite() {
    return std::string(kGeoReleaseBase) + "geosite.dat";
}

GeoXUrl GeoXUrl::safeFormJson(const Json* json) {
    if (json == nullptr)
        return GeoXUrl{};
    try {
        return fromJson(*json);
    } catch (const ModelError&) {
        return GeoXUrl{};
    }
}

namespace clash_config_detail {

// A missing type throws like a null one, so the Selector default never applies when reading.
GroupType readProfileGroupType(const Json* value) {
    if (value == nullptr)
        value_detail::throwTypeError("String", Json());
    if (!value->is_string())
        value_detail::throwTypeError("String", *value);
    return parseProfileType(value->get_ref<const std::string&>());
}

// Must write the names parseProfileType accepts, or a stored group could not be read back.
Json writeProfileGroupType(const GroupType& type) {
    return std::string(profileTypeName(type));
}

Tun readPatchTun(const Json* value) {
    // The lambda adapts the reference to the pointer safeFormJson takes.
    return readTolerantMember<Tun>(value, [](const Json& j) { return Tun::safeFormJson(&j); });
}

Dns readPatchDns(const Json* value) {
    return readTolerantMember<Dns>(value, [](const Json& j) { return Dns::safeDnsFromJson(j); });
}

GeoXUrl readPatchGeoXUrl(const Json* value) {
    return readTolerantMember<GeoXUrl>(value,
                                       [](const Json& j) { return GeoXUrl::safeFormJson(&j); });
}

}  // namespace clash_config_detail

VOSTREL_DEFINE_RECORD(Tun)
VOSTREL_DEFINE_RECORD(GeoXUrl)
VOSTREL_DEFINE_RECORD(ProxyGroup)
VOSTREL_DEFINE_RECORD(Rule)
VOSTREL_DEFINE_RECORD(ClashConfig)

}  // namespace vostrel
