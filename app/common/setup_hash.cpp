/*
 * Reduces the inputs of a setup to one MD5 text, so that two setups can be compared as strings.
 * computeSetupHash gathers the inputs in a JSON document, canonicalize rewrites it with sorted
 * keys at every depth, and its dump is hashed. The profile file enters only through the stamp its
 * caller passes in, so a change that keeps both time and length goes unnoticed.
 */
#include "app/common/setup_hash.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/common/string_ext.h"
#include "app/models/clash_config.h"
#include "app/models/json.h"
#include "app/models/profile.h"

namespace vostrel {

namespace {

// Every map with its keys in ascending UTF-16 order, recursively; lists keep their order.
Json canonicalize(const Json& value) {
    if (value.is_array()) {
        Json list = Json::array();
        for (const Json& item : value) {
            list.push_back(canonicalize(item));
        }
        return list;
    }
    if (!value.is_object()) {
        return value;
    }
    // UTF-16 order differs from byte order above U+FFFF: U+1F30D starts with unit D83C and sorts
    // before U+FF5E, though its UTF-8 bytes sort after. The iterators stay valid because value is
    // not modified.
    std::vector<std::pair<std::u16string, Json::const_iterator>> keys;
    keys.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) {
        keys.emplace_back(utf16Units(it.key()), it);
    }
    std::sort(keys.begin(), keys.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // The sorting reaches the dump only through insertion order, so this relies on Json keeping
    // it.
    Json map = Json::object();
    for (const auto& [units, it] : keys) {
        map[it.key()] = canonicalize(it.value());
    }
    return map;
}

// None becomes null, so an absent script and an empty one give different digests.
Json optionalText(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

}  // namespace

ProfileFileStamp readProfileFileStamp(const std::string& path) {
    ProfileFileStamp stamp;
    std::error_code error;
    auto time = std::filesystem::last_write_time(path, error);
    if (!error) {
        auto system = std::chrono::file_clock::to_sys(time);
        stamp.lastModifiedMicros =
            std::chrono::duration_cast<std::chrono::microseconds>(system.time_since_epoch())
                .count();
    }
    // Asked separately from the time, so either may fail alone. The error is tested before size is
    // used, because a failed call returns the largest unsigned value.
    auto size = std::filesystem::file_size(path, error);
    if (!error) {
        stamp.length = static_cast<std::int64_t>(size);
    }
    return stamp;
}

std::string computeSetupHash(const std::string& profileId, const ProfileFileStamp& file,
                             const ClashConfig& patchConfig, const OverrideData& overrideData,
                             const SetupAppFlags& appFlags) {
    // A flag that shapes the configuration must be entered here too; otherwise changing it leaves
    // the digest equal and the setup is skipped.
    Json flags = Json::object();
    flags["overrideNetworkSettings"] = appFlags.overrideNetworkSettings;
    flags["routeMode"] = enumName(appFlags.routeMode);
    flags["overrideDns"] = appFlags.overrideDns;
    flags["openLogs"] = appFlags.openLogs;
    flags["scriptId"] = optionalText(appFlags.scriptId);
    flags["scriptContent"] = optionalText(appFlags.scriptContent);
    flags["workMode"] = enumName(appFlags.workMode);
    flags["staticCountry"] = optionalText(appFlags.staticCountry);
    flags["fullTunnel"] = appFlags.fullTunnel;

    Json document = Json::object();
    document["profileId"] = profileId;
    document["profileFileLastModified"] =
        file.lastModifiedMicros ? Json(*file.lastModifiedMicros) : Json(nullptr);
    document["profileFileLength"] = file.length;
    document["patchConfigJson"] = patchConfig.toJson();
    document["overrideDataJson"] = overrideData.toJson();
    document["appFlagsJson"] = std::move(flags);
    return md5Hex(dumpJson(canonicalize(document)));
}

}  // namespace vostrel
