#pragma once
// The device headers of a subscription request: a device identifier derived once from the machine
// and then kept in the preference store, and the operating system's name and version from
// os-release.
//
// DeviceInfoService reads two small files and the injected store synchronously; a new service may
// be made for every request. Main thread (the store's thread).

#include <functional>
#include <optional>
#include <string>

namespace vostrel {

// The values of the "x-hwid", "x-device-os", "x-ver-os" and "x-device-model" headers.
struct DeviceDetails {
    std::optional<std::string> hardwareId;
    std::optional<std::string> os;
    std::optional<std::string> osVersion;
    std::optional<std::string> model;

    friend bool operator==(const DeviceDetails&, const DeviceDetails&) = default;
};

// Where the identifier is kept: get and set of a text by key (the preference store). Either may
// throw; the service logs and goes on.
struct DeviceIdStore {
    std::function<std::optional<std::string>(const std::string& key)> get;
    std::function<void(const std::string& key, const std::string& value)> set;
};

// The machine's own files; tests point them elsewhere.
struct DeviceInfoPaths {
    std::string machineId = "/etc/machine-id";
    std::string osRelease = "/etc/os-release";
    // Read when osRelease is missing, as os-release(5) says.
    std::string osReleaseFallback = "/usr/lib/os-release";
};

inline constexpr const char* kPersistentHwidKey = "app_persistent_hwid";

class DeviceInfoService {
  public:
    using Log = std::function<void(const std::string& line)>;

    DeviceInfoService(DeviceIdStore store, Log log, DeviceInfoPaths paths = {});

    // Never fails: a missing identifier or unreadable os-release leaves those values none.
    DeviceDetails getDeviceDetails() const;

  private:
    std::optional<std::string> getOrCreatePersistentHwid() const;
    std::optional<std::string> getPlatformDeviceId() const;

    DeviceIdStore store_;
    Log log_;
    DeviceInfoPaths paths_;
};

// The first 16 hexadecimal digits of SHA-256 of the text's bytes, in upper case.
std::string generateCompact16CharId(const std::string& platformId);

}  // namespace vostrel
