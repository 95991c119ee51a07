#pragma once
// The desktop's system proxy as a list of calls (app/proxy/proxy.h): "start <port> <bypass host>
// ..." and "stop", in order. Every call succeeds unless `failures` is set, which makes that many
// next calls fail with an error as from a missing gsettings. Header only; main thread.

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ports/proxy_platform.h"
#include "platform/async/future.h"

namespace vostrel::fakes {

struct RecordingProxyPlatform final : proxy::ProxyPlatform {
    std::vector<std::string> calls;
    int failures = 0;

    async::Future<bool> startProxy(std::int64_t port, std::vector<std::string> bypass) override {
        std::string call = "start " + std::to_string(port);
        for (const auto& host : bypass) {
            call += " " + host;
        }
        calls.push_back(call);
        return answer();
    }
    async::Future<bool> stopProxy() override {
        calls.push_back("stop");
        return answer();
    }

  private:
    async::Future<bool> answer() {
        if (failures > 0) {
            --failures;
            return async::Future<bool>::failed(
                std::make_exception_ptr(std::runtime_error("gsettings: not found")));
        }
        return async::Future<bool>::ready(true);
    }
};

}  // namespace vostrel::fakes
