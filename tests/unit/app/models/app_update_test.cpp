// The app-update records: value equality over the notes in order, copies that keep the found
// release, and the text form of the initial state.

#include "app/models/app_update.h"

#include <gtest/gtest.h>

namespace vostrel {
namespace {

// Builds a sample release anew on each call, so the equality checks compare separate objects by
// value. Tests change one member of a copy and look at what equality, hash and text form make of
// it. The text form prints absent optionals as null.
AppUpdateInfo release() {
    return AppUpdateInfo{.version = "1.4.0",
                         .build = 140,
                         .notes = {"Faster start", "Fixes"},
                         .url = "https://downloads.invalid/vostrel-1.4.0.tar.gz",
                         .sha256 = "ab12",
                         .mandatory = false,
                         .minSupported = std::nullopt};
}

TEST(AppUpdateTest, InfosDifferingOnlyInNoteOrderAreNotEqual) {
    AppUpdateInfo reordered = release();
    // Same notes, other order: the list compares by position, so the swap alone makes the records
    // unequal.
    reordered.notes = {"Fixes", "Faster start"};
    EXPECT_NE(reordered, release());
    EXPECT_EQ(release(), release());
    EXPECT_EQ(release().hashCode(), release().hashCode());
}

TEST(AppUpdateTest, CopyWithANewStatusKeepsTheInfo) {
    const AppUpdateState available{.status = AppUpdateStatus::available, .info = release()};
    // Only the status is assigned on the copy. The info must survive, so a failed check still
    // carries the release found before.
    AppUpdateState failed = available;
    failed.status = AppUpdateStatus::checkFailed;
    EXPECT_EQ(failed.info, release());
    EXPECT_NE(failed, available);
}

TEST(AppUpdateTest, TextFormOfTheInitialState) {
    EXPECT_EQ(AppUpdateState{}.toString(),
              "AppUpdateState(status: AppUpdateStatus.idle, info: null, progress: 0.0, error: "
              "null, dismissed: false)");
    EXPECT_EQ(release().toString(),
              "AppUpdateInfo(version: 1.4.0, build: 140, notes: [Faster start, Fixes], url: "
              "https://downloads.invalid/vostrel-1.4.0.tar.gz, sha256: ab12, mandatory: false, "
              "minSupported: null)");
}

}  // namespace
}  // namespace vostrel
