#include "app/common/setup_hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "app/models/clash_config.h"
#include "app/models/json.h"
#include "app/models/profile.h"

namespace vostrel {

namespace {

// UTF-8 to UTF-16 code units; a malformed byte becomes U+FFFD.
std::u16string utf16Units(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80   ? 1
                             : lead < 0xC2 ? 0
                             : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3
                             : lead < 0xF5 ? 4
                                           : 0;
        char32_t code = length == 1   ? lead
                        : length == 2 ? lead & 0x1F
                        : length == 3 ? lead & 0x0F
                                      : lead & 0x07;
        bool whole = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; whole && k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!whole) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}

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
    std::vector<std::pair<std::u16string, Json::const_iterator>> keys;
    keys.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) {
        keys.emplace_back(utf16Units(it.key()), it);
    }
    std::sort(keys.begin(), keys.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    Json map = Json::object();
    for (const auto& [units, it] : keys) {
        map[it.key()] = canonicalize(it.value());
    }
    return map;
}

std::string md5Hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 digest failed");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0F]);
    }
    return hex;
}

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
    auto size = std::filesystem::file_size(path, error);
    if (!error) {
        stamp.length = static_cast<std::int64_t>(size);
    }
    return stamp;
}

std::string computeSetupHash(const std::string& profileId, const ProfileFileStamp& file,
                             const ClashConfig& patchConfig, const OverrideData& overrideData,
                             const SetupAppFlags& appFlags) {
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
