#pragma once
// AccountStore: the account's values in the desktop's secure storage, under five keys:
// "account_refresh_token", "account_email", "account_biometric_enabled" ("1" means on),
// "account_imported_url" and "account_api_bases" (one base per line).
//
// Nothing throws: a read that fails answers none, a write answers true only when the value read
// back equals the value written. Values are never logged.
//
// Threading: main thread only. Operations still running when the store goes keep what they use.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"

namespace vostrel {

namespace services {
class SecretStore;
}

class AccountStore {
  public:
    static constexpr const char* kRefreshToken = "account_refresh_token";
    static constexpr const char* kEmail = "account_email";
    static constexpr const char* kBiometricEnabled = "account_biometric_enabled";
    static constexpr const char* kImportedUrl = "account_imported_url";
    static constexpr const char* kApiBases = "account_api_bases";

    explicit AccountStore(std::shared_ptr<services::SecretStore> store);

    async::Future<std::optional<std::string>> readRefreshToken() const;
    async::Future<std::optional<std::string>> readEmail() const;
    async::Future<bool> readBiometricEnabled() const;
    async::Future<std::optional<std::string>> readImportedUrl() const;
    // The stored bases without empty lines; empty when absent.
    async::Future<std::vector<std::string>> readApiBases() const;

    async::Future<bool> writeRefreshToken(std::string token) const;
    async::Future<bool> writeImportedUrl(std::string url) const;
    async::Future<bool> writeApiBases(std::vector<std::string> bases) const;

    // Deletes the five keys in the order above; a failing deletion does not stop the others.
    async::Future<void> clear() const;

  private:
    std::shared_ptr<services::SecretStore> store_;
};

}  // namespace vostrel
