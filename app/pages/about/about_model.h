#pragma once
// What the about page and the manual update check decide, without GTK: what follows a manual
// check (the update sheet, or which notice), the core line under the version, and the sheet's
// content with its notes bounded so that a huge manifest cannot swamp the window.
//
// Pure functions; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/models/app_update.h"

namespace vostrel::pages::about_page {

enum class UpdateCheckOutcome {
    // A release is on offer: the update sheet.
    showSheet,
    // The newest release is the running one: the "already the latest version" notice.
    latest,
    // The check failed or ended in no known result: the "could not check" notice.
    failed,
    // The check failed and no update source is set (only a placeholder address): the "no update
    // source" notice instead of blaming the connection.
    noSource,
};
// Only `upToDate` says the client is the latest; every failed or unknown status says the check
// failed (an error thrown inside the check leaves the status where the notifier put it), or that
// no source is set when `sourceSet` is false.
UpdateCheckOutcome updateCheckOutcome(AppUpdateStatus status, bool sourceSet = true);

// "Core: " and the version, or nothing when the version text is empty.
std::optional<std::string> coreVersionLine(const std::string& coreVersion);

// At most this many notes are shown, each cut to this many bytes (on a character boundary);
// a cut list ends with a line "…".
inline constexpr std::size_t kMaxSheetNotes = 60;
inline constexpr std::size_t kMaxSheetNoteBytes = 600;

struct UpdateSheetContent {
    // Without a release the caller shows its "check for updates" title.
    std::optional<std::string> heading;
    // Each line already carries its bullet: "•  note".
    std::vector<std::string> noteLines;
    bool mandatory = false;
};
UpdateSheetContent updateSheetContent(const std::optional<AppUpdateInfo>& info);

}  // namespace vostrel::pages::about_page
