#pragma once
// The signed-in account: AccountState (what the screens see) and AccountController (the sign-in
// logic). A sign-in lives on as a refresh token in secure storage; restore() brings it back, the
// access token stays in memory, at most one token refresh runs at a time and all callers share
// it, an unauthorised answer to a refresh signs the account out (the store is cleared), and a
// failed download of the account's own profile may repoint it to the account's new subscription
// URL (at most one attempt per 30 minutes).
//
// The client has no sign-in flow: nothing here writes the e-mail or the biometric flag.
//
// Threading: main thread only. The controller's work in flight holds what it uses; detach()
// stops it from reaching the listener once its owner goes.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/account/account_api.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"

namespace vostrel {

class AccountStore;

enum class AccountStatus { unknown, loggedOut, locked, ready };
const char* toString(AccountStatus status) noexcept;

struct AccountState {
    AccountStatus status = AccountStatus::unknown;
    std::optional<std::string> email{};
    bool biometricEnabled = false;
    bool biometricAvailable = false;
    std::optional<AccountSubscription> subscription{};
    std::optional<std::string> profileId{};

    AccountState withProfileId(std::optional<std::string> id) const {
        AccountState next = *this;
        next.profileId = std::move(id);
        return next;
    }
    // "AccountState(<status>, biometric: <enabled>/<available>, subscription: <present>)": no
    // e-mail, token or URL.
    std::string toString() const;
    friend bool operator==(const AccountState&, const AccountState&) = default;
};

// The application's profiles as the account sees them.
class AccountProfiles {
  public:
    virtual ~AccountProfiles() = default;
    // The first profile whose subscription URL has the same normal form as `url`.
    virtual async::Future<std::optional<std::string>> findProfileIdByUrl(std::string url) = 0;
    // Points the profile at a new subscription URL.
    virtual async::Future<void> repointProfile(std::string profileId, std::string url) = 0;
};

class AccountBiometrics {
  public:
    virtual ~AccountBiometrics() = default;
    virtual async::Future<bool> isAvailable() = 0;
};

// The desktop has no biometric service: biometrics are never available.
class LocalAccountBiometrics final : public AccountBiometrics {
  public:
    async::Future<bool> isAvailable() override { return async::Future<bool>::ready(false); }
};

struct AccountTimings {
    // The least time between two subscription repairs.
    async::Duration repairInterval = std::chrono::minutes(30);
};

struct AccountControllerDeps {
    using Bases = std::function<std::vector<std::string>()>;
    // Makes an API client over a base provider.
    std::function<std::shared_ptr<AccountApi>(AccountApi::Bases)> apiFactory;
    std::shared_ptr<AccountStore> store;
    std::shared_ptr<AccountBiometrics> biometrics;
    std::shared_ptr<AccountProfiles> profiles;
    std::function<std::string()> language;
    Bases loginBases;
    Bases defaultBases;
    // One list per stored profile (its announced bases), then one with the default bases.
    std::function<std::vector<std::vector<std::string>>()> baseGroups;
    // Receives every new state.
    std::function<void(const AccountState&)> listener;
    const async::Clock* clock = nullptr;
    AccountTimings timings{};
};

class AccountController {
  public:
    explicit AccountController(AccountControllerDeps deps);
    AccountController(const AccountController&) = delete;
    AccountController& operator=(const AccountController&) = delete;
    ~AccountController();

    // Establishes the state from the store. Fails only with failures other than an unauthorised
    // or network refresh.
    async::Future<void> restore();
    // Finds the account's local profile again (ready or locked only).
    async::Future<void> refreshProfileId();
    // After a failed download of `profileId`: repairs it when it is the account's profile.
    async::Future<bool> onProfileUpdateFailed(std::string profileId);
    // Repoints the account's profile to the subscription's new URL; never fails.
    async::Future<bool> repairSubscription();
    // A valid access token; concurrent callers share one refresh.
    async::Future<std::string> refreshAccess();
    // The account's subscription through an authenticated call.
    async::Future<AccountSubscription> subscription();

    const AccountState& state() const noexcept;
    // The bases the session uses (empty before restore and after a sign-out).
    const std::vector<std::string>& accountBases() const noexcept;
    // The session's API client (its last good base is observable).
    const AccountApi& sessionApi() const noexcept;
    // From now on no state reaches the listener.
    void detach() noexcept;

    struct Core;

  private:
    std::shared_ptr<Core> core_;
};

}  // namespace vostrel
