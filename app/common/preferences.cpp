/*
 * Stores the client's configuration as JSON text with the subscription secrets split off into
 * secure storage. A save writes each profile's secrets first, then the text without the secrets
 * that were stored, and last drops the copies of an earlier unreadable text. A read decodes the
 * text, or sets it aside through quarantine() and reports nothing. Saves and the migration share
 * one serial chain, while reads run outside it. Operations on the key-value store wait for its
 * opening and take a null store as a failed one.
 */
#include "app/common/preferences.h"

#include <cxxabi.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
#include <typeinfo>
#include <utility>

#include "app/common/app_path.h"
#include "app/common/print.h"
#include "app/common/secure_profile_store.h"
#include "app/common/subscription_resilience.h"
#include "app/models/config.h"
#include "app/models/json.h"
#include "platform/async/combinators.h"
#include "platform/common/nesting_limit.h"
#include "platform/services/platform_exceptions.h"
#include "platform/services/store/atomic_file.h"
#include "platform/services/store/key_value_store.h"

namespace vostrel {

using async::Future;
using StorePtr = Preferences::StorePtr;
using Text = Preferences::Text;

// Coroutines hold this by shared_ptr, so it outlives a Preferences destroyed while they wait.
// `secure` and `print` are plain references, so their owners must outlive the running operations.
struct Preferences::Impl {
    Impl(Future<StorePtr> opened, SecureProfileUrlStore& secureStore, CommonPrint& printer,
         Future<std::string> homeDir)
        : store(std::move(opened)), secure(secureStore), print(printer), home(std::move(homeDir)) {}

