// The account controller over the in-memory secret store and a loopback HTTPS account base:
// restore, the single-flight refresh, retry after an unauthorised answer, sign-out on 401, and
// the subscription repair with its 30-minute limit on the virtual clock.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "app/services/account/account_controller.h"
#include "app/services/account/account_store.h"
#include "platform/services/store/secret_store.h"
#include "tests/support/account/account_fixture.h"
#include "tests/support/fakes/fake_account_profiles.h"
#include "tests/support/fakes/fake_secret_store.h"

namespace vostrel::testing {
namespace {

using namespace std::chrono_literals;
using Kind = AccountApiErrorKind;
using Bases = std::vector<std::string>;

// An account server played by handlers on the good base rotates its tokens, and the tests drive an
// AccountController against it, a secret store in memory and fake profiles. Each successful
// refresh raises issued_, which names the new token pair and is the only access token the
// subscription handler accepts. A test seeds the store and the fakes, builds a controller with
// make(), and restores it before other calls, as the session comes from the store. The recorded
// tokens, headers and states then show what the controller sent and reported.
class FailingBiometrics final : public AccountBiometrics {
  public:
    // The error comes through the future rather than as a throw from the call, so the controller
    // meets it while waiting for the answer.
    async::Future<bool> isAvailable() override {
        return async::Future<bool>::failed(std::runtime_error("no biometric service"));
    }
};

// The fields are the server's and the fakes' side of each test. The handlers and ports read them
// when called, so a change takes effect on the next request, even for a controller that already
// exists.
class AccountControllerTest : public AccountServersTest {
  protected:
    // Sets up the rotating server and a signed-in store. The first restore sends refresh-0 and
    // gets access-1 with refresh-1; the next refresh should send refresh-1 and gets access-2.
    AccountControllerTest() {
        good_.serve(kRefreshPath, [this](const std::map<std::string, std::string>& head) {
            nlohmann::json body = nlohmann::json::parse(head.at(":body"), nullptr, false);
            refreshTokensSeen_.push_back(body.value("refresh_token", std::string("?")));
            // A refused refresh leaves issued_ alone, so the access token handed out last stays
            // valid.
            if (refreshStatus_ != 200) {
                return Reply{refreshStatus_, R"({"detail":"Invalid refresh token"})"};
            }
            ++issued_;
            return Reply{200, R"({"access_token":"access-)" + std::to_string(issued_) +
                                  R"(","refresh_token":"refresh-)" + std::to_string(issued_) +
                                  R"("})"};
        });
        good_.serve(kSubscriptionPath, [this](const std::map<std::string, std::string>& head) {
            const std::string auth = head.count("authorization") ? head.at("authorization") : "";
            authorizations_.push_back(auth);
            // Only the newest access token passes. Raising issued_ by hand therefore expires the
            // one a controller holds.
            if (auth != "Bearer access-" + std::to_string(issued_)) {
                return Reply{401, R"({"detail":"expired"})"};
            }
            return Reply{200, R"({"has_subscription":true,"subscription":{"subscription_url":")" +
                                  subscriptionUrl_ + R"(","is_active":true,"days_left":30}})"};
        });
        secrets_->values()[AccountStore::kRefreshToken] = "refresh-0";
        secrets_->values()[AccountStore::kEmail] = "user@example.org";
        secrets_->values()[AccountStore::kApiBases] = base(good_);
    }

    // Builds a controller over the shared store, profiles and clock without restoring it, so a
    // test can still change the inputs first. Several controllers made in one test see the same
    // store, as restarts of the app would.
    std::unique_ptr<AccountController> make(std::shared_ptr<AccountBiometrics> biometrics =
                                                std::make_shared<LocalAccountBiometrics>()) {
        AccountControllerDeps deps;
        // A local copy lets the factory hold the client itself instead of reaching it through the
        // fixture.
        auto client = client_;
        deps.apiFactory = [client](AccountApi::Bases bases) {
            return std::make_shared<AccountApi>(
                std::move(bases), [] { return std::string(kUserAgent); }, client);
        };
        deps.store = std::make_shared<AccountStore>(secrets_);
        deps.biometrics = std::move(biometrics);
        deps.profiles = profiles_;
        deps.language = [] { return std::string("en"); };
        deps.loginBases = [] { return Bases{}; };
        deps.defaultBases = [this] { return defaults_; };
        deps.baseGroups = [this] { return groups_; };
        // Keeps each reported state in order, so the last one can be compared with the
        // controller's own.
        deps.listener = [this](const AccountState& state) { states_.push_back(state); };
        // The virtual clock, so the 30-minute repair limit is passed with loop_.advance().
        deps.clock = &loop_.clock();
        return std::make_unique<AccountController>(std::move(deps));
    }
    // For futures expected to succeed: runs the loop until the future is done, then reads its
    // value. Tests that expect a failure call drive() and read error() instead.
    template <class T>
    decltype(auto) finish(const async::Future<T>& future) {
        drive(future);
        return future.value();
    }
    std::size_t refreshes() const { return good_.requestCount(kRefreshPath); }

    std::shared_ptr<fakes::MemorySecretStore> secrets_ =
        std::make_shared<fakes::MemorySecretStore>();
    std::shared_ptr<FakeAccountProfiles> profiles_ = std::make_shared<FakeAccountProfiles>();
    Bases defaults_;
    // Each inner list is a set of bases that belong together, as one profile announces them.
    std::vector<Bases> groups_;
    std::vector<AccountState> states_;
    int refreshStatus_ = 200;
    // Number in the latest token pair; 0 means that nothing has been issued yet and matches the
    // seeded refresh-0.
    int issued_ = 0;
    std::string subscriptionUrl_ = "https://sub.example/new";
    std::vector<std::string> refreshTokensSeen_;
    std::vector<std::string> authorizations_;
};

