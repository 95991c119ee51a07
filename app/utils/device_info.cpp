/*
 * Derives a short device identifier and reads the system's name and version from os-release.
 * getDeviceDetails first asks the store for a saved identifier; without one it tries the machine
 * id, then os-release, hashes the result and saves it. The os fields come from their own read of
 * os-release, so either half can be none while the other is filled. The get, set and log callbacks
 * may each be empty and are tested before use.
 */
#include "app/utils/device_info.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "app/common/string_ext.h"

namespace vostrel {

namespace {

struct OsRelease {
    // The defaults os-release(5) gives for absent keys.
    std::string id = "linux";
    std::string name = "Linux";
    std::optional<std::string> versionId;
};

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream content;
    // An empty file sets failbit on `content`, not on `file`, so it gives an empty string rather
    // than none.
    content << file.rdbuf();
    if (file.bad()) {
        return std::nullopt;
    }
    return content.str();
}

// A shell-style value: unquoted, or in single or double quotes with backslash escapes.
std::string unquote(std::string_view value) {
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The character after a backslash is taken as it is, so \n gives n; a backslash at the
        // very end has nothing to escape and is kept.
        if (value[i] == '\\' && i + 1 < value.size()) {
            ++i;
        }
        out.push_back(value[i]);
    }
    return out;
}

OsRelease parseOsRelease(std::string_view text) {
    OsRelease release;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        // For a last line without a line feed `end` is npos, and substr then takes all that is
        // left.
        std::string_view line = trimAscii(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos) {
            continue;
        }
        std::string_view key = line.substr(0, equals);
        // Only the first "=" splits the line, so a value may contain more of them. When a key is
        // repeated, the last one wins.
        std::string value = unquote(line.substr(equals + 1));
        if (key == "ID") {
            release.id = value;
        } else if (key == "NAME") {
            release.name = value;
        } else if (key == "VERSION_ID") {
            release.versionId = value;
        }
    }
    return release;
}

std::optional<OsRelease> readOsRelease(const DeviceInfoPaths& paths) {
    auto text = readFile(paths.osRelease);
    // The fallback is for a file that cannot be read; an empty one still counts as read and parses
    // to the defaults.
    if (!text) {
        text = readFile(paths.osReleaseFallback);
    }
    return text ? std::optional(parseOsRelease(*text)) : std::nullopt;
}

// machine-id(5): 32 lower-case hexadecimal digits and a line feed; "uninitialized" or an empty
// file mean the machine has none yet.
std::optional<std::string> readMachineId(const std::string& path) {
    auto text = readFile(path);
    if (!text) {
        return std::nullopt;
    }
    std::string id(trimAscii(*text));
    bool valid = id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                 });
    return valid ? std::optional(id) : std::nullopt;
}

}  // namespace

// Equal input gives an equal identifier. Only a to f are changed, so "3fa9" becomes "3FA9".
std::string generateCompact16CharId(const std::string& platformId) {
    std::string id = sha256Hex(platformId).substr(0, 16);
    std::transform(id.begin(), id.end(), id.begin(), [](char c) {
        return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return id;
}

DeviceInfoService::DeviceInfoService(DeviceIdStore store, Log log, DeviceInfoPaths paths)
    : store_(std::move(store)), log_(std::move(log)), paths_(std::move(paths)) {}

DeviceDetails DeviceInfoService::getDeviceDetails() const {
    DeviceDetails details;
    details.hardwareId = getOrCreatePersistentHwid();
    if (auto release = readOsRelease(paths_)) {
        details.os = "Linux";
        details.osVersion = release->versionId;
        details.model = release->name;
    }
    return details;
}

std::optional<std::string> DeviceInfoService::getOrCreatePersistentHwid() const {
    try {
        // A stored identifier wins over the machine's files, so it stays the same when those
        // change later. An empty stored text counts as absent.
        auto stored = store_.get ? store_.get(kPersistentHwidKey) : std::nullopt;
        if (stored && !stored->empty()) {
            return stored;
        }
        auto platformId = getPlatformDeviceId();
        if (!platformId || platformId->empty()) {
            if (log_) {
                log_("ERROR: Device ID is null or empty");
            }
            return std::nullopt;
        }
        std::string id = generateCompact16CharId(*platformId);
        if (store_.set) {
            store_.set(kPersistentHwidKey, id);
        }
        return id;
    } catch (const std::exception& error) {
        if (log_) {
            log_(std::string("ERROR getting HWID: ") + error.what());
        }
        return std::nullopt;
    }
}

std::optional<std::string> DeviceInfoService::getPlatformDeviceId() const {
    if (auto machineId = readMachineId(paths_.machineId)) {
        return machineId;
    }
    auto release = readOsRelease(paths_);
    if (!release) {
        if (log_) {
            log_("Failed to get platform device ID: neither " + paths_.machineId + " nor " +
                 paths_.osRelease + " can be read");
        }
        return std::nullopt;
    }
    // With neither ID nor NAME in os-release this is "linux-Linux".
    return release->id + "-" + release->name;
}

}  // namespace vostrel
