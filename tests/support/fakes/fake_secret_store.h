#pragma once
// Secure storage in a map. fail(true) makes every later call fail with a SecretStoreError as an
// absent service would; the call counters let tests see what reached the store.

#include <map>
#include <string>

#include "platform/services/store/secret_store.h"

namespace vostrel::fakes {

class MemorySecretStore final : public services::SecretStore {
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

}  // namespace vostrel::fakes
