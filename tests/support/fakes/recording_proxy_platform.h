#pragma once
// The desktop's system proxy as a list of calls (app/proxy/proxy.h): "start <port> <bypass host>
// ..." and "stop", in order. A call answers with the first of `replies` while there is one (a
// test holds a call open or fails it with its own error); else it fails while `failures` is set,
// counting down, with an error as from a missing gsettings; else it succeeds. Header only; main
// thread.

#include <cstdint>
#include <deque>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/ports/proxy_platform.h"
#include "platform/async/future.h"

namespace vostrel::fakes {

struct RecordingProxyPlatform final : proxy::ProxyPlatform {
    std::vector<std::string> calls;
    std::deque<async::Future<bool>> replies;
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
        if (!replies.empty()) {
            auto reply = std::move(replies.front());
            replies.pop_front();
            return reply;
        }
        if (failures > 0) {
            --failures;
            return async::Future<bool>::failed(
                std::make_exception_ptr(std::runtime_error("gsettings: not found")));
        }
        return async::Future<bool>::ready(true);
    }
};

}  // namespace vostrel::fakes
