/*
 * Keeps secrets in a map and answers with futures that are already complete. The counters go up
 * before the failure check, so refused calls count too, but they leave the map as it was.
 */
#include <utility>

#include "tests/support/fakes/fake_secret_store.h"

namespace vostrel::fakes {

using services::SecretStoreError;

using async::Future;

Future<std::optional<std::string>> MemorySecretStore::read(std::string key) {
    ++reads;
    if (failing_) {
        return Future<std::optional<std::string>>::failed(SecretStoreError("service absent"));
    }
    auto found = values_.find(key);
    // A missing key is a successful read of nullopt, unlike a failing service.
    if (found == values_.end()) {
        return Future<std::optional<std::string>>::ready(std::nullopt);
    }
    return Future<std::optional<std::string>>::ready(found->second);
}

Future<void> MemorySecretStore::write(std::string key, std::string value) {
    ++writes;
    if (failing_) {
        return Future<void>::failed(SecretStoreError("service absent"));
    }
    // When garbling, writing "abc" stores "abc?" and still succeeds, so only reading back shows
    // it.
    values_[std::move(key)] = garble_ ? value + "?" : std::move(value);
    return Future<void>::ready();
}

Future<void> MemorySecretStore::remove(std::string key) {
    ++removes;
    if (failing_) {
        return Future<void>::failed(SecretStoreError("service absent"));
    }
    values_.erase(key);
    return Future<void>::ready();
}

}  // namespace vostrel::fakes
