// The JSON key-value file: opening (missing, corrupt), atomic writes, and failed writes that lose
// nothing.

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/async/test_loop.h"
#include "platform/common/nesting_limit.h"
#include "platform/services/platform_exceptions.h"
#include "platform/services/store/atomic_file.h"
#include "platform/services/store/key_value_store.h"
#include "tests/support/temp_files.h"

namespace vostrel::services {
namespace {

namespace fs = std::filesystem;
using vostrel::test_support::readFile;

// Gives every test its own temporary directory and hides the asynchronous side of the store by
// draining the test loop before a result is read.
class KeyValueStoreTest : public ::testing::Test {
  protected:
    // Opening is asynchronous, so the loop has to run before value() is called. If the opening
    // failed, value() rethrows the error and fails the test that expected a store.
    std::shared_ptr<KeyValueStore> open(FileWriter writer = {}) {
        auto opening = openJsonFileStore(file().string(), std::move(writer));
        async::runUntilIdle();
        return opening.value();
    }
    template <class T>
    T valueOf(async::Future<T> future) {
        // The change has been written or refused by the time the loop is idle; reading the future
        // sooner would find no result.
        async::runUntilIdle();
        return future.value();
    }
    // The "app" directory is not created by the fixture, so the store's first write has to create
    // it. Tests that put the file there by hand create the directory themselves.
    fs::path file() const { return dir_ / "app" / "shared_preferences.json"; }

