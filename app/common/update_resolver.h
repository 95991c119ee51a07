#pragma once
// The decisions of the app-update check, as pure functions of values: which manifest sources are
// asked (the built-in manifest URL and the user's https mirrors, at most nine; a provider's
// header only as a fallback), which mirrors a manifest hands on (at most eight), whether a
// manifest holds a newer build for this platform, what state a check ends in, and whether the
// update is offered or postponed.
//
// Safe from any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/models/app_update.h"

namespace vostrel {

// The maker's addresses; deployment values.
struct UpdateEndpoints {
    std::string manifestUrl = "https://vostrel.example/update.json";
    std::string downloadPage = "https://vostrel.example/";
};

// The platform entry of a manifest that this client reads.
inline constexpr const char* kUpdatePlatform = "linux-amd64";
inline constexpr std::size_t kMaxManifestSources = 9;
// The most characters a manifest may have.
inline constexpr std::size_t kMaxManifestChars = 262144;
inline constexpr std::size_t kMaxManifestMirrors = 8;
inline constexpr std::chrono::hours kUpdateCheckInterval{1};
inline constexpr std::chrono::hours kUpdateSnooze{24};

// Trimmed text that parses as a URI with the scheme "https" and a host.
bool isHttpsUrl(const std::string& text);

// Whether an update source is set: a manifest address other than a placeholder (a host under the
// reserved names "example", "invalid", "test" or "localhost", or "example.com", "example.net",
// "example.org"): the built-in address, a user's mirror or the provider's header.
bool isPlaceholderUpdateUrl(const std::string& url);
bool hasUpdateSource(const std::string& builtInUrl, const std::vector<std::string>& mirrors,
                     const std::optional<std::string>& providerHeader);

std::vector<std::string> trustedManifestSources(const std::vector<std::string>& mirrors,
                                                const std::string& builtInUrl);
std::optional<std::string> providerManifestSource(const std::optional<std::string>& value,
                                                  const std::string& builtInUrl);
std::optional<std::vector<std::string>> parseManifestMirrors(
    const nlohmann::ordered_json& manifest);
std::optional<AppUpdateInfo> resolveAppUpdate(std::int64_t ownBuild,
                                              const nlohmann::ordered_json& manifest);
// The manifest in a fetched body: none when the body is empty, longer than kMaxManifestChars
// characters, not an object or without a non-blank "version" text; throws FormatException for a
// body that is not UTF-8 or not JSON within the nesting limit.
std::optional<nlohmann::ordered_json> decodeUpdateManifest(std::string_view text);
bool shouldRunScheduledCheck(std::int64_t lastCheckMs, bool forced, std::int64_t nowMs);
AppUpdateState applyCheckResult(const AppUpdateState& previous,
                                const std::optional<AppUpdateInfo>& info);
bool shouldAutoOfferUpdate(const std::optional<AppUpdateInfo>& info, std::int64_t nowMs,
                           std::int64_t snoozedUntilMs,
                           const std::optional<std::string>& snoozedVersion,
                           AppUpdateStatus status);

// The package's build number as an integer; 0 when it does not parse.
std::int64_t parseBuildNumber(const std::string& text);

}  // namespace vostrel
