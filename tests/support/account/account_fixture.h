#pragma once
// Account bases played by loopback servers: a good HTTPS base, bases answering 401 and 500, a
// base that never answers, a TLS peer that never completes its handshake and an address where
// nothing listens; the account's HTTP client with shortened time-outs on the virtual clock.

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib-object.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/common/http.h"
#include "app/services/account/account_api.h"
#include "platform/async/test_loop.h"
#include "tests/support/http/test_servers.h"

namespace vostrel::testing {

inline constexpr const char* kRefreshPath = "/cabinet/auth/refresh";
inline constexpr const char* kSubscriptionPath = "/cabinet/subscription";
inline constexpr const char* kUserAgent = "norvik-wave/v2.0.0 vostrel/v2.0.0 Platform/linux";

inline AccountApiTimeouts shortTimeouts() {
    AccountApiTimeouts timeouts;
    timeouts.http = {std::chrono::seconds(2), std::chrono::seconds(2), std::chrono::seconds(3)};
    return timeouts;
}

class AccountServersTest : public ::testing::Test {
  protected:
    AccountServersTest()
        : certificate_(makeCertificate()),
          good_("127.0.0.1", certificate_),
          unauthorized_("127.0.0.1", certificate_),
          broken_("127.0.0.1", certificate_),
          hanging_("127.0.0.1", certificate_),
          hook_(std::make_shared<VostrelHttpOverrides>(HttpStateReaders{
              .userAgent = [] { return std::string(kUserAgent); },
              .startTime = [] { return std::optional<async::WallTime>(); },
              .mixedPort = [] { return std::int64_t{7890}; },
              .coreRunning = [] { return false; },
          })),
          client_(makeAccountHttpClient(*hook_, shortTimeouts())) {
        for (TestServer* server : {&unauthorized_, &broken_}) {
            const int status = server == &unauthorized_ ? 401 : 500;
            server->serve(kRefreshPath, Reply{status, R"({"detail":"no"})"});
            server->serve(kSubscriptionPath, Reply{status, R"({"detail":"no"})"});
        }
        hanging_.serve(kRefreshPath, Reply{.hang = true});
        hanging_.serve(kSubscriptionPath, Reply{.hang = true});
    }
    ~AccountServersTest() override { g_object_unref(certificate_); }

    std::string refused() const { return "https://127.0.0.1:1"; }
    std::string blackHole() const {
        return "https://127.0.0.1:" + std::to_string(blackHole_.port());
    }
    static std::string base(const TestServer& server) { return server.url(""); }

    // Runs `future` to its end: real I/O until it completes or a peer starts waiting, then the
    // virtual clock to the next time-out only (a later request's timers must not fire before
    // its real I/O had a chance).
    template <class T>
    void drive(const async::Future<T>& future) {
        for (int round = 0; round < 10 && !future.isCompleted(); ++round) {
            const std::size_t seen = waiting();
            async::runUntil([&] { return future.isCompleted() || waiting() > seen; });
            if (auto due = loop_.clock().nextDue(); !future.isCompleted() && due) {
                loop_.advance(*due);
            }
        }
        ASSERT_TRUE(future.isCompleted());
    }
    std::size_t waiting() const {
        return static_cast<std::size_t>(blackHole_.connections()) + hanging_.log().size();
    }

    async::TestLoop loop_;
    GTlsCertificate* certificate_;
    TestServer good_;
    TestServer unauthorized_;
    TestServer broken_;
    TestServer hanging_;
    RawServer blackHole_{"", true};
    std::shared_ptr<VostrelHttpOverrides> hook_;
    std::shared_ptr<http::HttpClient> client_;
};

}  // namespace vostrel::testing
