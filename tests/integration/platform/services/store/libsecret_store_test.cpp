// The libsecret store and the secure profile store against the test desktop's gnome-keyring.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/common/secure_profile_store.h"
#include "platform/async/test_loop.h"
#include "platform/services/store/secret_store.h"

namespace vostrel::services {
namespace {

template <class T>
T valueOf(async::Future<T> future) {
    // Waits up to 30 seconds for the keyring; value() then throws if the operation failed, which
    // fails the calling test.
    async::runUntilCompleted(future, std::chrono::seconds(30));
    return future.value();
}

void await(async::Future<void> future) {
    async::runUntilCompleted(future, std::chrono::seconds(30));
    future.value();
}

TEST(LibsecretStore, WritesReadsAndDeletesTexts) {
    auto store = makeLibsecretStore();
    const std::string key = "vostrel-test:round-trip";
    // Clears what an interrupted earlier run may have left under this key, as the next check
    // expects it to be absent.
    await(store->remove(key));
    EXPECT_EQ(valueOf(store->read(key)), std::nullopt);

    // The last text is 65,536 + 3 bytes long, and its distinct ending reveals a cut tail. All
    // three go to the same key, so the second and third writes also check that an old value is
    // replaced.
    const std::vector<std::string> values = {
        "https://sub.example/api/v1/token?x=1",
        "Подписка 订阅 サブスクリプション ✓ \"quoted\" and 'single'",
        std::string(64 * 1024, 'k') + "end",
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value.substr(0, 40));
        await(store->write(key, value));
        EXPECT_EQ(valueOf(store->read(key)), value);
    }
    await(store->remove(key));
    EXPECT_EQ(valueOf(store->read(key)), std::nullopt);
    await(store->remove(key));  // deleting what is not there succeeds
}

TEST(LibsecretStore, SecureProfileStoreRoundTrip) {
    SecureProfileUrlStore secure(makeLibsecretStore());
    const std::string id = "test-profile";
    EXPECT_TRUE(valueOf(secure.setUrl(id, "https://sub.example/Ключ")));
    EXPECT_TRUE(
        valueOf(secure.setMirrors(id, std::vector<std::string>{"https://m1", "https://m2"})));
    EXPECT_EQ(valueOf(secure.getUrl(id)), "https://sub.example/Ключ");
    EXPECT_EQ(valueOf(secure.getMirrors(id)),
              SecureProfileUrlStore::Texts({"https://m1", "https://m2"}));
    // One call has to drop both the URL and the mirrors stored under this id, so both are read
    // back.
    await(secure.removeProfile(id));
    EXPECT_EQ(valueOf(secure.getUrl(id)), std::nullopt);
    EXPECT_EQ(valueOf(secure.getMirrors(id)), std::nullopt);
    EXPECT_TRUE(valueOf(secure.markMigrated()));
    EXPECT_TRUE(valueOf(secure.isMigrated()));
    // The migration mark belongs to no profile, so it is deleted by its own key, through a second
    // store because the first was handed to `secure`.
    await(makeLibsecretStore()->remove("profile_url_migrated_v1"));
}

}  // namespace
}  // namespace vostrel::services
