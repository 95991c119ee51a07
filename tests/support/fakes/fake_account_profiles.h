#pragma once
// A double of the account's view of the profiles (AccountProfiles): profiles as id -> URL, found
// by the normal form of their URL; repointing changes the URL and is recorded. `failLookups` and
// `failRepoint` make the calls fail as a broken profile store would.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/common/subscription_resilience.h"
#include "app/services/account/account_controller.h"

namespace vostrel::testing {

class FakeAccountProfiles final : public AccountProfiles {
  public:
    async::Future<std::optional<std::string>> findProfileIdByUrl(std::string url) override {
        ++lookups;
        if (failLookups) {
            return async::Future<std::optional<std::string>>::failed(
                std::runtime_error("profile store unavailable"));
        }
        const std::string target = normalizeProfileUrl(url);
        for (const auto& [id, known] : urls) {
            if (normalizeProfileUrl(known) == target) {
                return async::Future<std::optional<std::string>>::ready(id);
            }
        }
        return async::Future<std::optional<std::string>>::ready(std::nullopt);
    }
    async::Future<void> repointProfile(std::string profileId, std::string url) override {
        repointed.emplace_back(profileId, url);
        if (failRepoint || urls.count(profileId) == 0) {
            return async::Future<void>::failed(std::runtime_error("repoint: profile not found"));
        }
        urls[profileId] = std::move(url);
        return async::Future<void>::ready();
    }

    std::map<std::string, std::string> urls;
    std::vector<std::pair<std::string, std::string>> repointed;
    int lookups = 0;
    bool failLookups = false;
    bool failRepoint = false;
};

}  // namespace vostrel::testing