    vostrel::test_support::TempDir temp_;
    // Refers into temp_, which must stay declared above it because members are initialised in
    // declaration order.
    const fs::path& dir_ = temp_.path();
};

TEST_F(KeyValueStoreTest, MissingFileIsAnEmptyStoreAndChangesPersist) {
    auto store = open();
    EXPECT_FALSE(store->containsKey("config"));
    EXPECT_TRUE(valueOf(store->setString("config", "{\"a\":1}")));
    EXPECT_TRUE(valueOf(store->setInt("socks_port", 7891)));
    EXPECT_TRUE(valueOf(store->setBool("sendDeviceHeaders", false)));
    // Keys appear in the order they were first set, not sorted.
    EXPECT_EQ(readFile(file()),
              R"({"config":"{\"a\":1}","socks_port":7891,"sendDeviceHeaders":false})");
    EXPECT_FALSE(fs::exists(file().string() + ".tmp"));

    // A second store on the same file has nothing but the bytes on disk to go by, so these reads
    // show what was really persisted.
    auto again = open();
    EXPECT_EQ(again->getString("config"), "{\"a\":1}");
    EXPECT_EQ(again->getInt("socks_port"), 7891);
    EXPECT_EQ(again->getBool("sendDeviceHeaders"), false);
    EXPECT_EQ(again->getString("socks_port"), std::nullopt) << "wrong kind reads as absent";

    EXPECT_TRUE(valueOf(again->remove("config")));
    // Removing a key that is absent counts as success.
    EXPECT_TRUE(valueOf(again->remove("never there")));
    EXPECT_FALSE(open()->containsKey("config"));
    // Clearing leaves a file holding an empty object; it does not delete the file.
    EXPECT_TRUE(valueOf(again->clear()));
    EXPECT_EQ(readFile(file()), "{}");
}

TEST_F(KeyValueStoreTest, FileThatIsNotAJsonObjectFailsTheOpeningAndStaysAsItWas) {
    // The last two texts are valid JSON, but their top level is not an object and so cannot hold
    // keys.
    for (const std::string text : {"not json at all", "[1,2]", "\"text\""}) {
        SCOPED_TRACE(text);
        fs::create_directories(file().parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the store reads the file.
        std::ofstream(file()) << text;
        auto opening = openJsonFileStore(file().string());
        async::runUntilIdle();
        ASSERT_TRUE(opening.hasError());
        EXPECT_THROW(opening.value(), FormatException);
        EXPECT_EQ(readFile(file()), text);
    }
}

TEST_F(KeyValueStoreTest, FileNestedTooDeepOrWithBytesAfterANulFailsTheOpening) {
    // A file nested 100,000 levels opened and then overflowed the stack on every write; bytes
    // after a NUL were taken for the end of the file and dropped at the next write.
    auto nested = [](std::size_t depth) {
        // The outer object counts as one level and the arrays make up the other depth - 1, so
        // nested(3) gives {"a":[[]]}.
        return R"({"a":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    struct Case {
        const char* name;
        std::string text;
        bool opens;
    };
    // Texts containing a NUL are built with an explicit length, since a string made from the bare
    // literal would stop at the first one. For "bytes after a NUL" that is 7 + 2 + 7 = 16 bytes.
    const std::vector<Case> cases = {
        {"as deep as allowed", nested(kMaxNestingDepth), true},
        {"one level deeper", nested(kMaxNestingDepth + 1), false},
        {"100,000 levels", nested(100000), false},
        {"bytes after a NUL", std::string("{\"a\":1}\0\0garbage", 16), false},
        {"a NUL inside a string", std::string("{\"a\":\"x\0y\"}", 12), false},
        {"brackets inside a string do not count", R"({"a":")" + std::string(100000, '[') + R"("})",
         true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << row.text;
        auto opening = openJsonFileStore(file().string());
        async::runUntilIdle();
        if (row.opens) {
            ASSERT_TRUE(opening.hasValue());
            // Opening alone is not enough: a write has to put out the whole file again, nested
            // value included, so it is tried at the greatest depth allowed.
            EXPECT_TRUE(valueOf(opening.value()->setInt("n", 1)));
        } else {
            ASSERT_TRUE(opening.hasError());
            EXPECT_THROW(opening.value(), FormatException);
            // A refused file must keep its bytes exactly, including those after the NUL.
            EXPECT_EQ(readFile(file()), row.text);
        }
    }
}

TEST_F(KeyValueStoreTest, TextThatIsNotUtf8IsRefusedAndNothingChanges) {
    // Invalid UTF-8 was reported as stored while the file held replacement characters.
    auto store = open();
    ASSERT_TRUE(valueOf(store->setString("config", "kept")));
    // The file text with "kept" stored, which each row has to end on again.
    const std::string before = readFile(file());
    struct Case {
        const char* name;
        std::string value;
        bool stored;
    };
    // The first literal is split because a hex escape takes in every hex digit that follows, and
    // the "b" would be read as part of it. A NUL is valid text, but it must not hide an invalid
    // byte behind it.
    const std::vector<Case> cases = {
        {"lone continuation byte",
         "a\x80"
         "b",
         false},
        {"truncated sequence", "caf\xC3", false},
        {"overlong encoding", "\xC0\xAF", false},
        {"invalid after a NUL", std::string("a\0\xFF", 3), false},
        {"multi-byte text", "Привет, 世界", true},
        {"NUL characters", std::string("a\0b", 3), true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(valueOf(store->setString("config", row.value)), row.stored);
        EXPECT_EQ(store->getString("config"), row.stored ? row.value : "kept");
        if (row.stored) {
            // Reads through a newly opened store, so the check covers the text on disk and not
            // just the value in memory.
            EXPECT_EQ(open()->getString("config"), row.value);
            // Puts the baseline back, so that the comparison below holds for stored and refused
            // rows alike.
            ASSERT_TRUE(valueOf(store->setString("config", "kept")));
        }
        EXPECT_EQ(readFile(file()), before);
    }
}

TEST_F(KeyValueStoreTest, RefusedWriteKeepsFileAndMemoryAsTheyWere) {
    bool refuse = false;
    // Stands in for the store's writer and holds the flag by reference, so the test can make the
    // disk appear full after a first successful write.
    auto store = open([&refuse](const std::string& path, std::string_view bytes) {
        if (refuse) {
            throw std::system_error(ENOSPC, std::generic_category(), "disk full");
        }
        writeFileAtomically(path, bytes);
    });
    ASSERT_TRUE(valueOf(store->setString("config", "old")));
    refuse = true;
    // The writer's exception arrives as a false result, not as a failed future, for replacing,
    // adding, removing and clearing alike.
    EXPECT_FALSE(valueOf(store->setString("config", "new")));
    EXPECT_FALSE(valueOf(store->setString("other", "x")));
    EXPECT_FALSE(valueOf(store->remove("config")));
    EXPECT_FALSE(valueOf(store->clear()));
    // The store must not run ahead of the file: a refused change is missing from memory too, and
    // the old value can still be read.
    EXPECT_EQ(store->getString("config"), "old");
    EXPECT_FALSE(store->containsKey("other"));
    EXPECT_EQ(readFile(file()), R"({"config":"old"})");
}

// The file is written from each value's JSON text, kept between writes, by an escaper of the
// store's own: byte for byte what the JSON library writes for the same values, through changes,
// refusals and removals.
TEST_F(KeyValueStoreTest, FileTextIsWhatTheJsonLibraryWritesThroughChangesAndRefusals) {
    bool refuse = false;
    auto store = open([&refuse](const std::string& path, std::string_view bytes) {
        if (refuse) {
            throw std::system_error(ENOSPC, std::generic_category(), "disk full");
        }
        writeFileAtomically(path, bytes);
    });
    // The ordered variant keeps insertion order as the store does; the default JSON type sorts its
    // keys, and the texts would then differ.
    nlohmann::ordered_json expected = nlohmann::ordered_json::object();
    auto libraryText = [&] {
        return expected.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    };
    std::string longText;
    while (longText.size() < 4096) {
        // The raw string contributes literal backslashes and quotes that must be escaped again,
        // while the next piece adds real control and multi-byte characters.
        longText += R"({"name":"\u00e9 caf\u00e9 \"q\"","tab":"\t","ok":true},)";
        longText += "\n\t\x01 «ünïcödé» 🚀 \\ \"";
    }
    struct Row {
        const char* name;
        std::string key;
        std::string value;
    };
    const std::vector<Row> rows = {
        {"plain text", "config", "text"},
        {"a JSON document", "config", R"({"a":"b\\c","list":[1,"x"],"u":"\u0001"})"},
        {"control characters", "config", std::string("\b\f\n\r\t\x01\x1f\x7f/", 9)},
        {"NUL characters", "config", std::string("a\0b", 3)},
        {"multi-byte text", "config", "Привет, 世界 🚀"},
        {"a long text full of escapes", "config", longText},
        {"empty text", "config", ""},
        {"a key that needs escapes", "key \"quoted\"\n", "v"},
        {"a second key", "clash_config", longText + "tail"},
    };
    // The rows build on one another in a single store. Repeated writes to "config" replace its
    // value in place, and the last two rows add keys after it.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(valueOf(store->setString(row.key, row.value)));
        expected[row.key] = row.value;
        EXPECT_EQ(readFile(file()), libraryText());
    }
    ASSERT_TRUE(valueOf(store->setInt("socks_port", 7891)));
    expected["socks_port"] = 7891;
    EXPECT_EQ(readFile(file()), libraryText());

    // A refused change leaves no trace in the writes after it.
    refuse = true;
    // One refusal would replace an existing value and the other would add a key; any text kept for
    // either would surface in the next successful write, which sets the flag.
    EXPECT_FALSE(valueOf(store->setString("config", "refused")));
    EXPECT_FALSE(valueOf(store->setString("new key", "refused")));
    refuse = false;
    ASSERT_TRUE(valueOf(store->setBool("flag", true)));
    expected["flag"] = true;
    EXPECT_EQ(readFile(file()), libraryText());

    // The same value again is still written: a file removed meanwhile comes back whole.
    fs::remove(file());
    ASSERT_TRUE(valueOf(store->setString("clash_config", longText + "tail")));
    EXPECT_EQ(readFile(file()), libraryText());

    // Removing and setting again moves "config" to the end of the file, in the store and in the
    // expected object alike.
    ASSERT_TRUE(valueOf(store->remove("config")));
    expected.erase("config");
    ASSERT_TRUE(valueOf(store->setString("config", "back")));
    expected["config"] = "back";
    EXPECT_EQ(readFile(file()), libraryText());
    EXPECT_EQ(open()->getString("clash_config"), longText + "tail");
}

// A full disk while writing the temporary file leaves the target untouched and no temporary file.
TEST_F(KeyValueStoreTest, AtomicWriteOnAFullDiskLeavesTheTarget) {
    fs::path target = dir_ / "data.json";
    writeFileAtomically(target.string(), "before");
    // Writes to /dev/full fail with "no space left" on Linux. The link must carry the very name
    // the writer uses for its temporary file, or the write would go to a normal file and succeed.
    fs::create_symlink("/dev/full", target.string() + ".tmp");
    EXPECT_THROW(writeFileAtomically(target.string(), "after"), std::system_error);
    EXPECT_EQ(readFile(target), "before");
    // Examines the link itself instead of following it to /dev/full, so this checks that the
    // temporary entry was removed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target.string() + ".tmp")));
    // The first write created the target readable and writable by its owner alone, and the failed
    // one did not change that.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace vostrel::services
