// The JSON key-value file: opening (missing, corrupt), atomic writes, and failed writes that lose
// nothing.

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/async/test_loop.h"
#include "platform/services/platform_exceptions.h"
#include "platform/services/store/atomic_file.h"
#include "platform/services/store/key_value_store.h"
#include "tests/support/temp_files.h"

namespace vostrel::services {
namespace {

namespace fs = std::filesystem;
using vostrel::test_support::readFile;

// Each test gets a new fixture and so its own temporary directory. Nothing here creates the "app"
// subdirectory for the store tests up front, so the first successful write has to create it along
// with the file.
class KeyValueStoreTest : public ::testing::Test {
  protected:
    // Opening settles on the test loop, so the loop runs before value() is read. A failed opening
    // would throw here; a test that expects one calls openJsonFileStore itself and inspects the
    // future.
    std::shared_ptr<KeyValueStore> open(FileWriter writer = {}) {
        auto opening = openJsonFileStore(file().string(), std::move(writer));
        async::runUntilIdle();
        return opening.value();
    }
    template <class T>
    T valueOf(async::Future<T> future) {
        async::runUntilIdle();
        return future.value();
    }
    fs::path file() const { return dir_ / "app" / "shared_preferences.json"; }

    // Must stay declared before dir_: members are initialised in declaration order, and dir_
    // refers to the path that temp_ hands out.
    vostrel::test_support::TempDir temp_;
    const fs::path& dir_ = temp_.path();
};

TEST_F(KeyValueStoreTest, MissingFileIsAnEmptyStoreAndChangesPersist) {
    auto store = open();
    EXPECT_FALSE(store->containsKey("config"));
    EXPECT_TRUE(valueOf(store->setString("config", "{\"a\":1}")));
    EXPECT_TRUE(valueOf(store->setInt("socks_port", 7891)));
    EXPECT_TRUE(valueOf(store->setBool("sendDeviceHeaders", false)));
    // The exact text fixes compact output in insertion order. Sorted keys would put
    // sendDeviceHeaders before socks_port.
    EXPECT_EQ(readFile(file()),
              R"({"config":"{\"a\":1}","socks_port":7891,"sendDeviceHeaders":false})");
    // The atomic write goes through a sibling file with this suffix, which must be gone once the
    // write has finished.
    EXPECT_FALSE(fs::exists(file().string() + ".tmp"));

    auto again = open();
    EXPECT_EQ(again->getString("config"), "{\"a\":1}");
    EXPECT_EQ(again->getInt("socks_port"), 7891);
    EXPECT_EQ(again->getBool("sendDeviceHeaders"), false);
    EXPECT_EQ(again->getString("socks_port"), std::nullopt) << "wrong kind reads as absent";

    // Success is no sign that the key was there: removing a missing key answers true as well.
    EXPECT_TRUE(valueOf(again->remove("config")));
    EXPECT_TRUE(valueOf(again->remove("never there")));
    EXPECT_FALSE(open()->containsKey("config"));
    EXPECT_TRUE(valueOf(again->clear()));
    // Clearing leaves a valid empty object in place instead of deleting the file.
    EXPECT_EQ(readFile(file()), "{}");
}

TEST_F(KeyValueStoreTest, FileThatIsNotAJsonObjectFailsTheOpeningAndStaysAsItWas) {
    // The first text does not parse; the other two are valid JSON whose top level is an array and
    // a string.
    for (const std::string text : {"not json at all", "[1,2]", "\"text\""}) {
        SCOPED_TRACE(text);
        fs::create_directories(file().parent_path());
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before the store opens it. A later pass truncates the text of the one before.
        std::ofstream(file()) << text;
        auto opening = openJsonFileStore(file().string());
        async::runUntilIdle();
        ASSERT_TRUE(opening.hasError());
        EXPECT_THROW(opening.value(), FormatException);
        EXPECT_EQ(readFile(file()), text);
    }
}

TEST_F(KeyValueStoreTest, RefusedWriteKeepsFileAndMemoryAsTheyWere) {
    bool refuse = false;
    // The switch is captured by reference, so one store can first write for real and then be
    // refused, without being reopened.
    auto store = open([&refuse](const std::string& path, std::string_view bytes) {
        if (refuse) {
            throw std::system_error(ENOSPC, std::generic_category(), "disk full");
        }
        writeFileAtomically(path, bytes);
    });
    ASSERT_TRUE(valueOf(store->setString("config", "old")));
    refuse = true;
    // A refused write is an ordinary false, not a failed future; valueOf would throw on the
    // latter.
    EXPECT_FALSE(valueOf(store->setString("config", "new")));
    EXPECT_FALSE(valueOf(store->setString("other", "x")));
    EXPECT_FALSE(valueOf(store->remove("config")));
    EXPECT_FALSE(valueOf(store->clear()));
    EXPECT_EQ(store->getString("config"), "old");
    EXPECT_FALSE(store->containsKey("other"));
    EXPECT_EQ(readFile(file()), R"({"config":"old"})");
}

// A full disk while writing the temporary file leaves the target untouched and no temporary file.
TEST_F(KeyValueStoreTest, AtomicWriteOnAFullDiskLeavesTheTarget) {
    fs::path target = dir_ / "data.json";
    writeFileAtomically(target.string(), "before");
    // Every write to /dev/full fails with ENOSPC, and the link sits where the temporary file is to
    // be written.
    fs::create_symlink("/dev/full", target.string() + ".tmp");
    EXPECT_THROW(writeFileAtomically(target.string(), "after"), std::system_error);
    EXPECT_EQ(readFile(target), "before");
    // symlink_status looks at the link itself and not at the device behind it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target.string() + ".tmp")));
    // The mask drops the set-id and sticky bits; what remains must be 0600, readable and writable
    // by the owner alone.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace vostrel::services
