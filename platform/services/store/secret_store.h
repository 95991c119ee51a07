#pragma once
// Secure storage of short texts under keys: the desktop's Secret Service through libsecret (tests
// use the in-memory fake of tests/support/fakes). Every operation is asynchronous (a locked
// keyring asks the user and must never block the event loop) and fails with a SecretStoreError
// when the service refuses or is absent.
//
// Threading: main thread only; completions arrive on the default main context.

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

}  // namespace vostrel::services
