// The about page's and developer page's decisions: what follows a manual update check, the core
// line, the update sheet's bounded notes, the adb line and the redacted headers.
#include <gtest/gtest.h>

#include <string>

#include "app/pages/about/about_model.h"
#include "app/pages/developer/developer_model.h"

namespace vostrel::pages {
namespace {

// Feeds fixed inputs to the pure functions behind two pages and compares the results with exact
// enum values, strings and lists. The update tests go from a status to an outcome, then from the
// update information to the sheet's heading, notes and mandatory flag, including input far beyond
// the size limits. The developer tests cover text built from a package name, a choice between two
// paths, and profile headers whose secrets must not survive. No page is built, so a failure points
// at the decision itself.
TEST(ManualUpdateCheck, OnlyUpToDateSaysLatestAndEveryUnknownStatusSaysFailed) {
    using about_page::UpdateCheckOutcome;
    struct Row {
        AppUpdateStatus status;
        UpdateCheckOutcome outcome;
    };
    const Row rows[] = {
        {AppUpdateStatus::available, UpdateCheckOutcome::showSheet},
        {AppUpdateStatus::downloading, UpdateCheckOutcome::showSheet},
        {AppUpdateStatus::readyToInstall, UpdateCheckOutcome::showSheet},
        {AppUpdateStatus::upToDate, UpdateCheckOutcome::latest},
        {AppUpdateStatus::checkFailed, UpdateCheckOutcome::failed},
        {AppUpdateStatus::idle, UpdateCheckOutcome::failed},
        {AppUpdateStatus::checking, UpdateCheckOutcome::failed},
        {AppUpdateStatus::verifying, UpdateCheckOutcome::failed},
        {AppUpdateStatus::error, UpdateCheckOutcome::failed},
    };
    // Each row is checked twice: first with the default second argument, then with false for a
    // missing update source. Only the expected failed outcome changes in the second pass. The
    // number streamed into the message identifies the failing row.
    for (const Row& row : rows) {
        EXPECT_EQ(about_page::updateCheckOutcome(row.status), row.outcome)
            << static_cast<int>(row.status);
        // Without an update source a failed check says so; the other outcomes stay.
        const UpdateCheckOutcome unset =
            row.outcome == UpdateCheckOutcome::failed ? UpdateCheckOutcome::noSource : row.outcome;
        EXPECT_EQ(about_page::updateCheckOutcome(row.status, false), unset)
            << static_cast<int>(row.status);
    }
}

TEST(AboutPage, CoreLineOnlyWithAVersion) {
    EXPECT_EQ(about_page::coreVersionLine("1.19.31"), "Core: 1.19.31");
    // An empty version gives no line at all, rather than a label with nothing after it.
    EXPECT_EQ(about_page::coreVersionLine(""), std::nullopt);
}

TEST(UpdateSheet, NotesMandatoryNoteAndHeading) {
    // Without update information there is no heading, so a caller must test the optional before
    // using it.
    EXPECT_FALSE(about_page::updateSheetContent(std::nullopt).heading.has_value());
    AppUpdateInfo info;
    info.version = "2.1.0";
    // With only a version set, the sheet has a heading, no notes and no mandatory flag, which also
    // pins the defaults of the information record.
    const auto bare = about_page::updateSheetContent(info);
    EXPECT_EQ(bare.heading, "Vostrel 2.1.0");
    EXPECT_TRUE(bare.noteLines.empty());
    EXPECT_FALSE(bare.mandatory);
    info.notes = List<std::string>{"Faster start", "Fixes"};
    info.mandatory = true;
    const auto full = about_page::updateSheetContent(info);
    EXPECT_EQ(full.noteLines, (std::vector<std::string>{"•  Faster start", "•  Fixes"}));
    EXPECT_TRUE(full.mandatory);
}

TEST(UpdateSheet, HugeNotesAreBounded) {
    AppUpdateInfo info;
    info.version = "9";
    // One note of 1 MB with line breaks and multi-byte characters, then 10,000 more lines.
    std::string huge;
    // Each round adds eight bytes in UTF-8: two for the accented letter, one for the line break
    // and five for the word with its blank. The loop therefore ends after 131072 rounds at exactly
    // 1048576 bytes.
    while (huge.size() < (1u << 20)) {
        huge += "é\nline ";
    }
    std::vector<std::string> notes{huge};
    for (int i = 0; i < 10000; ++i) {
        notes.push_back("note " + std::to_string(i));
    }
    info.notes = List<std::string>(notes);
    const auto content = about_page::updateSheetContent(info);
    // There are 10001 notes, so the list is cut at the limit. The one extra line is the closing
    // ellipsis, which tells the reader that more notes exist.
    ASSERT_EQ(content.noteLines.size(), about_page::kMaxSheetNotes + 1);
    // A note ends at its first line break, so the huge note shrinks to one letter plus an ellipsis
    // that marks the cut.
    EXPECT_EQ(content.noteLines.front(), "•  é…");
    EXPECT_EQ(content.noteLines.back(), "…");
    std::string longOne(5000, 'x');
    // Swaps two one-byte letters for one two-byte character, so the length stays 5000. Its first
    // byte is the last one within the limit and its second lies just past it, so a plain cut at
    // the limit would leave half a character.
    longOne.replace(about_page::kMaxSheetNoteBytes - 1, 2, "é");
    info.notes = List<std::string>{longOne};
    const std::string cut = about_page::updateSheetContent(info).noteLines.front();
    // Cut before the two-byte character, never inside it.
    EXPECT_EQ(cut, "•  " + std::string(about_page::kMaxSheetNoteBytes - 1, 'x') + "…");
}

TEST(DeveloperPage, AdbLineAndToastPath) {
    // The package name is used twice: as the target of the broadcast and as the prefix of the
    // action.
    EXPECT_EQ(developer_page::adbCommand("app.vostrel"),
              "adb shell am broadcast -p app.vostrel -a app.vostrel.DEBUG --es cmd help");
    EXPECT_EQ(developer_page::suggestedFileName("/home/u/diag/diag-20260101-120000.txt"),
              "diag-20260101-120000.txt");
    // The first path is reported unless a second one is given, which then takes precedence.
    EXPECT_EQ(developer_page::writtenPathForToast("/d/r.txt", std::nullopt), "/d/r.txt");
    EXPECT_EQ(developer_page::writtenPathForToast("/d/r.txt", std::string("/x/y.txt")), "/x/y.txt");
}

TEST(DeveloperPage, HeadersAreRedactedInOrder) {
    EXPECT_TRUE(developer_page::redactedHeadersOf(std::nullopt).empty());
    Profile profile;
    profile.providerHeaders = Map<std::string, std::string>{
        {"profile-title", "Home"},
        {"support-url", "https://help.example/?token=0123456789abcdef0123456789abcdef01"},
    };
    const DiagnosticsHeaders headers = developer_page::redactedHeadersOf(profile);
    // Stops the test here if the count is wrong, because the lines below index both entries.
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].first, "profile-title");
    EXPECT_EQ(headers[0].second, "Home");
    EXPECT_EQ(headers[1].first, "support-url");
    // The token has 34 characters and the search uses its first 32, so a value that merely lost
    // the token's last two characters would still fail.
    EXPECT_EQ(headers[1].second.find("0123456789abcdef0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace vostrel::pages
