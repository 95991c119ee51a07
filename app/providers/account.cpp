/*
 * Feeds the account controller from providers and publishes its state back through a notifier.
 * Account builds the controller on first use, wiring it to closures that read the providers afresh
 * on each call, and the controller's listener hands each new state to setState. A lifeline shared
 * by those closures cuts them off once the notifier is destroyed. AccountProviders ties the
 * providers together, and its profile subscription tells the account to look up its profile again
 * when the list changes.
 */
#include "app/providers/account.h"

#include <utility>

#include "app/common/subscription_resilience.h"
#include "app/services/account/account_bases.h"
#include "app/services/account/account_store.h"

namespace vostrel {

namespace {

using Text = std::optional<std::string>;

// The parameters are taken by value because the coroutine frame must own them across each
// suspension. Profiles are tried one at a time in list order, so the first match wins when two
// share a URL.
async::Future<Text> findByUrl(List<Profile> profiles,
                              std::function<async::Future<Text>(Profile)> profileUrl,
                              std::string url) {
    const std::string target = normalizeProfileUrl(url);
    for (const Profile& profile : profiles) {
        Text found;
        // When a reader is given its answer is final: if it yields none, the profile is skipped
        // and profile.url is not tried instead.
        if (profileUrl) {
            auto reading = profileUrl(profile);
            found = co_await reading;
        } else if (!profile.url.empty()) {
            found = profile.url;
        }
        if (found && normalizeProfileUrl(*found) == target) {
            co_return profile.id;
        }
    }
    co_return std::nullopt;
}

}  // namespace

ProviderAccountProfiles::ProviderAccountProfiles(
    std::function<List<Profile>()> profiles,
    std::function<async::Future<std::optional<std::string>>(Profile)> url,
    std::function<async::Future<void>(std::string, std::string)> repoint)
    : profiles_(std::move(profiles)), url_(std::move(url)), repoint_(std::move(repoint)) {}

async::Future<std::optional<std::string>> ProviderAccountProfiles::findProfileIdByUrl(
    std::string url) {
    // The profile list is taken once, at the call; a profile added while URLs are still being read
    // is not seen by this search.
    return findByUrl(profiles_ ? profiles_() : List<Profile>(), url_, std::move(url));
}

async::Future<void> ProviderAccountProfiles::repointProfile(std::string profileId,
                                                            std::string url) {
    // The missing function is reported through the future, so a caller handles it the same way as
    // a failed repoint.
    if (!repoint_) {
        return async::Future<void>::failed(std::runtime_error("repoint: profile not found"));
    }
    return repoint_(std::move(profileId), std::move(url));
}

Account::Account(Inputs inputs) : inputs_(std::move(inputs)) {}

Account::~Account() {
    // Revoked before detach, so a state report or provider read made from here on finds the
    // lifeline dead and does not touch a half-destroyed notifier.
    lifeline_.revoke();
    if (controller_) {
        controller_->detach();
    }
}

AccountState Account::build(reactive::Ref&) {
    return AccountState{};
}

// Everything the controller may call later is captured by value or guarded by the lifeline,
// because its asynchronous work can outlast this notifier. Later calls return the same object.
AccountController& Account::controller() {
    if (controller_) {
        return *controller_;
    }
    async::LifeWatch life = lifeline_.watch();
    // Reads a provider while this notifier lives; after that the fallback.
    auto reading = [this, life](const reactive::ProviderBase<std::vector<std::string>>& provider) {
        // The provider is copied into the closure and read on every call, so the controller gets
        // the current bases, not those from the time it was made. The lifeline is checked before
        // ref() is touched.
        return [this, life, provider] {
            return !life.alive() ? std::vector<std::string>{} : ref().read(provider);
        };
    };
    const AccountEnvironment& env = inputs_.environment;
    AccountControllerDeps deps;
    auto client = env.httpClient;
    auto userAgent = env.userAgent;
    // Captures the client and the user agent function but not this, so the factory does not depend
    // on the notifier being alive.
    deps.apiFactory = [client, userAgent](AccountApi::Bases bases) {
        return std::make_shared<AccountApi>(std::move(bases), userAgent, client);
    };
    deps.store = std::make_shared<AccountStore>(env.secretStore);
    deps.biometrics = env.biometrics;
    auto profilesProvider = inputs_.sources.profiles;
    auto profiles = [this, life, profilesProvider] {
        return !life.alive() ? List<Profile>() : ref().read(profilesProvider);
    };
    deps.profiles =
        std::make_shared<ProviderAccountProfiles>(profiles, env.profileUrl, env.repointProfileUrl);
    deps.language = env.language;
    deps.loginBases = reading(inputs_.loginBases);
    deps.defaultBases = reading(inputs_.defaultBases);
    auto defaults = deps.defaultBases;
    // One group per profile in list order, then the defaults last: two profiles give three groups.
    // A profile without bases still contributes its empty group.
    deps.baseGroups = [profiles, defaults] {
        std::vector<std::vector<std::string>> groups;
        for (const Profile& profile : profiles()) {
            groups.push_back(profileAccountApiBases(profile));
        }
        groups.push_back(defaults());
        return groups;
    };
    deps.listener = [this, life](const AccountState& state) {
        if (life.alive()) {
            setState(state);
        }
    };
    deps.clock = env.clock;
    deps.timings = env.timings;
    controller_ = std::make_unique<AccountController>(std::move(deps));
    return *controller_;
}

async::Future<void> Account::restore() {
    // With the feature off the call ends here, before controller() would create one.
    if (!ref().read(inputs_.featureEnabled)) {
        return async::Future<void>::ready();
    }
    return controller().restore();
}

async::Future<bool> Account::onProfileUpdateFailed(std::string profileId) {
    if (!ref().read(inputs_.featureEnabled) || !controller_) {
        return async::Future<bool>::ready(false);
    }
    return controller_->onProfileUpdateFailed(std::move(profileId));
}

void Account::onProfilesChanged() {
    if (controller_) {
        // Spawned because nobody waits for the lookup; its result reaches watchers through the
        // state listener.
        async::spawn(controller_->refreshProfileId());
    }
}

// The member order in the class matters: the default bases must be built before the login bases
// that copy their provider, and accountProvider copies three of the earlier ones. sources_ comes
// last, so its move happens after the others have taken their copies.
AccountProviders::AccountProviders(AccountSources sources, AccountEnvironment environment)
    : accountFeatureEnabledProvider("accountFeatureEnabledProvider",
                                    [](reactive::Ref&) { return true; }),
      accountDefaultApiBasesProvider(
          "accountDefaultApiBasesProvider",
          [](reactive::Ref&) { return parseAccountApiBases(std::string()); }),
      accountLoginBasesProvider(
          "accountLoginBasesProvider",
          [sources, defaults = accountDefaultApiBasesProvider](reactive::Ref& ref) {
              // Watched, not read, so a change in the list, the current profile or the defaults
              // resolves the login bases again.
              auto profiles = ref.watch(sources.profiles);
              auto current = ref.watch(sources.currentProfile);
              auto defaultBases = ref.watch(defaults);
              return resolveAccountLoginBases(current, defaultBases, profiles);
          }),
      accountLoginAvailableProvider(
          "accountLoginAvailableProvider",
          [enabled = accountFeatureEnabledProvider, bases = accountLoginBasesProvider](
              reactive::Ref& ref) { return ref.watch(enabled) && !ref.watch(bases).empty(); }),
      accountProvider(
          "accountProvider",
          [inputs = Account::Inputs{sources, std::move(environment), accountFeatureEnabledProvider,
                                    accountLoginBasesProvider, accountDefaultApiBasesProvider}] {
              // Passes a copy of the inputs and keeps its own, so the factory can be run again.
              return std::make_unique<Account>(inputs);
          },
          reactive::Lifetime::KeepAlive),
      sources_(std::move(sources)) {}

// The callback holds the container by reference, so the container must outlive the subscription.
// The account provider is copied, so the callback does not refer to this object.
reactive::Subscription AccountProviders::listenProfiles(reactive::Container& container) const {
    auto account = accountProvider;
    return container.listen(
        sources_.profiles,
        [&container, account](const std::optional<List<Profile>>&, const List<Profile>&) {
            container.read(account.notifier()).onProfilesChanged();
        });
}

}  // namespace vostrel