    // Completes with null, not an error, when the opening failed, because the constructor passes
    // it through storeOrNull().
    Future<StorePtr> store;
    SecureProfileUrlStore& secure;
    CommonPrint& print;
    Future<std::string> home;
    async::SerialQueue chain;
    // Whether the last save found secure storage failing (logged once per outage).
    bool secureFailing = false;
    // Whether "config" holds an unreadable text that neither the backup key nor the quarantine
    // file could take: it is the only copy, so nothing may write over it.
    bool configOnlyCopy = false;
    // The stored text last made, and what it was made from: a save mostly passes the
    // configuration of the save before.
    struct StrippedText {
        Config config;
        // Ids whose secrets `text` leaves out. They are part of the cache key, because the same
        // configuration gives another text once a profile's secure write fails or recovers.
        std::set<std::string> stored;
        std::string text;
    };
    std::optional<StrippedText> lastStripped;
};

namespace {

using Impl = Preferences::Impl;
using IdSet = std::set<std::string>;

constexpr const char* kConfig = "config";
constexpr const char* kConfigBackup = "config_corrupt_backup";
constexpr const char* kClashConfig = "clash_config";
constexpr const char* kClashConfigBackup = "clash_config_corrupt_backup";
constexpr const char* kSocksPort = "socks_port";
// Bounds the wait for the home directory, so that a path that comes late cannot hold up the read
// of a corrupt text.
constexpr auto kQuarantineHomeWait = std::chrono::seconds(2);

bool hasText(const std::optional<std::string>& value) {
    return value && !value->empty();
}

// The stored form: secret headers dropped everywhere; secret fields cleared for `stored` ids.
Config stripped(const Config& config, const IdSet& stored) {
    std::vector<Profile> profiles;
    profiles.reserve(config.profiles.size());
    for (const auto& profile : config.profiles) {
        Profile next = profile;
        next.providerHeaders = withoutSecretHeaders(profile.providerHeaders);
        // With `stored` = {a} and profiles a and b, a loses its four secret fields while b keeps
        // them, since for b this text may be the only place that has them.
        if (stored.count(profile.id) != 0) {
            next.url.clear();
            next.mirrorUrls = List<std::string>();
            next.fallbackUrl.reset();
            next.subId.reset();
        }
        profiles.push_back(std::move(next));
    }
    Config result = config;
    result.profiles = List<Profile>(std::move(profiles));
    return result;
}

// "ModelError", "FormatException", "parse_error": the error's own type without its namespaces.
std::string typeNameOf(const std::exception& error) {
    // The demangled buffer comes from malloc, so it is freed below; free() accepts the null of a
    // failed demangling, and the mangled name is used instead.
    int status = 0;
    char* demangled = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled != nullptr) ? demangled : typeid(error).name();
    std::free(demangled);
    // In "std::out_of_range" the last "::" is at 3, so the name starts at 5: "out_of_range".
    auto colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// The store, or null when it did not open.
Future<StorePtr> storeOrNull(Future<StorePtr> opening) {
    try {
        StorePtr store = co_await opening;
        co_return store;
    } catch (const std::exception&) {
        co_return nullptr;
    }
}

Future<std::optional<std::string>> quarantineDirectory(Future<std::string> home) {
    try {
        Future<std::string> waited = async::withTimeout(home, kQuarantineHomeWait);
        std::string dir = co_await waited;
        co_return joinPath(dir, "quarantine");
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// The name is fixed per record, such as "corrupt-config-latest.txt", so a newer corrupt text
// replaces the older file and clearQuarantine() can find it again.
std::string quarantineFile(const std::string& directory, const std::string& name) {
    return joinPath(directory, "corrupt-" + name + "-latest.txt");
}

// Sets the text aside and then removes the live key. The live key goes only once the backup key
// or the quarantine file holds the text; otherwise it stays, since it is the only copy. True when
// the text was set aside.
Future<bool> quarantine(std::shared_ptr<Impl> impl, StorePtr store, std::string liveKey,
                        std::string backupKey, std::string errorType, std::string name,
                        std::string text) {
    // The two copies are tried independently, and either one is enough to let the live key go.
    Future<bool> backingUp = store->setString(backupKey, text);
    const bool backedUp = co_await backingUp;
    Future<std::optional<std::string>> pendingDir = quarantineDirectory(impl->home);
    std::optional<std::string> directory = co_await pendingDir;
    bool filed = false;
    if (directory) {
        try {
            // Gives 0 for an existing directory too. Mode 0700 keeps newly made directories to the
            // owner, as the text may hold subscription URLs.
            if (g_mkdir_with_parents(directory->c_str(), 0700) == 0) {
                services::writeFileAtomically(quarantineFile(*directory, name), text);
                filed = true;
            }
        } catch (const std::exception&) {
            // Then only the backup key holds the text, if it does.
        }
    }
    const std::string what = name + " (" + std::to_string(text.size()) + " bytes, " + errorType;
    if (!backedUp && !filed) {
        impl->print.log("[preferences] cannot set aside corrupt " + what +
                        "); it stays stored and is not written over; booting defaults");
        co_return false;
    }
    Future<bool> removed = store->remove(liveKey);
    co_await removed;
    impl->print.log("[preferences] quarantined corrupt " + what + "); booting defaults");
    co_return true;
}

// Drops both copies quarantine() may have made: after a successful save, or when the legacy record
// is cleared.
Future<void> clearQuarantine(std::shared_ptr<Impl> impl, StorePtr store, std::string backupKey,
                             std::string name) {
    Future<bool> removed = store->remove(backupKey);
    co_await removed;
    Future<std::optional<std::string>> pendingDir = quarantineDirectory(impl->home);
    std::optional<std::string> directory = co_await pendingDir;
    if (directory) {
        std::string file = quarantineFile(*directory, name);
        if (g_file_test(file.c_str(), G_FILE_TEST_EXISTS)) {
            g_remove(file.c_str());
        }
    }
}

// What getConfig and getClashConfig share: read, decode, or quarantine.
struct StoredRecord {
    const char* liveKey;
    const char* backupKey;
    const char* name;
    const char* notAnObject;
};
constexpr StoredRecord kStoredConfig{kConfig, kConfigBackup, "config",
                                     "config root is not a JSON object"};
constexpr StoredRecord kStoredClashConfig{kClashConfig, kClashConfigBackup, "clash_config",
                                          "clash config root is not a JSON object"};

// Gives nullopt in three cases: the store did not open, the key is absent, or the text cannot be
// decoded. Only the third changes anything, by way of quarantine(). migrateNow() tells the cases
// apart by looking at the keys.
template <class Record>
Future<std::optional<Record>> readRecord(std::shared_ptr<Impl> impl, StoredRecord where) {
    Future<StorePtr> pending = impl->store;
    StorePtr store = co_await pending;
    if (!store) {
        co_return std::nullopt;
    }
    std::optional<std::string> text = store->getString(where.liveKey);
    if (!text) {
        co_return std::nullopt;
    }
    // Carries the error's type out of the handler, because co_await is not allowed inside a catch
    // block and quarantine() has to be awaited.
    std::string errorType;
    try {
        // A NUL would end the text early (the rest dropped at the next save); deep nesting would
        // exhaust the stack when the value is written back.
        Json json = jsonWithinLimits(*text) ? Json::parse(*text, nullptr, false)
                                            : Json(Json::value_t::discarded);
        // A text over the limits and one that fails to parse both arrive as a discarded value,
        // since parse() is told not to throw.
        if (json.is_discarded()) {
            throw FormatException("stored " + std::string(where.name) + " is not JSON");
        }
        if (!json.is_object()) {
            throw FormatException(where.notAnObject);
        }
        if constexpr (std::is_same_v<Record, Config>) {
            CommonPrint* print = &impl->print;
            co_return Config::compatibleFromJson(
                json, [print](const std::string& line) { print->log(line); });
        } else {
            co_return Record::fromJson(json);
        }
    } catch (const std::exception& error) {
        errorType = typeNameOf(error);
    }
    Future<bool> done =
        quarantine(impl, store, where.liveKey, where.backupKey, errorType, where.name, *text);
    const bool setAside = co_await done;
    // Saves write only the "config" record, so the other one needs no such guard. The string_view
    // makes this compare characters, not pointers.
    if (where.liveKey == std::string_view(kConfig)) {
        impl->configOnlyCopy = !setAside;
    }
    co_return std::nullopt;
}

// Each secret the profile holds goes to secure storage; empty ones are left as they are stored.
Future<bool> saveSecrets(Impl& impl, const Profile& profile) {
    SecureProfileUrlStore::ProfileSecrets secrets;
    if (!profile.url.empty()) {
        secrets.url = profile.url;
    }
    if (hasText(profile.fallbackUrl)) {
        secrets.fallbackUrl = profile.fallbackUrl;
    }
    if (!profile.mirrorUrls.empty()) {
        secrets.mirrors = profile.mirrorUrls.vector();
    }
    if (hasText(profile.subId)) {
        secrets.subId = profile.subId;
    }
    return impl.secure.setSecrets(profile.id, std::move(secrets));
}

Future<bool> writeStripped(Impl& impl, StorePtr store, const Config& config, const IdSet& stored) {
    auto& last = impl.lastStripped;
    // Comparing first avoids building and encoding the JSON again. A change in either the
    // configuration or the ids makes the kept text stale.
    if (!last || last->stored != stored || !(last->config == config)) {
        last.reset();
        try {
            last = Impl::StrippedText{config, stored, stripped(config, stored).toJsonText()};
        } catch (const std::exception&) {
            return Future<bool>::ready(false);
        }
    }
    return store->setString(kConfig, last->text);
}

// Logs when secure storage starts or stops failing, not on every save.
void noteSecureOutcome(Impl& impl, bool allStored) {
    // For the outcomes fail, fail, success this logs at the first and the third; a success with no
    // failure before it logs nothing.
    if (!allStored && !impl.secureFailing) {
        impl.print.log(
            "[preferences] secure storage unavailable: subscription secrets stay in the stored "
            "configuration");
    } else if (allStored && impl.secureFailing) {
        impl.print.log("[preferences] secure storage available again");
    }
    impl.secureFailing = !allStored;
}

// The secrets must be in secure storage before the text without them is written, or a stop in
// between would lose them. A profile whose write fails keeps its secrets in the text and does not
// stop the save.
Future<bool> saveNow(std::shared_ptr<Impl> impl, Config config) {
    Future<StorePtr> pending = impl->store;
    StorePtr store = co_await pending;
    if (!store) {
        co_return false;
    }
    IdSet stored;
    bool allStored = true;
    for (const auto& profile : config.profiles) {
        Future<bool> saved = saveSecrets(*impl, profile);
        bool ok = co_await saved;
        if (ok) {
            stored.insert(profile.id);
        } else {
            allStored = false;
        }
    }
    noteSecureOutcome(*impl, allStored);
    if (impl->configOnlyCopy) {
        // Try again to set the unreadable text aside; while that fails, it is not written over.
        impl->configOnlyCopy = false;
        // Only the flag matters here; the decoded value is dropped. readRecord() sets the flag
        // again if the text is still unreadable and cannot be set aside, and otherwise leaves it
        // false.
        Future<std::optional<Config>> again = readRecord<Config>(impl, kStoredConfig);
        co_await again;
        if (impl->configOnlyCopy) {
            co_return false;
        }
    }
    Future<bool> written = writeStripped(*impl, store, config, stored);
    bool ok = co_await written;
    // The set-aside copies go only after the new text is stored, so a failed write does not cost
    // the old one.
    if (ok) {
        Future<void> cleared = clearQuarantine(impl, store, kConfigBackup, "config");
        co_await cleared;
    }
    co_return ok;
}

// Tests the same four fields that saveSecrets() stores and stripped() clears; a new secret field
// has to be added in all three.
bool holdsSecrets(const Profile& profile) {
    return !profile.url.empty() || hasText(profile.fallbackUrl) || !profile.mirrorUrls.empty() ||
           hasText(profile.subId);
}

// Moves the secrets of an older stored configuration into secure storage. The marker is set only
// when nothing is left to move, so an interrupted or partly failed run is repeated at the next
// call.
Future<void> migrateNow(std::shared_ptr<Impl> impl) {
    Future<bool> checked = impl->secure.isMigrated();
    bool migrated = co_await checked;
    if (migrated) {
        co_return;
    }
    Future<StorePtr> pending = impl->store;
    StorePtr store = co_await pending;
    if (!store) {
        co_return;
    }
    Future<std::optional<Config>> reading = readRecord<Config>(impl, kStoredConfig);
    std::optional<Config> config = co_await reading;
    if (!config) {
        // With neither key present there is nothing to move, so a fresh installation is marked at
        // once and later calls return early.
        if (!store->containsKey(kConfigBackup) && !store->containsKey(kConfig)) {
            Future<bool> marked = impl->secure.markMigrated();
            co_await marked;
        }
        co_return;  // a corrupt copy waits for a later start
    }
    IdSet stored;
    bool complete = true;
    for (const auto& profile : config->profiles) {
        // A profile without secrets counts as neither stored nor failed, so it does not hold back
        // the marker.
        if (!holdsSecrets(profile)) {
            continue;
        }
        Future<bool> saved = saveSecrets(*impl, profile);
        bool ok = co_await saved;
        if (ok) {
            stored.insert(profile.id);
        } else {
            complete = false;
        }
    }
    // If a is stored and b fails, the text loses only a's secrets and the marker stays unset. The
    // next run skips a, which holds no secrets any more, and tries b again.
    if (!stored.empty()) {
        Future<bool> written = writeStripped(*impl, store, *config, stored);
        bool ok = co_await written;
        // If this write fails, the old text still holds the secrets, so the marker must wait.
        complete = complete && ok;
    }
    if (complete) {
        Future<bool> marked = impl->secure.markMigrated();
        co_await marked;
    }
}

Future<bool> hasBackup(std::shared_ptr<Impl> impl) {
    Future<StorePtr> pending = impl->store;
    StorePtr store = co_await pending;
    co_return store && store->containsKey(kClashConfigBackup);
}

Future<void> clearLegacy(std::shared_ptr<Impl> impl) {
    Future<StorePtr> pending = impl->store;
    StorePtr store = co_await pending;
    if (!store) {
        co_return;
    }
    Future<bool> removed = store->remove(kClashConfig);
    co_await removed;
    Future<void> cleared = clearQuarantine(impl, store, kClashConfigBackup, "clash_config");
    co_await cleared;
}

Future<std::optional<std::int64_t>> socksPort(std::shared_ptr<Impl> impl) {
    Future<StorePtr> pending = impl->store;
    StorePtr store = co_await pending;
    if (!store) {
        co_return std::nullopt;
    }
    co_return store->getInt(kSocksPort);
}

Future<bool> opened(std::shared_ptr<Impl> impl) {
    Future<StorePtr> pending = impl->store;
    StorePtr store = co_await pending;
    co_return store != nullptr;
}

// Empties the key-value store only, backup keys included; secure storage and the quarantine files
// are not touched.
Future<void> clearAll(std::shared_ptr<Impl> impl) {
    Future<StorePtr> pending = impl->store;
    StorePtr store = co_await pending;
    if (store) {
        Future<bool> cleared = store->clear();
        co_await cleared;
    }
}

// The secure value when it is not empty, else `own`.
Future<Text> secureOr(Future<Text> secure, Text own) {
    // The parameters are taken by value because the caller's profile may be gone before this wait
    // ends. An empty secure value counts as missing.
    Text value = co_await secure;
    co_return hasText(value) ? value : own;
}

Future<std::vector<std::string>> listOr(Future<SecureProfileUrlStore::Texts> secure,
                                        std::vector<std::string> own) {
    SecureProfileUrlStore::Texts value = co_await secure;
    co_return (value && !value->empty()) ? *value : own;
}

}  // namespace

Preferences::Preferences(Future<StorePtr> store, SecureProfileUrlStore& secure, CommonPrint& print,
                         Future<std::string> home)
    : impl_(std::make_shared<Impl>(storeOrNull(std::move(store)), secure, print, std::move(home))) {
}

// readRecord() does not queue itself on the chain: saveNow() and migrateNow() await it from inside
// a chained step, which would then wait for itself.
Future<std::optional<Config>> Preferences::getConfig() {
    return readRecord<Config>(impl_, kStoredConfig);
}

Future<bool> Preferences::saveConfig(Config config) {
    auto impl = impl_;
    // The queued step owns the configuration and a share of the state, so it does not depend on
    // this object staying alive.
    return impl->chain.run([impl, config = std::move(config)] { return saveNow(impl, config); });
}

// Writes to secure storage only; the stored configuration keeps its text until a save or the
// migration rewrites it.
Future<bool> Preferences::saveProfileSecrets(Profile profile) {
    return saveSecrets(*impl_, profile);
}

Future<std::optional<ClashConfig>> Preferences::getClashConfig() {
    return readRecord<ClashConfig>(impl_, kStoredClashConfig);
}

Future<bool> Preferences::hasClashConfigBackup() {
    return hasBackup(impl_);
}
Future<void> Preferences::clearClashConfig() {
    return clearLegacy(impl_);
}
Future<std::optional<std::int64_t>> Preferences::getSocksPort() {
    return socksPort(impl_);
}
Future<bool> Preferences::isInit() {
    return opened(impl_);
}
void Preferences::clearPreferences() {
    async::spawn(clearAll(impl_));
}

// Queued with the saves, since migrateNow() writes back a configuration it read several waits
// earlier and would otherwise overwrite a save made in between.
Future<void> Preferences::migrateProfileUrlsIfNeeded() {
    auto impl = impl_;
    return impl->chain.run([impl] { return migrateNow(impl); });
}

Future<StorePtr> Preferences::keyValueStore() const {
    return storeOrNull(impl_->store);
}

Future<Text> Preferences::getProfileUrl(Profile profile) {
    // An empty URL becomes nullopt, so callers see one form of a missing URL.
    Text own = profile.url.empty() ? Text() : Text(profile.url);
    return secureOr(impl_->secure.getUrl(profile.id), own);
}
Future<bool> Preferences::setProfileUrl(std::string id, Text url) {
    return impl_->secure.setUrl(std::move(id), std::move(url));
}
Future<Text> Preferences::getProfileFallbackUrl(Profile profile) {
    return secureOr(impl_->secure.getFallbackUrl(profile.id), profile.fallbackUrl);
}
Future<std::vector<std::string>> Preferences::getProfileMirrors(Profile profile) {
    return listOr(impl_->secure.getMirrors(profile.id), profile.mirrorUrls.vector());
}
Future<Text> Preferences::getProfileSubId(Profile profile) {
    return secureOr(impl_->secure.getSubId(profile.id), profile.subId);
}
Future<Text> Preferences::getProfilePreferredUrl(Profile profile) {
    return secureOr(impl_->secure.getPreferredUrl(profile.id), std::nullopt);
}
Future<bool> Preferences::setProfilePreferredUrl(std::string id, Text url) {
    return impl_->secure.setPreferredUrl(std::move(id), std::move(url));
}
// There is no profile to fall back on here, so a missing value gives an empty list.
Future<std::vector<std::string>> Preferences::getProfileBeaconUrls(std::string id) {
    return listOr(impl_->secure.getBeaconUrls(std::move(id)), {});
}
Future<bool> Preferences::setProfileBeaconUrls(std::string id, std::vector<std::string> urls) {
    return impl_->secure.setBeaconUrls(std::move(id), std::move(urls));
}
Future<std::vector<std::string>> Preferences::getProfileBeaconKeys(std::string id) {
    return listOr(impl_->secure.getBeaconKeys(std::move(id)), {});
}
Future<bool> Preferences::setProfileBeaconKeys(std::string id, std::vector<std::string> keys) {
    return impl_->secure.setBeaconKeys(std::move(id), std::move(keys));
}
Future<Text> Preferences::getProfileBeaconState(std::string id) {
    return impl_->secure.getBeaconState(std::move(id));
}
Future<bool> Preferences::setProfileBeaconState(std::string id, Text encodedState) {
    return impl_->secure.setBeaconState(std::move(id), std::move(encodedState));
}
Future<void> Preferences::removeProfileSecrets(std::string id) {
    return impl_->secure.removeProfile(std::move(id));
}

// Errors from the path or the opening pass through the future; the Preferences constructor turns
// them into a null store.
Future<StorePtr> openPreferenceFile(Future<std::string> path) {
    std::string file = co_await path;
    Future<StorePtr> opening = services::openJsonFileStore(file);
    StorePtr store = co_await opening;
    co_return store;
}

}  // namespace vostrel
