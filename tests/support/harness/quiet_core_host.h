#pragma once
// The core's host (app/ports/core_api.h) for a test or a benchmark that drives the core without
// the client's controller: the application's version is 0, the profile needs geodata only while
// `needsGeodata` is set, and each unexpected death of the core is kept in `deaths`, in order, and
// printed on stderr; nothing more. Header only; main thread.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/ports/core_api.h"
#include "platform/async/future.h"

namespace vostrel::harness {

struct QuietCoreHost final : CoreHost {
    std::vector<std::string> deaths;
    bool needsGeodata = false;

    std::int64_t appVersion() override { return 0; }
    async::Future<bool> currentProfileNeedsGeodata() override {
        return async::Future<bool>::ready(needsGeodata);
    }
    void onUnexpectedDeath(const std::string& reason) override {
        std::fprintf(stderr, "core died: %s\n", reason.c_str());
        deaths.push_back(reason);
    }
};

}  // namespace vostrel::harness
