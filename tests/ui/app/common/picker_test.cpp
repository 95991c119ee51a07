// The save dialog as far as a headless desktop allows: without a portal the native chooser falls
// back to GTK's own dialog in this process, which the test finds among the top-level windows,
// checks (suggested name, starting folder) and answers. A cancel writes nothing; a chosen path gets
// the bytes. Writing into folders that do not exist yet is checked on its own (the dialog only
// picks in folders that exist).

#include "app/common/gtk/picker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_files.h"
#include "tests/support/ui/main_loop.h"

namespace vostrel {
namespace {

namespace fs = std::filesystem;
using engine::testing::runLoopUntil;

// The folder the chooser shows; it is set once the chooser has loaded it.
std::string currentFolder(GtkFileChooser* chooser) {
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    std::string path = folder != nullptr ? folder : "";
    g_free(folder);
    return path;
}

GtkFileChooser* openChooser() {
    GtkFileChooser* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) &&
            gtk_widget_get_visible(GTK_WIDGET(item->data))) {
            found = GTK_FILE_CHOOSER(item->data);
        }
    }
    g_list_free(windows);
    return found;
}

class PickerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

    PickerTest()
        : picker_([this] { return async::Future<std::string>::ready(downloads_.string()); }) {
        fs::create_directories(downloads_);
    }

    test_support::TempDir temp_;
    fs::path downloads_ = temp_.path() / "Downloads";
    Picker picker_;
};

TEST_F(PickerTest, DialogStartsInDownloadsWithTheSuggestedNameAndCancelWritesNothing) {
    auto saved = picker_.saveFile("diag-20261214-203000.txt", "report");
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(runLoopUntil([&] { return (chooser = openChooser()) != nullptr; }));
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    EXPECT_STREQ(name, "diag-20261214-203000.txt");
    g_free(name);
    EXPECT_TRUE(runLoopUntil([&] { return currentFolder(chooser) == downloads_.string(); }))
        << currentFolder(chooser);

    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(runLoopUntil([&] { return saved.isCompleted(); }));
    ASSERT_TRUE(saved.hasValue());
    EXPECT_EQ(saved.value(), std::nullopt);
    EXPECT_TRUE(fs::is_empty(downloads_));
}

TEST_F(PickerTest, ChosenPathGetsTheBytes) {
    const std::string bytes("line one\n\0binary\xff", 17);
    const fs::path target = temp_.path() / "new" / "folder" / "copy.txt";
    fs::create_directories(target.parent_path());  // the dialog only picks in folders that exist
    auto saved = picker_.saveFile("copy.txt", bytes);
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(runLoopUntil([&] { return (chooser = openChooser()) != nullptr; }));
    ASSERT_TRUE(gtk_file_chooser_set_current_folder(chooser, target.parent_path().c_str()));
    ASSERT_TRUE(runLoopUntil([&] { return currentFolder(chooser) == target.parent_path(); }))
        << currentFolder(chooser);
    gtk_file_chooser_set_current_name(chooser, "copy.txt");
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(runLoopUntil([&] { return saved.isCompleted(); }));
    ASSERT_TRUE(saved.hasValue());
    EXPECT_EQ(saved.value(), std::optional<std::string>(target.string()));
    EXPECT_EQ(test_support::readFile(target), bytes);
}

TEST(SavedFile, MissingFoldersAreCreatedAndABlockedFolderIsAClearError) {
    test_support::TempDir temp;
    const fs::path nested = temp.path() / "a" / "b" / "c.bin";
    writeSavedFile(nested.string(), "xyz");
    EXPECT_EQ(test_support::readFile(nested), "xyz");
    // Overwriting replaces the whole content.
    writeSavedFile(nested.string(), "1");
    EXPECT_EQ(test_support::readFile(nested), "1");

    const fs::path blocker = temp.path() / "file";
    std::ofstream(blocker) << "x";
    try {
        writeSavedFile((blocker / "c.bin").string(), "xyz");
        FAIL() << "a regular file in the folder's place must fail the write";
    } catch (const std::system_error& error) {
        EXPECT_NE(std::string(error.what()).find(blocker.string()), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(test_support::readFile(blocker), "x");
}

}  // namespace
}  // namespace vostrel
