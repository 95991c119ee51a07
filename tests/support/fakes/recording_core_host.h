#pragma once
// The core's host (app/ports/core_api.h) as a record: every unexpected death's reason lands in
// `deaths`, in order; the profile needs geodata while `needsGeodata` is set. Header only; main
// thread.

#include <cstdint>
#include <string>
#include <vector>

#include "app/ports/core_api.h"

namespace vostrel::fakes {

struct RecordingCoreHost final : CoreHost {
    std::vector<std::string> deaths;
    bool needsGeodata = false;

    std::int64_t appVersion() override { return 0; }
    async::Future<bool> currentProfileNeedsGeodata() override {
        return async::Future<bool>::ready(needsGeodata);
    }
    void onUnexpectedDeath(const std::string& reason) override { deaths.push_back(reason); }
};

}  // namespace vostrel::fakes