TEST_F(AccountControllerTest, RestoreEstablishesTheStateFromTheStore) {
    struct Row {
        const char* name;
        std::map<std::string, std::string> store;
        AccountStatus status;
        std::size_t refreshes;
        // True when restore is expected to remove the whole sign-in, not just leave it unused.
        bool storeCleared;
    };
    const std::string good = base(good_);
    // Stored bases are separated by newlines, so "\n\n" holds none. A token without a base cannot
    // be used and the store is emptied, while a missing or empty token leaves the other keys
    // alone. The biometric flag locks the state but does not hold back the refresh.
    const Row rows[] = {
        {"no token", {{AccountStore::kApiBases, good}}, AccountStatus::loggedOut, 0, false},
        {"empty token", {{AccountStore::kRefreshToken, ""}}, AccountStatus::loggedOut, 0, false},
        {"token without any base",
         {{AccountStore::kRefreshToken, "refresh-0"},
          {AccountStore::kApiBases, "\n\n"},
          {AccountStore::kEmail, "user@example.org"}},
         AccountStatus::loggedOut,
         0,
         true},
        {"token and base",
         {{AccountStore::kRefreshToken, "refresh-0"}, {AccountStore::kApiBases, good}},
         AccountStatus::ready,
         1,
         false},
        {"biometric flag on",
         {{AccountStore::kRefreshToken, "refresh-0"},
          {AccountStore::kApiBases, good},
          {AccountStore::kBiometricEnabled, "1"}},
         AccountStatus::locked,
         1,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Replaces the whole map, so neither the constructor's seeds nor an earlier row's rotated
        // token remain.
        secrets_->values() = row.store;
        const std::size_t before = refreshes();
        auto controller = make();
        finish(controller->restore());
        EXPECT_EQ(controller->state().status, row.status);
        EXPECT_EQ(refreshes() - before, row.refreshes);
        EXPECT_EQ(secrets_->values().empty(), row.storeCleared || row.store.empty());
        ASSERT_FALSE(states_.empty());
        // The listener must have been told of the final state, not only an intermediate one.
        EXPECT_EQ(states_.back(), controller->state());
    }
}

TEST_F(AccountControllerTest, RestoreWritesBackTheMirrorsThatAProfileAnnouncesWithTheStoredBase) {
    // Only the middle group contains the stored base, so only its mirror is taken over; the
    // unrelated and the empty group add nothing.
    groups_ = {{"https://other.example"}, {base(good_), "https://mirror.example"}, {}};
    auto controller = make();
    finish(controller->restore());
    EXPECT_EQ(secrets_->values()[AccountStore::kApiBases],
              base(good_) + "\nhttps://mirror.example");
    EXPECT_EQ(controller->accountBases(), (Bases{base(good_), "https://mirror.example"}));
    // The base that answered the refresh stays first among the session's candidates.
    EXPECT_EQ(controller->sessionApi().candidateBases().front(), base(good_));
    EXPECT_EQ(controller->state().email, "user@example.org");
    EXPECT_EQ(secrets_->values()[AccountStore::kRefreshToken], "refresh-1")
        << "the rotated token is stored";
}

// An error from the biometric query must not stop the restore; it ends as if the query had
// answered no.
TEST_F(AccountControllerTest, AFailingBiometricQueryCountsAsUnavailableAndStillRestores) {
    auto controller = make(std::make_shared<FailingBiometrics>());
    finish(controller->restore());
    EXPECT_EQ(controller->state().status, AccountStatus::ready);
    EXPECT_FALSE(controller->state().biometricAvailable);
}

TEST_F(AccountControllerTest, ARefreshAnswerThatIsNotTokensLeavesTheStoredSignInWhole) {
    struct Row {
        const char* name;
        const char* body;
    };
    const Row rows[] = {
        {"HTML", "<html>maintenance</html>"},
        {"refresh token not a text",
         R"({"access_token":"access-x","refresh_token":["refresh-x"]})"},
        {"no access token", R"({"refresh_token":"refresh-x"})"},
    };
    // A server of its own, so the rotating handler on the good base plays no part.
    TestServer odd("127.0.0.1", certificate_);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        odd.serve(kRefreshPath, Reply{200, row.body});
        secrets_->values()[AccountStore::kRefreshToken] = "refresh-0";
        secrets_->values()[AccountStore::kApiBases] = base(odd);
        // Taken after seeding and before the restore, so the comparison below covers every key,
        // not just the token.
        const auto before = secrets_->values();
        auto controller = make();
        // Driven without finish(), because this restore is expected to end in an error that is
        // examined here.
        auto restoring = controller->restore();
        drive(restoring);
        try {
            std::rethrow_exception(restoring.error());
        } catch (const AccountApiException& e) {
            EXPECT_EQ(e.kind, Kind::server) << "reaches the caller of restore";
        }
        // A bad answer is no proof that the sign-in is invalid, so the account stays signed in
        // although restore itself failed.
        EXPECT_EQ(controller->state().status, AccountStatus::ready);
        EXPECT_EQ(secrets_->values(), before) << "nothing written, nothing lost";
    }
}

