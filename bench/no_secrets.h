#pragma once
// A secret store that keeps nothing, for benchmarks that run without the desktop's secret
// service: reads find nothing, writes and removals succeed.

#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/services/store/secret_store.h"

namespace vostrel::bench {

class NoSecrets final : public services::SecretStore {
  public:
    async::Future<std::optional<std::string>> read(std::string) override {
        return async::Future<std::optional<std::string>>::ready(std::nullopt);
    }
    async::Future<void> write(std::string, std::string) override {
        return async::Future<void>::ready();
    }
    async::Future<void> remove(std::string) override { return async::Future<void>::ready(); }
};

}  // namespace vostrel::bench
