// The rules of the HTTP clients and downloads that need no network: the proxy decision and its
// GIO form, the user-agent texts, the direct fallback race on the virtual clock, and manifest
// freshness.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/fallback_race.h"
#include "app/common/http.h"
#include "app/common/request.h"
#include "platform/async/cancel.h"
#include "platform/async/test_loop.h"
#include "platform/services/http/proxy_resolver.h"

namespace vostrel {
namespace {

using namespace std::chrono_literals;

// Checks the request rules as plain functions, mostly through tables that pair an input with its
// expected answer and name the failing row in the trace. The proxy hook is driven through
// callbacks to local variables, so a test can change the port or the core state between calls. The
// race tests share a fixture whose completers stand for the two requests: start() launches the
// race, the loop's virtual time reaches the three-second mark, and the test decides which side
// answers or fails first. This helper turns a stored exception into its message, so that the race
// tests can tell whose error came out.
std::string textOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(ProxyDirective, MapsToTheUrisGioExpects) {
    struct Row {
        const char* directive;
        const char* uri;
    };
    const Row rows[] = {
        {"DIRECT", "direct://"},    {"PROXY localhost:7890", "http://localhost:7890"},
        {"PROXY ", "direct://"},    {"PROXY user@evil:1", "direct://"},
        {"SOCKS x:1", "direct://"}, {"", "direct://"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.directive);
        EXPECT_EQ(http::proxyUrisForDirective(row.directive), std::vector<std::string>{row.uri});
    }
}

TEST(UserAgent, PackageAgentUnlessGlobalUaIsPresentEvenWhenEmpty) {
    EXPECT_EQ(PackageInfoExtension::ua("2.0.0"),
              "norvik-wave/v2.0.0 vostrel/v2.0.0 Platform/linux");
    EXPECT_EQ(applicationUserAgent(std::nullopt, "2.0.0"),
              "norvik-wave/v2.0.0 vostrel/v2.0.0 Platform/linux");
    // An empty text is a set value and yields an empty agent; the package text is used for nullopt
    // alone.
    EXPECT_EQ(applicationUserAgent(std::string(), "2.0.0"), "");
    EXPECT_EQ(applicationUserAgent(std::string("mine/1"), "2.0.0"), "mine/1");
}

TEST(FindProxy, OnlyTheLiteralLoopbackAddressIsExemptWhileTheCoreRuns) {
    bool running = true;
    std::int64_t port = 7890;
    // Port and core state are captured by reference and asked for again at each lookup, which is
    // why the later changes of port and running show up without building a new hook.
    VostrelHttpOverrides hook({.userAgent = {},
                               .startTime = {},
                               .mixedPort = [&] { return port; },
                               .coreRunning = [&] { return running; }});
    struct Row {
        const char* url;
        const char* directive;
    };
    const Row rows[] = {
        {"http://127.0.0.1:9090", "DIRECT"},
        {"https://127.0.0.1", "DIRECT"},
        {"http://localhost:80", "PROXY localhost:7890"},
        {"https://[::1]:443", "PROXY localhost:7890"},
        {"https://example.org:443", "PROXY localhost:7890"},
        {"not a url", "PROXY localhost:7890"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(hook.handleFindProxy(row.url), row.directive);
    }
    port = 7891;
    EXPECT_EQ(hook.handleFindProxy("https://example.org:443"), "PROXY localhost:7891");
    running = false;
    EXPECT_EQ(hook.handleFindProxy("https://example.org:443"), "DIRECT");
    for (const char* host : {"localhost", "127.0.0.1", "::1"}) {
        EXPECT_TRUE(VostrelHttpOverrides::acceptsBadCertificate(host)) << host;
    }
    // The certificate exception takes three exact spellings. A trailing dot, the bracketed IPv6
    // form, an empty host and another address of the loopback range are all refused.
    for (const char* host : {"127.0.0.2", "localhost.", "example.org", "", "[::1]"}) {
        EXPECT_FALSE(VostrelHttpOverrides::acceptsBadCertificate(host)) << host;
    }
}

// The race on its own, with futures the test completes by hand.
class FallbackRace : public ::testing::Test {
  protected:
    // Starts a race whose two sides return the fixture's futures, so nothing settles until a test
    // completes them. The primary's token is kept to see later whether, and with what reason, it
    // was cancelled. The counter shows whether the fallback was started at all.
    async::Future<int> start() {
        return raceWithDelayedFallback<int>(
            [this](async::CancelToken token) {
                primaryToken_ = token;
                ++primaryRuns_;
                return primary_.future();
            },
            [this] {
                ++fallbackRuns_;
                return fallback_.future();
            });
    }

    // Declared first, so it is destroyed last, after the completers and the token.
    async::TestLoop loop_;
    async::Completer<int> primary_;
    async::Completer<int> fallback_;
    // Empty until start() has run the primary, so it may be dereferenced only after that.
    std::optional<async::CancelToken> primaryToken_;
    int primaryRuns_ = 0;
    int fallbackRuns_ = 0;
};

TEST_F(FallbackRace, APrimaryAnsweringWithinThreeSecondsWinsAlone) {
    auto result = start();
    loop_.advance(2s);
    primary_.complete(1);
    // Moves the clock to 12 s, well past the three-second mark, to show that a settled race no
    // longer starts the fallback.
    loop_.advance(10s);
    EXPECT_EQ(result.value(), 1);
    EXPECT_EQ(fallbackRuns_, 0);
}

TEST_F(FallbackRace, AfterThreeSecondsTheFallbackMayWinAndCancelsThePrimary) {
    auto result = start();
    // Exactly three seconds is already enough for the fallback to start.
    loop_.advance(3s);
    ASSERT_EQ(fallbackRuns_, 1);
    fallback_.complete(2);
    loop_.runUntilIdle();
    EXPECT_EQ(result.value(), 2);
    EXPECT_EQ(primaryToken_->reason(), "subscription fetched outside VPN");
    primary_.complete(1);  // a late success of the loser is dropped
    loop_.runUntilIdle();
    EXPECT_EQ(result.value(), 2);
}

TEST_F(FallbackRace, APrimaryFailureStartsTheFallbackAtOnceAndItsLaterSuccessStillWins) {
    auto result = start();
    loop_.advance(1s);
    primary_.completeError(std::runtime_error("tunnel broken"));
    // Only one second has passed here, so the fallback can have started only because of the
    // failure, not because of the delay.
    loop_.runUntilIdle();
    EXPECT_EQ(fallbackRuns_, 1);
    fallback_.complete(2);
    loop_.runUntilIdle();
    EXPECT_EQ(result.value(), 2);
}

TEST_F(FallbackRace, WhenBothFailThePrimarysErrorComesAfterBoth) {
    auto result = start();
    loop_.advance(3s);
    fallback_.completeError(std::runtime_error("direct failed"));
    loop_.runUntilIdle();
    // One failed side does not settle the race while the other is pending. When both have failed,
    // the caller sees the primary's error, not the direct one.
    EXPECT_FALSE(result.isCompleted()) << "the primary may still answer";
    primary_.completeError(std::runtime_error("tunnel failed"));
    loop_.runUntilIdle();
    EXPECT_EQ(textOf(result.error()), "tunnel failed");
}

TEST_F(FallbackRace, TheFallbackFailingFirstLeavesThePrimaryToWin) {
    auto result = start();
    loop_.advance(3s);
    fallback_.completeError(std::runtime_error("direct failed"));
    loop_.advance(5s);
    // The primary answers at 8 s, long after the fallback started and failed. Its token must still
    // be uncancelled, because a failed fallback may not stop the side that can still win.
    primary_.complete(1);
    loop_.runUntilIdle();
    EXPECT_EQ(result.value(), 1);
    EXPECT_FALSE(primaryToken_->isCancelled());
}

TEST(ManifestOrder, BuildWinsWhenBothHaveOneElseTheVersionDecides) {
    struct Row {
        const char* candidate;
        const char* current;
        bool fresher;
    };
    // With an integer build on both sides the higher one wins: 121 beats 120 even though 1.0.0 is
    // below 9.0.0. With a build on one side alone the versions decide, number by number, so 1.10.0
    // beats 1.9.9. A fractional build such as 1.5 counts as none, so 2.0.0 beats 1.0.0 despite the
    // 9. A leading v, a missing third number, a +5 suffix and a fourth number make no difference,
    // and equal manifests are not fresher.
    const Row rows[] = {
        {R"({"version":"1.0.0","build":121})", R"({"version":"9.0.0","build":120})", true},
        {R"({"version":"9.0.0","build":120})", R"({"version":"1.0.0","build":121})", false},
        {R"({"version":"1.10.0"})", R"({"version":"1.9.9","build":5})", true},
        {R"({"version":"1.2.0","build":"7"})", R"({"version":"1.2.0-beta","build":3})", true},
        {R"({"version":"v1.2"})", R"({"version":"1.2.0"})", false},
        {R"({"version":"1.2.0+5"})", R"({"version":"1.2.0"})", false},
        {R"({"version":"1.2.0.9"})", R"({"version":"1.2.0"})", false},
        {R"({"version":"2.0.0","build":1.5})", R"({"version":"1.0.0","build":9})", true},
        // 2^64-1 read as -1 hid the update.
        {R"({"version":"1.0.0","build":18446744073709551615})",
         R"({"version":"9.0.0","build":120})", true},
        {R"({"version":"9.0.0","build":120})",
         R"({"version":"1.0.0","build":18446744073709551615})", false},
        {R"({"version":"1.0.0","build":9223372036854775808})", R"({"version":"9.0.0","build":-1})",
         true},
        {R"({"version":"9.0.0","build":-2})", R"({"version":"1.0.0","build":-1})", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.candidate) + " vs " + row.current);
        EXPECT_EQ(Request::isFresherManifest(Json::parse(row.candidate), Json::parse(row.current)),
                  row.fresher);
    }
}

// The device headers followed an https subscription's redirect to any host, plain http included.
TEST(RequestRules, CallerHeadersFollowARedirectOnlyOnTheSameHostWithoutADowngrade) {
    struct Row {
        const char* origin;
        const char* hop;
        bool follow;
    };
    const Row rows[] = {
        {"https://sub.example.com/a", "https://sub.example.com/a", true},
        {"https://sub.example.com/a", "https://SUB.example.com:8443/b?x=1", true},
        {"http://sub.example.com/a", "https://sub.example.com/b", true},
        {"http://sub.example.com/a", "http://sub.example.com/b", true},
        {"https://sub.example.com/a", "http://sub.example.com/b", false},
        {"https://sub.example.com/a", "https://other.example.net/b", false},
        {"https://sub.example.com/a", "https://example.com/b", false},
        {"https://sub.example.com/a", "https://sub.example.com.evil.net/b", false},
        {"http://127.0.0.1:80/a", "http://localhost:80/a", false},
        {"https://sub.example.com/a", "not a url", false},
        {"not a url", "https://sub.example.com/a", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.origin) + " -> " + row.hop);
        EXPECT_EQ(callerHeadersFollow(row.origin, row.hop), row.follow);
    }
}

}  // namespace
}  // namespace vostrel
