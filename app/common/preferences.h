#pragma once
// The client's facade over its two stores: the key-value preference file (the root configuration
// as one JSON text under "config", the legacy "clash_config" and "socks_port") and the secure
// profile store (the per-profile subscription secrets).
//
// Subscription secrets never land in the stored configuration while secure storage works: a save
// writes each profile's URL, fallback URL, mirrors and subscription id to secure storage first and
// clears them in the stored text only for the profiles whose secrets were written and read back;
// the secret subscription headers are always left out. An unreadable stored configuration is set
// aside (backup key, a file under home/quarantine, one log line) and the client boots on defaults.
// Saves and the one-time migration of older installations run one after another on one chain, so
// a later save never loses to an earlier one that finishes after it.
//
// Opening the store starts in the constructor; every operation on it waits for the opening, and
// when the opening failed reads give nothing and writes give false.
//
// Threading: main thread only. The application environment owns the client's instance.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"

namespace vostrel {

struct Config;
struct ClashConfig;
struct Profile;
class CommonPrint;
class SecureProfileUrlStore;

namespace services {
class KeyValueStore;
}

class Preferences {
  public:
    using StorePtr = std::shared_ptr<services::KeyValueStore>;
    using Text = std::optional<std::string>;

    // `store` completes with the opened store (an error or null counts as a failed opening);
    // `home` is the application-support directory, for the quarantine files.
    Preferences(async::Future<StorePtr> store, SecureProfileUrlStore& secure, CommonPrint& print,
                async::Future<std::string> home);
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    async::Future<std::optional<Config>> getConfig();
    async::Future<bool> saveConfig(Config config);
    async::Future<bool> saveProfileSecrets(Profile profile);
    async::Future<std::optional<ClashConfig>> getClashConfig();
    async::Future<bool> hasClashConfigBackup();
    async::Future<void> clearClashConfig();
    async::Future<std::optional<std::int64_t>> getSocksPort();
    async::Future<bool> isInit();
    // Asks the store to remove every key; does not wait for it.
    void clearPreferences();
    async::Future<void> migrateProfileUrlsIfNeeded();

    // The opened key-value store for keys of other parts ("sendDeviceHeaders", geodata
    // metadata); null when the opening failed.
    async::Future<StorePtr> keyValueStore() const;

    // Per-profile secure values; getters fall back to the profile's own fields.
    async::Future<Text> getProfileUrl(Profile profile);
    async::Future<bool> setProfileUrl(std::string id, Text url);
    async::Future<Text> getProfileFallbackUrl(Profile profile);
    async::Future<std::vector<std::string>> getProfileMirrors(Profile profile);
    async::Future<Text> getProfileSubId(Profile profile);
    async::Future<Text> getProfilePreferredUrl(Profile profile);
    async::Future<bool> setProfilePreferredUrl(std::string id, Text url);
    async::Future<std::vector<std::string>> getProfileBeaconUrls(std::string id);
    async::Future<bool> setProfileBeaconUrls(std::string id, std::vector<std::string> urls);
    async::Future<std::vector<std::string>> getProfileBeaconKeys(std::string id);
    async::Future<bool> setProfileBeaconKeys(std::string id, std::vector<std::string> keys);
    // The beacon state as its encoded JSON text (BeaconState::encode / decode).
    async::Future<Text> getProfileBeaconState(std::string id);
    async::Future<bool> setProfileBeaconState(std::string id, Text encodedState);
    async::Future<void> removeProfileSecrets(std::string id);

    // The state shared with running operations.
    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

// Opens the preference file at the path `path` completes with (AppPath::sharedPreferencesPath).
async::Future<Preferences::StorePtr> openPreferenceFile(async::Future<std::string> path);

}  // namespace vostrel