TEST_F(AccountControllerTest, AFailingProfileLookupGivesNoProfileAndNoRepair) {
    profiles_->urls = {{"p1", "https://sub.example/old"}};
    profiles_->failLookups = true;
    // The imported URL matches p1, so without the failing lookup this profile would be recognised
    // as the account's.
    secrets_->values()[AccountStore::kImportedUrl] = "https://sub.example/old";
    auto controller = make();
    finish(controller->restore());
    EXPECT_EQ(controller->state().status, AccountStatus::ready);
    EXPECT_EQ(controller->state().profileId, std::nullopt);
    EXPECT_FALSE(finish(controller->onProfileUpdateFailed("p1")));
    EXPECT_TRUE(profiles_->repointed.empty());
    // With no profile known, the repair stops before it asks the server for a subscription.
    EXPECT_EQ(good_.requestCount(kSubscriptionPath), 0u);
}

TEST_F(AccountControllerTest, TenConcurrentCallersShareOneRefresh) {
    auto controller = make();
    finish(controller->restore());
    const std::size_t before = refreshes();
    std::vector<async::Future<std::string>> callers;
    // All ten calls are made before the loop is driven again, so they overlap and can join the
    // refresh started by the first.
    for (int i = 0; i < 10; ++i) {
        callers.push_back(controller->refreshAccess());
    }
    for (const auto& caller : callers) {
        EXPECT_EQ(finish(caller), "access-2");
    }
    EXPECT_EQ(refreshes() - before, 1u);
    EXPECT_EQ(refreshTokensSeen_.back(), "refresh-1") << "the rotated token was used";
    // Only a refresh in progress is shared; its finished result is not kept as an answer for later
    // callers.
    EXPECT_EQ(finish(controller->refreshAccess()), "access-3") << "the next call refreshes again";
}

