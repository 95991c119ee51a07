#pragma once
// Secrets in a map, counting the calls that reach it: the benchmarks' own secret store, since
// benchmarks never link test code.

#include <map>
#include <optional>
#include <string>

#include "platform/services/store/secret_store.h"

namespace vostrel::bench {

class CountingSecretStore final : public services::SecretStore {
  public:
    async::Future<std::optional<std::string>> read(std::string key) override {
        ++reads;
        auto found = values.find(key);
        return async::Future<std::optional<std::string>>::ready(
            found != values.end() ? std::optional<std::string>(found->second) : std::nullopt);
    }
    async::Future<void> write(std::string key, std::string value) override {
        ++writes;
        values[std::move(key)] = std::move(value);
        return async::Future<void>::ready();
    }
    async::Future<void> remove(std::string key) override {
        values.erase(key);
        return async::Future<void>::ready();
    }

    std::map<std::string, std::string> values;
    int reads = 0;
    int writes = 0;
};

}  // namespace vostrel::bench
