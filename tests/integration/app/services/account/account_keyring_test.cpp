// The account's secrets in the test desktop's keyring: the store's five keys, and a sign-in that
// a 401 ends, which must leave none of them behind.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/services/account/account_controller.h"
#include "app/services/account/account_store.h"
#include "platform/services/store/secret_store.h"
#include "tests/support/account/account_fixture.h"

namespace vostrel::testing {
namespace {

// Waits up to 30 seconds for the future, then unwraps it. A future that failed throws its error
// from value(), which fails the calling test.
template <class T>
T valueOf(const async::Future<T>& future) {
    async::runUntilCompleted(future, std::chrono::seconds(30));
    return future.value();
}

// The last value() yields nothing, but it throws if the clear failed. Without it a test would
// carry on with old entries still in the keyring.
void clearAll(const AccountStore& store) {
    auto clearing = store.clear();
    async::runUntilCompleted(clearing, std::chrono::seconds(30));
    clearing.value();
}

using AccountKeyringTest = AccountServersTest;

TEST_F(AccountKeyringTest, TheStoreWritesReadsBackAndClearsItsFiveKeys) {
    auto secrets = services::makeLibsecretStore();
    AccountStore store(secrets);
    // Keyring entries outlast the process that wrote them, so a former run may have left some.
    // Clearing first makes the nullopt check that follows meaningful.
    clearAll(store);
    EXPECT_EQ(valueOf(store.readRefreshToken()), std::nullopt);
    EXPECT_TRUE(valueOf(store.writeRefreshToken("refresh-Ключ-✓")));
    EXPECT_TRUE(valueOf(store.writeImportedUrl("https://sub.example/x?token=1")));
    EXPECT_TRUE(valueOf(store.writeApiBases({"https://a.example", "http://127.0.0.1:8"})));
    // The e-mail and the flag go in through the raw secret store under the store's own key names.
    // The reads below thus check the names and the stored form, such as "1" being read as true.
    auto writing = secrets->write(AccountStore::kEmail, "user@example.org");
    async::runUntilCompleted(writing, std::chrono::seconds(30));
    auto flag = secrets->write(AccountStore::kBiometricEnabled, "1");
    async::runUntilCompleted(flag, std::chrono::seconds(30));

    EXPECT_EQ(valueOf(store.readRefreshToken()), "refresh-Ключ-✓");
    EXPECT_EQ(valueOf(store.readEmail()), "user@example.org");
    EXPECT_TRUE(valueOf(store.readBiometricEnabled()));
    EXPECT_EQ(valueOf(store.readImportedUrl()), "https://sub.example/x?token=1");
    EXPECT_EQ(valueOf(store.readApiBases()),
              (std::vector<std::string>{"https://a.example", "http://127.0.0.1:8"}));
    clearAll(store);
    // Read through the raw store, because readApiBases() answers an absent entry with an empty
    // list and so could not show that the key itself is gone.
    for (const char* key :
         {AccountStore::kRefreshToken, AccountStore::kEmail, AccountStore::kBiometricEnabled,
          AccountStore::kImportedUrl, AccountStore::kApiBases}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(valueOf(secrets->read(key)), std::nullopt);
    }
}

TEST_F(AccountKeyringTest, ASignInEndedByA401LeavesNothingInTheKeyring) {
    int refreshes = 0;
    // The first refresh answers 200 and swaps refresh-0 for refresh-1; from the second on, the
    // server answers 401.
    good_.serve(kRefreshPath, [&refreshes](const std::map<std::string, std::string>&) {
        return ++refreshes == 1
                   ? Reply{200, R"({"access_token":"access-1","refresh_token":"refresh-1"})"}
                   : Reply{401, R"({"detail":"Invalid refresh token"})"};
    });
    auto secrets = services::makeLibsecretStore();
    auto store = std::make_shared<AccountStore>(secrets);
    clearAll(*store);
    ASSERT_TRUE(valueOf(store->writeRefreshToken("refresh-0")));
    ASSERT_TRUE(valueOf(store->writeApiBases({base(good_)})));

    AccountControllerDeps deps;
    // A local copy lets the factory capture the client itself instead of the fixture's this
    // pointer.
    auto client = client_;
    deps.apiFactory = [client](AccountApi::Bases bases) {
        return std::make_shared<AccountApi>(
            std::move(bases), [] { return std::string(kUserAgent); }, client);
    };
    deps.store = store;
    deps.biometrics = std::make_shared<LocalAccountBiometrics>();
    deps.profiles = nullptr;
    deps.clock = &loop_.clock();
    // The controller takes the deps, while the local store pointer still shares the same
    // AccountStore, so the test can look at the keyring behind the controller's back.
    AccountController controller(std::move(deps));
    auto restoring = controller.restore();
    drive(restoring);
    restoring.value();
    EXPECT_EQ(controller.state().status, AccountStatus::ready);
    EXPECT_EQ(valueOf(store->readRefreshToken()), "refresh-1") << "the rotated token is kept";

    // This is the second request to the refresh path, hence the 401. The call must fail, move the
    // state to loggedOut and empty the keyring.
    auto refreshing = controller.refreshAccess();
    drive(refreshing);
    EXPECT_TRUE(refreshing.hasError());
    EXPECT_EQ(controller.state().status, AccountStatus::loggedOut);
    EXPECT_EQ(valueOf(store->readRefreshToken()), std::nullopt);
    EXPECT_EQ(valueOf(store->readApiBases()), std::vector<std::string>{});
}

}  // namespace
}  // namespace vostrel::testing
