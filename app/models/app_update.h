#pragma once
// The records of the check for a newer release of the client: AppUpdateInfo, one newer release
// as the update resolver found it in a release manifest, and AppUpdateState, what the update
// check keeps and the update sheet and settings screens show. Neither is persisted or sent, so
// neither has a JSON form.
//
// This client only ever changes `status` and `info`: every state it builds has `progress` 0.0,
// no `error` and `dismissed` false, which are kept so that the state reads the same in logs.
//
// Immutable values; safe to share between threads.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "app/models/record.h"

namespace vostrel {

struct AppUpdateInfo {
    // As shown to the user: trimmed, without a leading "v".
    std::string version{};
    // Greater than the running client's build.
    std::int64_t build = 0;
    List<std::string> notes{};
    // The download address for this platform; never empty.
    std::string url{};
    // Lower case, as the manifest gives it.
    std::optional<std::string> sha256{};
    bool mandatory = false;
    std::optional<std::string> minSupported{};

    VOSTREL_RECORD(AppUpdateInfo)
    static constexpr auto fields() {
        return std::tuple{
            field("version", &AppUpdateInfo::version).required(),
            field("build", &AppUpdateInfo::build).required(),
            field("notes", &AppUpdateInfo::notes).required(),
            field("url", &AppUpdateInfo::url).required(),
            field("sha256", &AppUpdateInfo::sha256),
            field("mandatory", &AppUpdateInfo::mandatory).required(),
            field("minSupported", &AppUpdateInfo::minSupported),
        };
    }
};

struct AppUpdateState {
    AppUpdateStatus status = AppUpdateStatus::idle;
    // The release found by the last successful check; kept when a later check fails.
    std::optional<AppUpdateInfo> info{};
    double progress = 0.0;
    std::optional<std::string> error{};
    bool dismissed = false;

    VOSTREL_RECORD(AppUpdateState)
    static constexpr auto fields() {
        return std::tuple{
            field("status", &AppUpdateState::status),       field("info", &AppUpdateState::info),
            field("progress", &AppUpdateState::progress),   field("error", &AppUpdateState::error),
            field("dismissed", &AppUpdateState::dismissed),
        };
    }
};

}  // namespace vostrel
