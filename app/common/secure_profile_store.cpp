/*
 * Keeps each profile secret as one text value in an injected secret store and hands results back
 * as futures. Setters pass through writeValue, which answers from a map of confirmed values where
 * it can and otherwise starts storeValue: write, read back, compare, remember. Getters go through
 * readValue and ask the store, not the map. Lists travel as JSON array text, made by listText and
 * taken apart by readList. The operations share one State by shared_ptr, so it lives as long as
 * the last of them. A std::exception from the store ends in storeValue, readValue or markDone and
 * becomes false or none.
 */
#include "app/common/secure_profile_store.h"

#include <array>
#include <exception>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <utility>

#include "app/models/value_json.h"
#include "platform/common/nesting_limit.h"
#include "platform/services/store/secret_store.h"

namespace vostrel {

using async::Future;
using Text = SecureProfileUrlStore::Text;
using Texts = SecureProfileUrlStore::Texts;

struct SecureProfileUrlStore::State {
    std::shared_ptr<services::SecretStore> store;
    // Per key, the value last written and read back by this store (looked up for every secret
    // of every profile on each save).
    std::unordered_map<std::string, std::string> written;
};

namespace {

using State = SecureProfileUrlStore::State;

// Carries no profile id and is not among kProfileKeys, so removing profiles leaves the marker in
// place.
constexpr const char* kMigratedKey = "profile_url_migrated_v1";

// The prefixes passed in end with a colon: "profile_url:" and id "42" give "profile_url:42".
std::string keyOf(const char* name, const std::string& id) {
    return std::string(name) + id;
}

// Takes its arguments by value because they must live in the coroutine frame across every
// co_await. True means a finished removal or a matching read-back; a mismatch or an exception
// gives false.
Future<bool> storeValue(std::shared_ptr<State> state, std::string key, Text value) {
    try {
        if (!value || value->empty()) {
            // Forgotten before the removal is awaited: if that throws, the map no longer vouches
            // for a value whose presence in the store is unknown.
            state->written.erase(key);
            Future<void> removed = state->store->remove(key);
            co_await removed;
            co_return true;
        }
        auto known = state->written.find(key);
        if (known != state->written.end() && known->second == *value) {
            co_return true;
        }
        // Forget the old value first. Say "a" is remembered and writing "b" fails halfway: a later
        // write of "a" must reach the store again, since nobody knows what it holds by then.
        state->written.erase(key);
        Future<void> stored = state->store->write(key, *value);
        co_await stored;
        Future<Text> readBack = state->store->read(key);
        Text back = co_await readBack;
        // Both sides are optionals and value holds a text here, so a read that gives none counts
        // as a mismatch too.
        if (back != value) {
            co_return false;
        }
        // The one place that adds an entry, so the map holds only confirmed, non-empty values. The
        // key is looked up afresh because other operations may have changed the map during the
        // awaits.
        state->written[key] = *value;
        co_return true;
    } catch (const std::exception&) {
        // The key stays forgotten, so the next attempt writes again.
        co_return false;
    }
}

// A value this store last wrote is answered at once, without a coroutine frame: every save of
// the configuration passes each profile's secrets again.
Future<bool> writeValue(std::shared_ptr<State> state, std::string key, Text value) {
    // An absent or empty value means deletion and skips the shortcut: a key missing from the map
    // may still exist in the store.
    if (value && !value->empty()) {
        auto known = state->written.find(key);
        if (known != state->written.end() && known->second == *value) {
            return Future<bool>::ready(true);
        }
    }
    return storeValue(std::move(state), std::move(key), std::move(value));
}

// A failing store and an absent key both come back as none, so callers cannot tell them apart.
Future<Text> readValue(std::shared_ptr<State> state, std::string key) {
    try {
        Future<Text> pending = state->store->read(key);
        Text value = co_await pending;
        co_return value;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// The text nlohmann::json(list).dump() gives, without building the document first; none for an
// absent or empty list.
Text listText(const Texts& list) {
    if (!list || list->empty()) {
        return std::nullopt;
    }
    std::string text = "[";
    for (const auto& item : *list) {
        // Only the opening bracket gives size 1, so the first item gets no comma: items a and b
        // become ["a","b"].
        if (text.size() > 1) {
            text += ',';
        }
        value_detail::appendJsonString(text, item);
    }
    text += ']';
    return text;
}

// An absent and an empty list both turn into none, which writeValue treats as deletion of the key.
Future<bool> writeList(std::shared_ptr<State> state, std::string key, Texts list) {
    return writeValue(std::move(state), std::move(key), listText(list));
}

Future<Texts> readList(std::shared_ptr<State> state, std::string key) {
    Future<Text> pending = readValue(std::move(state), std::move(key));
    Text text = co_await pending;
    if (!text || text->empty()) {
        co_return std::nullopt;
    }
    // The limit check runs on the raw text, before the parser sees it. Parsing with exceptions
    // turned off matters because this coroutine has no try block: bad text becomes a discarded
    // value and fails the array test below.
    auto decoded = jsonWithinLimits(*text) ? nlohmann::json::parse(*text, nullptr, false)
                                           : nlohmann::json(nlohmann::json::value_t::discarded);
    if (!decoded.is_array()) {
        co_return std::nullopt;  // also a text that is not JSON (discarded)
    }
    std::vector<std::string> items;
    for (const auto& element : decoded) {
        // Elements of another type are dropped: ["a",1,"b"] gives a and b, while [1] gives an
        // empty list, not none.
        if (element.is_string()) {
            items.push_back(element.get<std::string>());
        }
    }
    co_return items;
}

// These prefixes are the stored key names: after changing one, values saved under the old name are
// no longer found. A new prefix must also join kProfileKeys, or removeProfile leaves its value
// behind.
constexpr const char* kUrl = "profile_url:";
constexpr const char* kFallbackUrl = "profile_fallback_url:";
constexpr const char* kMirrors = "profile_mirrors:";
constexpr const char* kSubId = "profile_sub_id:";
constexpr const char* kPreferredUrl = "profile_preferred_url:";
constexpr const char* kBeaconUrls = "profile_beacon_urls:";
constexpr const char* kBeaconKeys = "profile_beacon_keys:";
constexpr const char* kBeaconState = "profile_beacon_state:";

// A profile's keys, in the order removeProfile deletes them.
constexpr std::array<const char*, 8> kProfileKeys = {
    kUrl, kFallbackUrl, kMirrors, kSubId, kPreferredUrl, kBeaconUrls, kBeaconKeys, kBeaconState};

Future<void> removeAll(std::shared_ptr<State> state, std::string id) {
    // Each deletion stands alone (writeValue never fails).
    for (const char* name : kProfileKeys) {
        // None selects the deletion branch of storeValue, which also drops the remembered value.
        Future<bool> removed = writeValue(state, keyOf(name, id), std::nullopt);
        co_await removed;
    }
}

// Goes to the store directly, past the map of written values, so each call writes again. True
// needs the "1" to be read back.
Future<bool> markDone(std::shared_ptr<State> state) {
    try {
        Future<void> stored = state->store->write(kMigratedKey, "1");
        co_await stored;
        Future<Text> readBack = state->store->read(kMigratedKey);
        Text back = co_await readBack;
        co_return back == Text("1");
    } catch (const std::exception&) {
        co_return false;
    }
}

// A failed read counts as not done, because readValue turns it into none.
Future<bool> isDone(std::shared_ptr<State> state) {
    Future<Text> pending = readValue(std::move(state), kMigratedKey);
    Text value = co_await pending;
    co_return value == Text("1");
}

// Whether `value` is none (nothing to write) or what this store last wrote under the key.
bool alreadyWritten(const State& state, const char* name, const std::string& id,
                    const Text& value) {
    if (!value) {
        return true;
    }
    // An empty text finds no equal here, since the map holds no empty values; it goes on to
    // writeSecrets and deletes the key.
    auto known = state.written.find(keyOf(name, id));
    return known != state.written.end() && known->second == *value;
}

Future<bool> writeSecrets(std::shared_ptr<State> state, std::string id, Text url, Text fallbackUrl,
                          Text mirrors, Text subId) {
    bool result = true;
    // Points at the by-value parameters, which live in the coroutine frame, so the pointers stay
    // valid across the awaits.
    const std::array<std::pair<const char*, Text*>, 4> secrets = {
        {{kUrl, &url}, {kFallbackUrl, &fallbackUrl}, {kMirrors, &mirrors}, {kSubId, &subId}}};
    for (const auto& [name, value] : secrets) {
        if (*value) {
            Future<bool> written = writeValue(state, keyOf(name, id), std::move(*value));
            // Awaited before it is combined with result, so an earlier failure cannot
            // short-circuit the remaining writes.
            const bool ok = co_await written;
            result = result && ok;
        }
    }
    co_return result;
}

}  // namespace

Future<bool> SecureProfileUrlStore::setSecrets(std::string id, ProfileSecrets secrets) {
    // An empty mirror list becomes none and so leaves the stored mirrors alone here, whereas
    // setMirrors deletes the key for it.
    Text mirrors = listText(secrets.mirrors);
    const State& state = *state_;
    // One changed secret is enough to start the coroutine; there writeValue still answers the
    // unchanged ones from the map.
    if (alreadyWritten(state, kUrl, id, secrets.url) &&
        alreadyWritten(state, kFallbackUrl, id, secrets.fallbackUrl) &&
        alreadyWritten(state, kMirrors, id, mirrors) &&
        alreadyWritten(state, kSubId, id, secrets.subId)) {
        return Future<bool>::ready(true);
    }
    return writeSecrets(state_, std::move(id), std::move(secrets.url),
                        std::move(secrets.fallbackUrl), std::move(mirrors),
                        std::move(secrets.subId));
}

SecureProfileUrlStore::SecureProfileUrlStore(std::shared_ptr<services::SecretStore> store)
    : state_(std::make_shared<State>(State{std::move(store), {}})) {}

Future<bool> SecureProfileUrlStore::setUrl(std::string id, Text url) {
    return writeValue(state_, keyOf(kUrl, id), std::move(url));
}
Future<bool> SecureProfileUrlStore::setFallbackUrl(std::string id, Text url) {
    return writeValue(state_, keyOf(kFallbackUrl, id), std::move(url));
}
Future<bool> SecureProfileUrlStore::setSubId(std::string id, Text subId) {
    return writeValue(state_, keyOf(kSubId, id), std::move(subId));
}
Future<bool> SecureProfileUrlStore::setPreferredUrl(std::string id, Text url) {
    return writeValue(state_, keyOf(kPreferredUrl, id), std::move(url));
}
Future<bool> SecureProfileUrlStore::setBeaconState(std::string id, Text state) {
    return writeValue(state_, keyOf(kBeaconState, id), std::move(state));
}
Future<bool> SecureProfileUrlStore::setMirrors(std::string id, Texts mirrors) {
    return writeList(state_, keyOf(kMirrors, id), std::move(mirrors));
}
Future<bool> SecureProfileUrlStore::setBeaconUrls(std::string id, Texts urls) {
    return writeList(state_, keyOf(kBeaconUrls, id), std::move(urls));
}
Future<bool> SecureProfileUrlStore::setBeaconKeys(std::string id, Texts keys) {
    return writeList(state_, keyOf(kBeaconKeys, id), std::move(keys));
}

Future<Text> SecureProfileUrlStore::getUrl(std::string id) {
    return readValue(state_, keyOf(kUrl, id));
}
Future<Text> SecureProfileUrlStore::getFallbackUrl(std::string id) {
    return readValue(state_, keyOf(kFallbackUrl, id));
}
Future<Text> SecureProfileUrlStore::getSubId(std::string id) {
    return readValue(state_, keyOf(kSubId, id));
}
Future<Text> SecureProfileUrlStore::getPreferredUrl(std::string id) {
    return readValue(state_, keyOf(kPreferredUrl, id));
}
Future<Text> SecureProfileUrlStore::getBeaconState(std::string id) {
    return readValue(state_, keyOf(kBeaconState, id));
}
Future<Texts> SecureProfileUrlStore::getMirrors(std::string id) {
    return readList(state_, keyOf(kMirrors, id));
}
Future<Texts> SecureProfileUrlStore::getBeaconUrls(std::string id) {
    return readList(state_, keyOf(kBeaconUrls, id));
}
Future<Texts> SecureProfileUrlStore::getBeaconKeys(std::string id) {
    return readList(state_, keyOf(kBeaconKeys, id));
}

Future<void> SecureProfileUrlStore::removeProfile(std::string id) {
    return removeAll(state_, std::move(id));
}
Future<bool> SecureProfileUrlStore::markMigrated() {
    return markDone(state_);
}
Future<bool> SecureProfileUrlStore::isMigrated() {
    return isDone(state_);
}

}  // namespace vostrel