TEST_F(AccountControllerTest, AnUnauthorisedCallRefreshesOnceAndRetriesWithTheNewToken) {
    auto controller = make();
    finish(controller->restore());  // access-1
    // The server now accepts only access-2, which the controller never received. The shared
    // refresh raises the count again, so the retries carry access-3.
    ++issued_;                      // the server moved on: access-1 is expired now
    const std::size_t before = refreshes();
    auto first = controller->subscription();
    auto second = controller->subscription();
    EXPECT_EQ(finish(first).subscriptionUrl, "https://sub.example/new");
    EXPECT_TRUE(finish(second).isActive);
    EXPECT_EQ(refreshes() - before, 1u) << "two expired callers, one refresh";
    // Both calls go out with the expired token before either is retried, and each is retried just
    // once.
    EXPECT_EQ(authorizations_, (std::vector<std::string>{"Bearer access-1", "Bearer access-1",
                                                         "Bearer access-3", "Bearer access-3"}));
}

TEST_F(AccountControllerTest, A401RefreshSignsOutAndClearsTheStoreWhileATimeOutKeepsTheSignIn) {
    {
        // The scope ends the first controller before a second one restores from the same store.
        auto controller = make();
        hanging_.serve(kRefreshPath, Reply{.hang = true});
        secrets_->values()[AccountStore::kApiBases] = base(hanging_);
        // The time-out does not come out of restore as an error, unlike the unusable answers in
        // the earlier test.
        finish(controller->restore());
        EXPECT_EQ(controller->state().status, AccountStatus::ready) << "a time-out keeps it";
        EXPECT_EQ(secrets_->values()[AccountStore::kRefreshToken], "refresh-0");
    }
    secrets_->values()[AccountStore::kApiBases] = base(good_);
    // With the token, e-mail and bases already stored, these two fill the remaining keys, so the
    // check for an empty store covers all five.
    secrets_->values()[AccountStore::kImportedUrl] = "https://sub.example/old";
    secrets_->values()[AccountStore::kBiometricEnabled] = "0";
    auto controller = make();
    refreshStatus_ = 401;
    finish(controller->restore());
    EXPECT_EQ(controller->state().status, AccountStatus::loggedOut);
    EXPECT_TRUE(secrets_->values().empty()) << "all five keys are gone";
    EXPECT_TRUE(controller->accountBases().empty());
    // Counted after the rejected restore, so that only a refresh caused by the signed-out call
    // would show.
    const std::size_t before = refreshes();
    auto after = controller->subscription();
    drive(after);
    try {
        std::rethrow_exception(after.error());
    } catch (const AccountApiException& e) {
        EXPECT_EQ(e.kind, Kind::unauthorized);
    }
    EXPECT_EQ(refreshes(), before) << "no token left to send";
}

