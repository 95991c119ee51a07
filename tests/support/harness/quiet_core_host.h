#pragma once
// The core's host (app/ports/core_api.h) for a test or a benchmark that drives the core without
// the client's controller: the application's version is 0, no profile needs geodata, and an
// unexpected death of the core is printed on stderr and nothing more. Header only; main thread.

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/ports/core_api.h"
#include "platform/async/future.h"

namespace vostrel::harness {

struct QuietCoreHost final : CoreHost {
    std::int64_t appVersion() override { return 0; }
    async::Future<bool> currentProfileNeedsGeodata() override {
        return async::Future<bool>::ready(false);
    }
    void onUnexpectedDeath(const std::string& reason) override {
        std::fprintf(stderr, "core died: %s\n", reason.c_str());
    }
};

}  // namespace vostrel::harness
