/*
 * Loads small application libraries through startAppLibrary and checks what their entry function
 * receives and how a failed start is reported. After a start, RecordingApp looks into the
 * recording library and returns what its entry stored: the arguments, the view and the number of
 * calls. That count runs on across starts within the process, so the order of the tests matters to
 * the one that checks it as a total.
 */
#include "platform/engine/app_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/engine/recording_app.h"

namespace vostrel::engine {
namespace {

using testing::RecordingApp;

TEST(AppLibraryTest, EntryReceivesTheViewAndTheArgumentsInOrder) {
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
    };
    // The last row guards against arguments being split, dropped or re-encoded: its empty string
    // has to come back as the second of four.
    const Row rows[] = {
        {"no arguments", {}},
        {"one flag", {"--silent"}},
        {"blanks, empty and non-ASCII kept as given",
         {"two words", "", "d\xc3\xa9j\xc3\xa0", "--ci-e2e-plan=/tmp/plan.json"}},
    };
    // Any distinct address: the recording library stores the handle and never uses it.
    int viewStandIn = 0;
    auto* view = reinterpret_cast<VostrelEngineView*>(&viewStandIn);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = startAppLibrary(VOSTREL_TEST_APP_RECORDS_PATH, view, row.arguments);
        ASSERT_TRUE(result.started) << result.error;
        EXPECT_TRUE(result.error.empty());
        const RecordingApp app(VOSTREL_TEST_APP_RECORDS_PATH);
        ASSERT_TRUE(app.loaded());
        EXPECT_EQ(app.arguments(), row.arguments);
        // An argv array ends with a null pointer after its last argument, and an entry may rely on
        // that instead of the count.
        EXPECT_TRUE(app.argvTerminated());
        EXPECT_EQ(app.view(), view);
    }
    // This is a total, one call for each of the three rows, so it holds when nothing in the
    // process has called the recording entry before. The preload test further down compares a
    // difference instead.
    EXPECT_EQ(RecordingApp(VOSTREL_TEST_APP_RECORDS_PATH).calls(),
              static_cast<int>(std::size(rows)));
}

TEST(AppLibraryTest, FailureToStartComesBackAsOneSentence) {
    struct Row {
        const char* name;
        std::string path;
        std::vector<std::string> expectedParts;
    };
    // The rows fail at successive stages: loading the library, finding its entry, the status the
    // entry returns and an exception it throws. Each stage has its own wording.
    const Row rows[] = {
        {"missing library",
         VOSTREL_TEST_APP_DIR "/libvostrel_app_missing.so",
         {"cannot load the application library: ", "libvostrel_app_missing.so",
          "No such file or directory"}},
        {"unresolved symbol",
         VOSTREL_TEST_APP_UNRESOLVED_PATH,
         {"cannot load the application library: ", "vostrel_test_symbol_that_does_not_exist"}},
        {"no entry function",
         VOSTREL_TEST_APP_NO_ENTRY_PATH,
         {"the application library ", VOSTREL_TEST_APP_NO_ENTRY_PATH,
          " has no entry function vostrel_app_entry"}},
        {"non-zero status",
         VOSTREL_TEST_APP_FAILS_PATH,
         {"the application entry returned status 3"}},
        {"entry throws",
         VOSTREL_TEST_APP_THROWS_PATH,
         {"the application entry failed: configuration unreadable"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AppStartResult result;
        // An exception from the entry has to be turned into an error text before it gets here. The
        // result is declared outside because the macro runs the statement in a block of its own.
        EXPECT_NO_THROW(result = startAppLibrary(row.path, nullptr, {"--flag"}));
        EXPECT_FALSE(result.started);
        // Each part may stand anywhere in the sentence, so the loader's own words around it are
        // free to differ.
        for (const auto& part : row.expectedParts) {
            EXPECT_NE(result.error.find(part), std::string::npos)
                << "missing \"" << part << "\" in: " << result.error;
        }
    }
}

// A preload only loads: the start still calls the entry once, and a library that cannot be loaded
// is reported by the start with the loader's own reason, whether the preload has finished or not.
TEST(AppLibraryTest, APreloadLeavesTheEntryAndEveryFailureToTheStart) {
    struct Row {
        const char* name;
        const char* path;
        const char* errorPart;  // null: starts
    };
    const Row rows[] = {
        {"loads", VOSTREL_TEST_APP_RECORDS_PATH, nullptr},
        {"missing library", VOSTREL_TEST_APP_DIR "/libvostrel_app_missing.so",
         "No such file or directory"},
        {"unresolved symbol", VOSTREL_TEST_APP_UNRESOLVED_PATH,
         "vostrel_test_symbol_that_does_not_exist"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Earlier starts in this process have already raised the count, so it is read first and
        // compared by difference.
        const int callsBefore = RecordingApp(VOSTREL_TEST_APP_RECORDS_PATH).calls();
        preloadAppLibrary(row.path);
        // Follows the preload without waiting, so the start has to cope with one that is still
        // under way.
        const AppStartResult result = startAppLibrary(row.path, nullptr, {});
        if (row.errorPart == nullptr) {
            EXPECT_TRUE(result.started) << result.error;
            // One more call, not two: the preload itself must not have run the entry.
            EXPECT_EQ(RecordingApp(VOSTREL_TEST_APP_RECORDS_PATH).calls(), callsBefore + 1);
        } else {
            EXPECT_FALSE(result.started);
            EXPECT_NE(result.error.find("cannot load the application library: "), std::string::npos)
                << result.error;
            EXPECT_NE(result.error.find(row.errorPart), std::string::npos) << result.error;
        }
    }
}

}  // namespace
}  // namespace vostrel::engine