TEST_F(AccountControllerTest,
       AMovedSubscriptionRepointsTheAccountsProfileAtMostEveryThirtyMinutes) {
    profiles_->urls = {{"p1", "https://sub.example/old"}, {"p2", "https://sub.example/other"}};
    // The account's profile is found by its URL: this equals the one of p1, so p1 is the account's
    // and p2 is not.
    secrets_->values()[AccountStore::kImportedUrl] = "https://sub.example/old";
    auto controller = make();
    finish(controller->restore());
    EXPECT_EQ(controller->state().profileId, "p1");

    // Being turned down for the wrong profile does not use up the window, as the repair of p1
    // right after it goes through.
    EXPECT_FALSE(finish(controller->onProfileUpdateFailed("p2"))) << "not the account's profile";
    EXPECT_TRUE(finish(controller->onProfileUpdateFailed("p1")));
    EXPECT_EQ(profiles_->urls["p1"], "https://sub.example/new");
    EXPECT_EQ(secrets_->values()[AccountStore::kImportedUrl], "https://sub.example/new");
    ASSERT_TRUE(controller->state().subscription);
    EXPECT_EQ(controller->state().subscription->daysLeft, 30);

    subscriptionUrl_ = "https://sub.example/newer";
    const std::size_t asked = good_.requestCount(kSubscriptionPath);
    // 29 minutes after the repair is still too early; one more minute makes exactly 30, which is
    // enough.
    loop_.advance(29min);
    EXPECT_FALSE(finish(controller->onProfileUpdateFailed("p1")));
    EXPECT_EQ(good_.requestCount(kSubscriptionPath), asked) << "within 30 minutes nothing is asked";
    loop_.advance(1min);
    EXPECT_TRUE(finish(controller->onProfileUpdateFailed("p1")));
    EXPECT_EQ(profiles_->urls["p1"], "https://sub.example/newer");

    // A failed attempt uses up the window too.
    loop_.advance(30min);
    profiles_->failRepoint = true;
    subscriptionUrl_ = "https://sub.example/newest";
    // The repoint fails after the window has opened again, so this attempt starts a new one.
    EXPECT_FALSE(finish(controller->onProfileUpdateFailed("p1")));
    profiles_->failRepoint = false;
    // The fake would accept this call, but no time has passed since the failed attempt.
    EXPECT_FALSE(finish(controller->onProfileUpdateFailed("p1")));
    // Two repairs and the failed attempt make three; the call after it never reached the profiles.
    EXPECT_EQ(profiles_->repointed.size(), 3u);
}

TEST_F(AccountControllerTest, TheNewUrlIsNeverGivenToASecondProfile) {
    struct Row {
        const char* name;
        std::map<std::string, std::string> profiles;
        std::string subscriptionUrl;
    };
    // Each row gives a reason to leave p1 alone: the new URL already belongs to p2, it equals the
    // old one once outer spaces and the case of scheme and host are set aside, or it is blank.
    const Row rows[] = {
        {"another profile holds the new URL",
         {{"p1", "https://sub.example/old"}, {"p2", "https://sub.example/new"}},
         "https://sub.example/new"},
        {"unchanged URL in another spelling",
         {{"p1", "https://sub.example/old"}},
         "  HTTPS://SUB.example/old  "},
        {"blank URL", {{"p1", "https://sub.example/old"}}, " "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        profiles_->urls = row.profiles;
        profiles_->repointed.clear();
        subscriptionUrl_ = row.subscriptionUrl;
        // The restore of the row before stored a rotated token, so the sign-in is seeded again for
        // each row.
        secrets_->values()[AccountStore::kRefreshToken] = "refresh-0";
        secrets_->values()[AccountStore::kApiBases] = base(good_);
        secrets_->values()[AccountStore::kImportedUrl] = "https://sub.example/old";
        auto controller = make();
        finish(controller->restore());
        EXPECT_FALSE(finish(controller->onProfileUpdateFailed("p1")));
        EXPECT_TRUE(profiles_->repointed.empty());
        // The remembered URL must stay too; if it moved without the profile, the two would no
        // longer match.
        EXPECT_EQ(secrets_->values()[AccountStore::kImportedUrl], "https://sub.example/old");
    }
}

}  // namespace
}  // namespace vostrel::testing
