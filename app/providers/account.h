#pragma once
// The account providers: `accountProvider` (the keep-alive notifier `Account`, which owns the
// AccountController and mirrors its state), the feature flag, the built-in default bases (none),
// the bases offered for signing in and whether signing in is offered at all.
//
// What they read of the application comes in explicitly: the profile list and the current
// profile as providers (AccountSources), the secure storage, HTTP, user agent, profile URLs and
// the profile repointing as functions (AccountEnvironment). AccountProviders is made once by the
// application's environment and lives as long as the container that uses it.
//
// Threading: main thread only, like the container.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/profile.h"
#include "app/services/account/account_controller.h"
#include "platform/async/lifeline.h"
#include "platform/reactive/reactive.h"
#include "platform/services/http/http_client.h"

namespace vostrel {

namespace services {
class SecretStore;
}

struct AccountSources {
    reactive::ProviderBase<List<Profile>> profiles;
    reactive::ProviderBase<std::optional<Profile>> currentProfile;
};

struct AccountEnvironment {
    std::shared_ptr<services::SecretStore> secretStore;
    std::shared_ptr<AccountBiometrics> biometrics = std::make_shared<LocalAccountBiometrics>();
    // The client the account's API calls go through (makeAccountHttpClient in the product).
    std::shared_ptr<http::HttpClient> httpClient;
    std::function<std::string()> userAgent;
    std::function<std::string()> language;
    // A profile's subscription URL: the secure-stored one, else its own; none when both are empty.
    std::function<async::Future<std::optional<std::string>>(Profile)> profileUrl;
    // Points a profile at a new subscription URL (the application controller's repointing).
    std::function<async::Future<void>(std::string profileId, std::string url)> repointProfileUrl;
    const async::Clock* clock = nullptr;
    AccountTimings timings{};
};

// The controller's view of the application's profiles.
class ProviderAccountProfiles final : public AccountProfiles {
  public:
    ProviderAccountProfiles(std::function<List<Profile>()> profiles,
                            std::function<async::Future<std::optional<std::string>>(Profile)> url,
                            std::function<async::Future<void>(std::string, std::string)> repoint);
    async::Future<std::optional<std::string>> findProfileIdByUrl(std::string url) override;
    async::Future<void> repointProfile(std::string profileId, std::string url) override;

  private:
    std::function<List<Profile>()> profiles_;
    std::function<async::Future<std::optional<std::string>>(Profile)> url_;
    std::function<async::Future<void>(std::string, std::string)> repoint_;
};

class Account final : public reactive::Notifier<AccountState> {
  public:
    struct Inputs {
        AccountSources sources;
        AccountEnvironment environment;
        reactive::ProviderBase<bool> featureEnabled;
        reactive::ProviderBase<std::vector<std::string>> loginBases;
        reactive::ProviderBase<std::vector<std::string>> defaultBases;
    };
    explicit Account(Inputs inputs);
    ~Account() override;

    // Restores the stored sign-in (when the feature is on).
    async::Future<void> restore();
    // After a failed download of a profile; nothing before the controller exists.
    async::Future<bool> onProfileUpdateFailed(std::string profileId);
    // The profile list changed: the account's profile is looked up again.
    void onProfilesChanged();
    // The controller, made at first use.
    AccountController& controller();
    bool hasController() const noexcept { return controller_ != nullptr; }

  protected:
    AccountState build(reactive::Ref& ref) override;

  private:
    Inputs inputs_;
    std::unique_ptr<AccountController> controller_;
    // Expires with this notifier: work of the controller still in flight stops reading providers.
    async::Lifeline lifeline_;
};

class AccountProviders {
  public:
    AccountProviders(AccountSources sources, AccountEnvironment environment);

    reactive::Provider<bool> accountFeatureEnabledProvider;
    reactive::Provider<std::vector<std::string>> accountDefaultApiBasesProvider;
    reactive::Provider<std::vector<std::string>> accountLoginBasesProvider;
    reactive::Provider<bool> accountLoginAvailableProvider;
    reactive::NotifierProvider<Account> accountProvider;

    // While the subscription lives, every change of the profile list makes the account look up
    // its profile again (once the controller exists).
    [[nodiscard]] reactive::Subscription listenProfiles(reactive::Container& container) const;

  private:
    AccountSources sources_;
};

}  // namespace vostrel
