// The account providers in a container: the login bases follow the profiles, and the account
// notifier mirrors its controller and looks its profile up again when the profile list changes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/providers/account.h"
#include "app/services/account/account_store.h"
#include "platform/async/test_loop.h"
#include "platform/services/store/secret_store.h"
#include "tests/support/fakes/fake_secret_store.h"
#include "tests/support/fakes/refusing_http_client.h"

namespace vostrel {
namespace {

using Bases = std::vector<std::string>;

// The using-declaration makes setState callable from the fixture, so a test can push any value in.
// Until it does, build gives a value-initialized T: an empty list for the first provider below and
// nullopt for the second.
template <class T>
class Holder : public reactive::Notifier<T> {
  public:
    using reactive::Notifier<T>::setState;

  protected:
    T build(reactive::Ref&) override { return T{}; }
};

const reactive::NotifierProvider<Holder<List<Profile>>> testProfilesProvider{"testProfiles"};
const reactive::NotifierProvider<Holder<std::optional<Profile>>> testCurrentProfileProvider{
    "testCurrentProfile"};

// The header entry is added only for a non-empty accountHeader, so a profile made with two
// arguments keeps its default providerHeaders.
Profile profile(std::string id, std::string url, std::string accountHeader = "") {
    Profile p;
    p.id = std::move(id);
    p.url = std::move(url);
    if (!accountHeader.empty()) {
        std::vector<std::pair<std::string, std::string>> headers = {
            {"pumvale-account", std::move(accountHeader)}};
        p.providerHeaders = Map<std::string, std::string>(std::move(headers));
    }
    return p;
}

// Member order matters here: the loop, the secrets and the HTTP client are declared before
// providers_, whose initializer uses them. The container comes last and is therefore destroyed
// first, while everything its notifiers may use still exists. It sits behind a unique_ptr so that
// a test can end it early.
class AccountProvidersTest : public ::testing::Test {
  protected:
    AccountProvidersTest()
        : providers_(AccountSources{testProfilesProvider, testCurrentProfileProvider},
                     AccountEnvironment{
                         .secretStore = secrets_,
                         .httpClient = http_,
                         .userAgent = [] { return std::string("ua"); },
                         .language = [] { return std::string("en"); },
                         .profileUrl = {},
                         .repointProfileUrl = {},
                         .clock = &loop_.clock(),
                     }) {}

    // The list and the current profile are two separate assignments, with the list first.
    void setProfiles(std::vector<Profile> profiles, std::optional<Profile> current) {
        container_->read(testProfilesProvider.notifier()).setState(List<Profile>(profiles));
        container_->read(testCurrentProfileProvider.notifier()).setState(current);
    }
    // The notifier is looked up again on every call and belongs to the container, so this must not
    // be called once container_ is reset.
    Account& account() { return container_->read(providers_.accountProvider.notifier()); }

    async::TestLoop loop_;
    std::shared_ptr<fakes::MemorySecretStore> secrets_ =
        std::make_shared<fakes::MemorySecretStore>();
    std::shared_ptr<testing::RefusingHttpClient> http_ =
        std::make_shared<testing::RefusingHttpClient>();
    AccountProviders providers_;
    std::unique_ptr<reactive::Container> container_ = std::make_unique<reactive::Container>();
};

TEST_F(AccountProvidersTest, LoginBasesFollowTheCurrentProfileAndTheDefaultsWithoutProfiles) {
    std::vector<Bases> seen;
    // The final true makes the listener fire at once, which puts the first, empty entry into seen.
    auto subscription = container_->listen(
        providers_.accountLoginBasesProvider,
        [&seen](const std::optional<Bases>&, const Bases& bases) { seen.push_back(bases); }, true);
    EXPECT_FALSE(container_->read(providers_.accountLoginAvailableProvider));
    const Profile a = profile("a", "https://sub/a", "https://api.example/");
    setProfiles({a, profile("b", "https://sub/b")}, a);
    EXPECT_TRUE(container_->read(providers_.accountLoginAvailableProvider));
    // Profile a is still in the list, yet without a current profile the bases become empty again.
    setProfiles({a}, std::nullopt);
    // The three entries are the start, profile a with the trailing slash of its header cut off,
    // and the cleared current profile.
    EXPECT_EQ(seen, (std::vector<Bases>{{}, {"https://api.example"}, {}}));
    EXPECT_TRUE(container_->read(providers_.accountFeatureEnabledProvider));
    EXPECT_EQ(container_->read(providers_.accountDefaultApiBasesProvider), Bases{});
}

TEST_F(AccountProvidersTest, TheAccountMirrorsItsControllerAndFollowsTheProfileList) {
    // The imported URL equals p1's URL below, and that match is how restore finds the profile id.
    secrets_->values() = {{AccountStore::kRefreshToken, "refresh-0"},
                          {AccountStore::kApiBases, "https://api.example"},
                          {AccountStore::kImportedUrl, "https://sub.example/x"}};
    setProfiles({profile("p1", "https://sub.example/x", "https://api.example, https://m.example")},
                std::nullopt);
    auto profilesChanged = providers_.listenProfiles(*container_);
    EXPECT_FALSE(account().hasController());
    auto restoring = account().restore();
    // The restore finishes only through the loop, so the loop has to run before value() is read.
    loop_.runUntilIdle();
    restoring.value();  // the network failure of the refresh keeps the sign-in
    EXPECT_EQ(account().state().status, AccountStatus::ready);
    EXPECT_EQ(account().state().profileId, "p1");
    EXPECT_EQ(secrets_->values()[AccountStore::kApiBases], "https://api.example\nhttps://m.example")
        << "the profile's header names a mirror of the stored base";
    EXPECT_EQ(http_->requests, 2) << "the refresh tried both bases";

    // The id changes from p1 to p2 without another restore, and the spaces around the URL do not
    // prevent the match.
    setProfiles({profile("p2", " https://sub.example/x ")}, std::nullopt);
    loop_.runUntilIdle();
    EXPECT_EQ(account().state().profileId, "p2");
    EXPECT_EQ(container_->read(providers_.accountProvider), account().controller().state());
}

TEST_F(AccountProvidersTest, NothingHappensBeforeRestoreAndTheContainerMayGoMidway) {
    secrets_->values() = {{AccountStore::kRefreshToken, "refresh-0"},
                          {AccountStore::kApiBases, "https://api.example"}};
    EXPECT_FALSE(account().onProfileUpdateFailed("p1").value()) << "no controller yet";
    EXPECT_FALSE(account().hasController());
    // Holding the request keeps the refresh open, so that the container can be destroyed in the
    // middle of it.
    http_->hold = true;
    auto restoring = account().restore();
    loop_.runUntilIdle();
    ASSERT_EQ(http_->requests, 1);
    EXPECT_FALSE(restoring.isCompleted()) << "the refresh is in flight";
    container_.reset();  // the notifier goes while the refresh waits
    // The client belongs to the fixture and outlives the container, so the held request can still
    // be refused and the restore can end.
    http_->refuseHeld();
    loop_.runUntilIdle();
    EXPECT_TRUE(restoring.isCompleted());
    EXPECT_FALSE(restoring.hasError()) << "a network failure of the refresh is not an error";
}

}  // namespace
}  // namespace vostrel
