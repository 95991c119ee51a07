/*
 * Holds strings, integers and booleans in one map. The typed getters share get(), and the setters
 * and remove() share change(), which counts the attempt before it looks at the failure switch.
 * clear() repeats those two steps because it has no single key.
 */
#include "tests/support/fakes/fake_store.h"

#include <utility>

namespace vostrel::fakes {

using async::Future;

// T must be one of the alternatives of Value. A value of another type reads as absent: after
// setInt("k", 5), getBool("k") gives nullopt while containsKey("k") is true.
template <class T>
std::optional<T> FakeKeyValueStore::get(const std::string& key) const {
    auto found = values_.find(key);
    if (found == values_.end() || !std::holds_alternative<T>(found->second)) {
        return std::nullopt;
    }
    return std::get<T>(found->second);
}

std::optional<std::string> FakeKeyValueStore::getString(const std::string& key) const {
    return get<std::string>(key);
}

std::optional<std::int64_t> FakeKeyValueStore::getInt(const std::string& key) const {
    return get<std::int64_t>(key);
}

std::optional<bool> FakeKeyValueStore::getBool(const std::string& key) const {
    return get<bool>(key);
}

bool FakeKeyValueStore::containsKey(const std::string& key) const {
    return values_.count(key) != 0;
}

// A nullopt `value` means removal. A refused change is a completed future holding false, not a
// failed one, and it still counts in `writes`.
Future<bool> FakeKeyValueStore::change(const std::string& key, std::optional<Value> value) {
    ++writes;
    if (failing_) {
        return Future<bool>::ready(false);
    }
    if (value) {
        // Replaces the whole variant, so a key may change its type.
        values_[key] = std::move(*value);
    } else {
        // Erasing an absent key also gives true.
        values_.erase(key);
    }
    return Future<bool>::ready(true);
}

Future<bool> FakeKeyValueStore::setString(const std::string& key, const std::string& value) {
    return change(key, Value(value));
}

Future<bool> FakeKeyValueStore::setInt(const std::string& key, std::int64_t value) {
    return change(key, Value(value));
}

Future<bool> FakeKeyValueStore::setBool(const std::string& key, bool value) {
    return change(key, Value(value));
}

Future<bool> FakeKeyValueStore::remove(const std::string& key) {
    return change(key, std::nullopt);
}

Future<bool> FakeKeyValueStore::clear() {
    ++writes;
    if (failing_) {
        return Future<bool>::ready(false);
    }
    values_.clear();
    return Future<bool>::ready(true);
}

}  // namespace vostrel::fakes
