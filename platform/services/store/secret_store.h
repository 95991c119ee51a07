#pragma once
// Secure storage of short texts under keys: the desktop's Secret Service through libsecret, and an
// in-memory store for tests. Every operation is asynchronous (a locked keyring asks the user and
// must never block the event loop) and fails with a SecretStoreError when the service refuses or
// is absent.
//
// Threading: main thread only; completions arrive on the default main context.

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/async/future.h"

namespace vostrel::services {

// "SecretStoreError: <what the service said>".
class SecretStoreError : public std::runtime_error {
  public:
    explicit SecretStoreError(const std::string& message)
        : std::runtime_error("SecretStoreError: " + message) {}
};

class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // The value under `key`, or nothing when there is none.
    virtual async::Future<std::optional<std::string>> read(std::string key) = 0;
    // Stores `value` (UTF-8 text) under `key`, replacing an earlier one.
    virtual async::Future<void> write(std::string key, std::string value) = 0;
    // Deletes `key`; deleting a key that does not exist succeeds.
    virtual async::Future<void> remove(std::string key) = 0;
};

// The Secret Service's default collection, items of the schema "app.vostrel.SecureStorage" with
// the one attribute "key".
std::shared_ptr<SecretStore> makeLibsecretStore();

// Values in a map. fail(true) makes every later call fail as an absent service would; the call
// counters let tests see what reached the store.
class MemorySecretStore final : public SecretStore {
  public:
    async::Future<std::optional<std::string>> read(std::string key) override;
    async::Future<void> write(std::string key, std::string value) override;
    async::Future<void> remove(std::string key) override;

    void fail(bool failing) { failing_ = failing; }
    // Makes writes store something else than asked (a service that garbles values).
    void garbleWrites(bool garble) { garble_ = garble; }
    const std::map<std::string, std::string>& values() const { return values_; }
    std::map<std::string, std::string>& values() { return values_; }
    int reads = 0;
    int writes = 0;
    int removes = 0;

  private:
    std::map<std::string, std::string> values_;
    bool failing_ = false;
    bool garble_ = false;
};

}  // namespace vostrel::services
