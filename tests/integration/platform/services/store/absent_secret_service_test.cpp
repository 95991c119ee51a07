// Without a session bus the Secret Service is absent: the libsecret store fails its results
// instead of throwing or blocking, and the secure profile store turns that into false and none.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "app/common/secure_profile_store.h"
#include "platform/async/test_loop.h"
#include "platform/services/store/secret_store.h"

namespace vostrel::services {
namespace {

TEST(AbsentSecretService, OperationsFailWithoutThrowing) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vostrel-bus", 1);
    auto store = makeLibsecretStore();
    auto reading = store->read("vostrel-test:absent");
    async::runUntilCompleted(reading);
    EXPECT_THROW(reading.value(), SecretStoreError);

    SecureProfileUrlStore secure(store);
    auto writing = secure.setUrl("p1", "https://x");
    async::runUntilCompleted(writing);
    EXPECT_FALSE(writing.value());
    auto url = secure.getUrl("p1");
    async::runUntilCompleted(url);
    EXPECT_EQ(url.value(), std::nullopt);
    auto migrated = secure.isMigrated();
    async::runUntilCompleted(migrated);
    EXPECT_FALSE(migrated.value());
}

}  // namespace
}  // namespace vostrel::services
