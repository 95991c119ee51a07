// The add-profile list's rows and titles with and without a clipboard candidate, what a paste
// decides, and the URL dialog's submit (trimmed; blank keeps the dialog open).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/pages/profiles/add_profile_model.h"

namespace vostrel::pages {
namespace {

// Supplies fixed labels as small functions, so the tests can predict every row title without a
// translation. The tests pass them to the row builder and compare the titles, kinds, icons and
// order of what comes back. The other cases run raw clipboard or field text through the paste and
// submit functions and compare the optional results, where an empty optional means there is
// nothing to import, show or submit.
AddProfileTexts texts() {
    AddProfileTexts t;
    t.addNamedSubscription = [](const std::string& host) { return "Add " + host; };
    t.clipboardImport = [] { return std::string("Paste subscription from clipboard"); };
    t.phoneTitle = [] { return std::string("Add from phone"); };
    t.phoneSubtitle = [] { return std::string("Scan on your phone"); };
    t.url = [] { return std::string("URL"); };
    return t;
}

// Reduces the rows to their titles in order, so one comparison checks both the count and the
// sequence.
std::vector<std::string> titles(const std::vector<AddProfileRow>& rows) {
    std::vector<std::string> out;
    for (const AddProfileRow& row : rows) {
        out.push_back(row.title);
    }
    return out;
}

TEST(AddProfileModelTest, TheClipboardRowNamesTheCandidatesHostOrOffersAPaste) {
    struct Row {
        const char* name;
        std::optional<std::string> candidate;
        std::vector<std::string> titles;
    };
    // Only the host reaches the title, in lower case: Sub.Example.com:8443 with a path and a token
    // becomes sub.example.com. A file address has an empty host and the last address lacks its
    // closing bracket, so both fall back to the paste label, just like no candidate.
    const std::vector<Row> rows = {
        {"an https candidate",
         "https://Sub.Example.com:8443/s/abc?token=1",
         {"Add sub.example.com", "URL"}},
        {"an http candidate", "http://127.0.0.1:9000/p", {"Add 127.0.0.1", "URL"}},
        {"no candidate", std::nullopt, {"Paste subscription from clipboard", "URL"}},
        {"a candidate without a host",
         "file:///etc/passwd",
         {"Paste subscription from clipboard", "URL"}},
        {"a candidate that does not parse",
         "http://[::1",
         {"Paste subscription from clipboard", "URL"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<AddProfileRow> built = addProfileRows(row.candidate, false, texts());
        EXPECT_EQ(titles(built), row.titles);
        // The title check above does not stop the test on failure, so this one does before the
        // rows are indexed.
        ASSERT_EQ(built.size(), 2u);
        EXPECT_EQ(built[0].kind, AddProfileRowKind::clipboard);
        EXPECT_EQ(built[0].icon, "copy");
        EXPECT_EQ(built[1].kind, AddProfileRowKind::url);
        EXPECT_EQ(built[1].icon, "download");
        EXPECT_FALSE(built[0].subtitle);
        EXPECT_FALSE(built[1].subtitle);
    }
}

TEST(AddProfileModelTest, ATelevisionAddsThePhoneRowBetweenClipboardAndUrl) {
    // The flag adds a row in the middle, so the address row moves from index 1 to index 2; code
    // must go by the row kind and not by a fixed position.
    const std::vector<AddProfileRow> rows = addProfileRows(std::nullopt, true, texts());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].kind, AddProfileRowKind::phone);
    EXPECT_EQ(rows[1].title, "Add from phone");
    EXPECT_EQ(rows[1].subtitle, std::optional<std::string>("Scan on your phone"));
    EXPECT_EQ(rows[2].kind, AddProfileRowKind::url);
}

TEST(AddProfileModelTest, APasteImportsAUrlItFindsAndOtherwiseOpensTheDialogWithTheRawText) {
    struct Row {
        const char* name;
        std::optional<std::string> clipboard;
        std::optional<std::string> importUrl;
        std::optional<std::string> dialogText;
    };
    const std::string huge(1 << 20, 'x');
    // At most one of the two results is set. A found address comes back trimmed, or
    // percent-decoded when it was wrapped in a deep link, and leaves the dialog text empty. Other
    // text is passed on unchanged, even a full mebibyte, and an empty clipboard sets neither.
    const std::vector<Row> rows = {
        {"a URL with blanks around it", "  https://sub.example.com/a \n",
         "https://sub.example.com/a", std::nullopt},
        {"a deep link", "vostrel://install-config?url=https%3A%2F%2Fsub.example.com%2Fb",
         "https://sub.example.com/b", std::nullopt},
        {"plain words", "hello there", std::nullopt, "hello there"},
        {"an empty clipboard", std::nullopt, std::nullopt, std::nullopt},
        {"a megabyte of text", huge, std::nullopt, huge},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PasteOutcome outcome = pasteOutcome(row.clipboard);
        EXPECT_EQ(outcome.importUrl, row.importUrl);
        EXPECT_EQ(outcome.dialogText, row.dialogText);
    }
}

TEST(AddProfileModelTest, SubmitTrimsBlanksAndABlankFieldGivesNothing) {
    struct Row {
        const char* name;
        std::string field;
        std::optional<std::string> result;
    };
    // Trimming touches the two ends only, so a blank or a control character in the middle is kept,
    // and text made up only of blanks counts as empty. In the last row the hex escape ends before
    // the letter s, which is not a hex digit, so it stands for one byte.
    const std::vector<Row> rows = {
        {"plain", "https://a.example/s", "https://a.example/s"},
        {"blanks and newlines around", " \t https://a.example/s \r\n", "https://a.example/s"},
        {"blanks inside stay", " https://a.example/s t ", "https://a.example/s t"},
        {"empty", "", std::nullopt},
        {"only blanks", "  \t\n  ", std::nullopt},
        {"control characters inside stay", "https://a.example/\x01s", "https://a.example/\x01s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The result is optional so that a blank field can be told apart from a submitted address.
        EXPECT_EQ(urlFormResult(row.field), row.result);
    }
}

}  // namespace
}  // namespace vostrel::pages
