#pragma once
// The digest of everything that decides the runtime configuration of one setup of the core: the
// controller skips a setup whose digest equals the last successful one. Held in memory only.
//
// computeSetupHash is a pure function; readProfileFileStamp reads the file system.

#include <cstdint>
#include <optional>
#include <string>

namespace vostrel {

struct ClashConfig;
struct OverrideData;
enum class RouteMode;
enum class WorkMode;

// The application flags that shape the runtime configuration beside the profile and the patch.
struct SetupAppFlags {
    bool overrideNetworkSettings = false;
    RouteMode routeMode{};
    bool overrideDns = false;
    bool openLogs = false;
    std::optional<std::string> scriptId;
    std::optional<std::string> scriptContent;
    WorkMode workMode{};
    std::optional<std::string> staticCountry;
    bool fullTunnel = false;
};

// What stands for the profile file's content: its modification time in microseconds since the
// Unix epoch (none when it cannot be read) and its length (0 when it cannot be read).
struct ProfileFileStamp {
    std::optional<std::int64_t> lastModifiedMicros;
    std::int64_t length = 0;
};

ProfileFileStamp readProfileFileStamp(const std::string& path);

// 32 lower-case hexadecimal digits: MD5 of the compact JSON of the six inputs, every map's keys
// sorted by UTF-16 code units. Insertion order inside any map does not change it.
std::string computeSetupHash(const std::string& profileId, const ProfileFileStamp& file,
                             const ClashConfig& patchConfig, const OverrideData& overrideData,
                             const SetupAppFlags& appFlags);

}  // namespace vostrel
