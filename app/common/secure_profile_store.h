#pragma once
// The secret parts of each subscription profile, kept in secure storage under "<name>:<profile
// id>" keys instead of the preference file: subscription URL, fallback URL, mirror list,
// subscription id, the URL that answered last, and the beacon URLs, keys and cached state; and
// the marker of the one-time move of these values out of the stored configuration.
//
// Nothing throws: a failing or absent secret service makes setters give false and getters none.
// An empty value is never stored; writing one deletes the key. Each write reads the value back
// and succeeds only when it reads what it wrote. A value equal to the last one this store wrote
// and read back under the same key is not written again (saves repeat unchanged secrets often).
//
// Threading: main thread only. The application environment owns the client's instance.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"

namespace vostrel {

namespace services {
class SecretStore;
}

class SecureProfileUrlStore {
  public:
    using Text = std::optional<std::string>;
    using Texts = std::optional<std::vector<std::string>>;

    // The secrets a profile's save passes; none leaves that secret as it is stored.
    struct ProfileSecrets {
        Text url;
        Text fallbackUrl;
        Texts mirrors;
        Text subId;
    };

    explicit SecureProfileUrlStore(std::shared_ptr<services::SecretStore> store);

    // Writes each given secret, every one even after a failure; true when all were stored. Secrets
    // this store last wrote with the same values are answered at once, without a write.
    async::Future<bool> setSecrets(std::string id, ProfileSecrets secrets);

    async::Future<bool> setUrl(std::string id, Text url);
    async::Future<bool> setFallbackUrl(std::string id, Text url);
    async::Future<bool> setSubId(std::string id, Text subId);
    async::Future<bool> setPreferredUrl(std::string id, Text url);
    // The encoded beacon state.
    async::Future<bool> setBeaconState(std::string id, Text state);
    async::Future<bool> setMirrors(std::string id, Texts mirrors);
    async::Future<bool> setBeaconUrls(std::string id, Texts urls);
    async::Future<bool> setBeaconKeys(std::string id, Texts keys);

    async::Future<Text> getUrl(std::string id);
    async::Future<Text> getFallbackUrl(std::string id);
    async::Future<Text> getSubId(std::string id);
    async::Future<Text> getPreferredUrl(std::string id);
    async::Future<Text> getBeaconState(std::string id);
    // The stored JSON array's text elements; none when absent, empty, not an array or failing.
    async::Future<Texts> getMirrors(std::string id);
    async::Future<Texts> getBeaconUrls(std::string id);
    async::Future<Texts> getBeaconKeys(std::string id);

    // Deletes the profile's eight keys one after another; never fails.
    async::Future<void> removeProfile(std::string id);

    async::Future<bool> markMigrated();
    async::Future<bool> isMigrated();

    // The state shared with running operations (so that one outliving the store stays sound).
    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace vostrel
