// SecureProfileUrlStore over the in-memory secret store: deletes for empty values, lists as JSON
// arrays, read-back, a failing service, and no repeated writes of an unchanged value.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/secure_profile_store.h"
#include "platform/async/test_loop.h"
#include "platform/services/store/secret_store.h"
#include "tests/support/fakes/fake_secret_store.h"

namespace vostrel {
namespace {

using Texts = SecureProfileUrlStore::Texts;

// Drives the profile URL store against a secret store held in memory and checks both the returned
// futures and the raw entries below them. The tests reach around the store through the shared
// memory object: they plant entries, switch on failures or garbled writes, and count reads, writes
// and removals. Entries are keyed by a kind and the profile id, as in profile_url:p1, so one
// profile's entries can be told from another's. A future is read only after the loop has run idle,
// which valueOf does in one step.
class SecureProfileStoreTest : public ::testing::Test {
  protected:
    template <class T>
    T valueOf(async::Future<T> future) {
        async::runUntilIdle();
        return future.value();
    }
    std::shared_ptr<fakes::MemorySecretStore> memory_ =
        std::make_shared<fakes::MemorySecretStore>();
    // Built from memory_, so it must stay declared after it. Both hold the same object, which lets
    // a test see what was really stored.
    SecureProfileUrlStore store_{memory_};
};

TEST_F(SecureProfileStoreTest, TextsAreWrittenReadBackAndDeletedWhenEmpty) {
    EXPECT_TRUE(valueOf(store_.setUrl("p1", "https://sub.example/a")));
    EXPECT_EQ(memory_->values().at("profile_url:p1"), "https://sub.example/a");
    EXPECT_EQ(valueOf(store_.getUrl("p1")), "https://sub.example/a");
    // An empty text and nullopt both mean delete: the entry goes away instead of being kept as an
    // empty value, so the map is empty at the end.
    EXPECT_TRUE(valueOf(store_.setUrl("p1", "")));
    EXPECT_EQ(valueOf(store_.getUrl("p1")), std::nullopt);
    EXPECT_TRUE(valueOf(store_.setSubId("p1", "id-1")));
    EXPECT_TRUE(valueOf(store_.setSubId("p1", std::nullopt)));
    EXPECT_TRUE(memory_->values().empty());
}

TEST_F(SecureProfileStoreTest, ListsAreJsonArraysOfTexts) {
    EXPECT_TRUE(
        valueOf(store_.setMirrors("p1", std::vector<std::string>{"https://m1", "https://m2"})));
    EXPECT_EQ(memory_->values().at("profile_mirrors:p1"), R"(["https://m1","https://m2"])");
    EXPECT_EQ(valueOf(store_.getMirrors("p1")), Texts({"https://m1", "https://m2"}));
    // Setting an empty list removes the entry, although a stored "[]" would read back as an empty
    // list.
    EXPECT_TRUE(valueOf(store_.setMirrors("p1", std::vector<std::string>{})));
    EXPECT_FALSE(memory_->values().contains("profile_mirrors:p1"));

    struct Stored {
        const char* text;
        Texts expected;
    };
    // What a read makes of raw text: invalid JSON, an object and an empty text give nothing,
    // elements that are not strings are left out of the list, and "[]" gives a present but empty
    // list.
    const std::vector<Stored> stored = {
        {"not json", std::nullopt},
        {R"({"a":"b"})", std::nullopt},
        {R"([1,"https://only"])", Texts({"https://only"})},
        {"", std::nullopt},
        {"[]", Texts(std::vector<std::string>{})},
    };
    for (const auto& row : stored) {
        SCOPED_TRACE(row.text);
        // The entry is replaced behind the store's back, so the differing results also show that a
        // read looks at the secret store each time and not at a remembered value.
        memory_->values()["profile_beacon_keys:p2"] = row.text;
        EXPECT_EQ(valueOf(store_.getBeaconKeys("p2")), row.expected);
    }
}

TEST_F(SecureProfileStoreTest, RemoveProfileDeletesItsEightKeysOnly) {
    const std::vector<std::string> keys = {"profile_url:p1",           "profile_fallback_url:p1",
                                           "profile_mirrors:p1",       "profile_sub_id:p1",
                                           "profile_preferred_url:p1", "profile_beacon_urls:p1",
                                           "profile_beacon_keys:p1",   "profile_beacon_state:p1"};
    for (const auto& key : keys) {
        memory_->values().emplace(key, "x");
    }
    memory_->values()["profile_url:p2"] = "kept";
    memory_->values()["profile_url_migrated_v1"] = "1";
    auto removed = store_.removeProfile("p1");
    async::runUntilIdle();
    EXPECT_TRUE(removed.hasValue());
    // The two survivors are the other profile's URL and the migration mark, which belongs to no
    // profile. Eight removals mean one call for each key.
    EXPECT_EQ(memory_->values().size(), 2u);
    EXPECT_EQ(memory_->removes, 8);

    // Removing a profile with no entries still completes with a value, not an error.
    auto nothing = store_.removeProfile("absent");
    async::runUntilIdle();
    EXPECT_TRUE(nothing.hasValue());
}

TEST_F(SecureProfileStoreTest, FailingServiceGivesFalseAndNothingAndNeverThrows) {
    memory_->fail(true);
    EXPECT_FALSE(valueOf(store_.setUrl("p1", "https://x")));
    EXPECT_FALSE(valueOf(store_.setMirrors("p1", std::vector<std::string>{"https://m"})));
    // A deletion that the service refuses reports false just as a failed write does.
    EXPECT_FALSE(valueOf(store_.setUrl("p1", std::nullopt)));
    EXPECT_EQ(valueOf(store_.getUrl("p1")), std::nullopt);
    EXPECT_EQ(valueOf(store_.getMirrors("p1")), std::nullopt);
    EXPECT_FALSE(valueOf(store_.isMigrated()));
    EXPECT_FALSE(valueOf(store_.markMigrated()));
    // This future carries no success flag, so it completes normally even while the service fails;
    // a caller cannot learn from it that entries remain.
    auto removed = store_.removeProfile("p1");
    async::runUntilIdle();
    EXPECT_TRUE(removed.hasValue());

    memory_->fail(false);
    EXPECT_TRUE(valueOf(store_.markMigrated()));
    EXPECT_TRUE(valueOf(store_.isMigrated()));
    // The mark must hold the expected text; an entry that merely exists does not count as
    // migrated.
    memory_->values()["profile_url_migrated_v1"] = "yes";
    EXPECT_FALSE(valueOf(store_.isMigrated()));
}

TEST_F(SecureProfileStoreTest, ReadBackThatDiffersGivesFalse) {
    memory_->garbleWrites(true);
    // The write itself goes through here. False comes from reading the value back and finding
    // another text, so true means that the secret store returned what was set.
    EXPECT_FALSE(valueOf(store_.setUrl("p1", "https://x")));
    EXPECT_FALSE(valueOf(store_.markMigrated()));
    memory_->garbleWrites(false);
    EXPECT_TRUE(valueOf(store_.setUrl("p1", "https://x"))) << "a failed write is not remembered";
}

TEST_F(SecureProfileStoreTest, UnchangedValueIsNotWrittenAgain) {
    ASSERT_TRUE(valueOf(store_.setUrl("p1", "https://x")));
    ASSERT_TRUE(valueOf(store_.setMirrors("p1", std::vector<std::string>{"https://m"})));
    // Counted after the first round, so the repeated calls must add nothing. Reads are compared
    // too: the store answers true from what it remembers, without asking the service.
    int writes = memory_->writes;
    int reads = memory_->reads;
    EXPECT_TRUE(valueOf(store_.setUrl("p1", "https://x")));
    EXPECT_TRUE(valueOf(store_.setMirrors("p1", std::vector<std::string>{"https://m"})));
    EXPECT_EQ(memory_->writes, writes);
    EXPECT_EQ(memory_->reads, reads);

    EXPECT_TRUE(valueOf(store_.setUrl("p1", "https://y")));
    EXPECT_EQ(memory_->writes, writes + 1);
    // After a deletion the same value is written again.
    auto removed = store_.removeProfile("p1");
    async::runUntilIdle();
    EXPECT_TRUE(valueOf(store_.setUrl("p1", "https://y")));
    EXPECT_EQ(memory_->values().at("profile_url:p1"), "https://y");
}

}  // namespace
}  // namespace vostrel
