// The account API client against loopback HTTPS bases: which failures move on to the next base,
// what the requests carry, and outside input that is not what the API promises.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/support/account/account_fixture.h"

namespace vostrel::testing {
namespace {

using Kind = AccountApiErrorKind;
// The tests point an AccountApi at the fixture's loopback servers, run one call at a time to its
// end with drive(), and compare the result, the remembered base and the requests the servers
// recorded. Failures arrive as exception pointers, which accountFailure turns into values that can
// be compared. The servers outlive the rows of a table, so request counts are taken as differences
// there, while each row gets a fresh client with no remembered base.
const char* kTokens = R"({"access_token":"access-1","refresh_token":"refresh-2","expires_in":900})";

// Rethrows the stored exception to get at its type and returns a copy. A null pointer or another
// exception type fails the test, but the caller still gets a value and can go on.
AccountApiException accountFailure(const std::exception_ptr& error) {
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const AccountApiException& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not an AccountApiException: " << e.what();
    }
    ADD_FAILURE() << "no failure";
    // A filler result; no table here expects the profile kind, so a kind check on it fails as
    // well.
    return {Kind::profile, std::nullopt, std::nullopt, std::nullopt};
}

class AccountApiTest : public AccountServersTest {
  protected:
    // The list is copied into the closure, so the client keeps seeing the same bases after the
    // caller's vector is gone.
    AccountApi api(std::vector<std::string> bases) {
        return AccountApi([bases] { return bases; }, [] { return std::string(kUserAgent); },
                          client_);
    }
};

TEST_F(AccountApiTest, BasesFallThroughOnlyOnFailuresBeforeAnAnswer) {
    good_.serve(kRefreshPath, Reply{200, kTokens});
    struct Row {
        const char* name;
        std::vector<std::string> bases;
        bool succeeds;
        Kind kind;
        std::optional<int> status;
        std::optional<std::string> code;
        std::optional<std::string> lastGood;  // "" for the good base
    };
    const std::string good = base(good_);
    // A base that cannot be connected to is passed over. Any HTTP answer, even 500 or 401, ends
    // the call and makes that base the last good one. A receive time-out also ends the call but
    // records no base, since nothing was answered.
    const Row rows[] = {
        {"refused, then good", {refused(), good}, true, Kind::network, {}, {}, good},
        {"TLS handshake never answered, then good",
         {blackHole(), good},
         true,
         Kind::network,
         {},
         {},
         good},
        {"500 ends the call", {base(broken_), good}, false, Kind::server, 500, {}, base(broken_)},
        {"401 ends the call",
         {base(unauthorized_), good},
         false,
         Kind::unauthorized,
         401,
         {},
         base(unauthorized_)},
        {"receive time-out ends the call",
         {base(hanging_), good},
         false,
         Kind::network,
         {},
         "receiveTimeout",
         {}},
        {"every base refuses",
         {refused(), blackHole()},
         false,
         Kind::network,
         {},
         "connectionTimeout",
         {}},
        {"no base at all", {" ", "/"}, false, Kind::network, {}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The good server is shared by all rows, so only the growth of its count belongs to this
        // one.
        const std::size_t goodBefore = good_.requestCount(kRefreshPath);
        AccountApi client = api(row.bases);
        auto refreshing = client.refresh("refresh-1");
        drive(refreshing);
        // Kind, status and code in a row are compared only when the call is expected to fail.
        if (row.succeeds) {
            EXPECT_EQ(refreshing.value().accessToken, "access-1");
            EXPECT_EQ(refreshing.value().refreshToken, "refresh-2");
            EXPECT_EQ(good_.requestCount(kRefreshPath), goodBefore + 1);
            EXPECT_EQ(client.candidateBases().front(), good) << "the next call starts there";
        } else {
            AccountApiException e = accountFailure(refreshing.error());
            EXPECT_EQ(e.kind, row.kind);
            EXPECT_EQ(e.status, row.status);
            EXPECT_EQ(e.code, row.code);
            EXPECT_EQ(good_.requestCount(kRefreshPath), goodBefore) << "the good base is not tried";
        }
        EXPECT_EQ(client.lastGoodBase(), row.lastGood);
    }
    // An empty list fails with a message of its own, where the blank entries in the table are
    // dropped and come to the same network kind.
    AccountApi none = api({});
    auto nothing = none.refresh("refresh-1");
    drive(nothing);
    EXPECT_EQ(accountFailure(nothing.error()).message, "no account API base configured");
}

TEST_F(AccountApiTest, ALastGoodBaseThatIsNoLongerConfiguredIsNotTried) {
    good_.serve(kRefreshPath, Reply{200, kTokens});
    // The closure below holds this vector by reference, so a later assignment changes what the
    // client is configured with. The trailing slashes must be gone from the candidates.
    std::vector<std::string> bases = {refused(), base(good_) + "//"};
    AccountApi client([&bases] { return bases; }, [] { return std::string(kUserAgent); }, client_);
    auto first = client.refresh("t");
    drive(first);
    ASSERT_TRUE(first.hasValue());
    // The base that answered moves to the front and the refused one follows, the reverse of the
    // configured order.
    EXPECT_EQ(client.candidateBases(), (std::vector<std::string>{base(good_), refused()}));
    bases = {refused()};
    auto second = client.refresh("t");
    drive(second);
    EXPECT_EQ(accountFailure(second.error()).code, "connectionError");
    // The one request is from the first call; the remembered base was not used once it left the
    // configuration.
    EXPECT_EQ(good_.requestCount(kRefreshPath), 1u);
}

TEST_F(AccountApiTest, RequestsCarryTheAgentJsonAndTheTokenOnlyWhereItBelongs) {
    good_.serve(kRefreshPath, Reply{200, kTokens});
    good_.serve(
        kSubscriptionPath,
        Reply{
            200,
            R"({"has_subscription":true,"subscription":{"subscription_url":" https://sub.example/x ","is_active":true,"days_left":3}})"});
    AccountApi client = api({base(good_) + "/"});
    // The quotes inside the token show that it is escaped when the JSON body is built.
    auto refreshing = client.refresh("refresh-\"1\"");
    drive(refreshing);
    auto asking = client.subscription("access-1");
    drive(asking);
    // The spaces around the served URL are trimmed.
    EXPECT_EQ(asking.value(), (AccountSubscription{true, true, 3, "https://sub.example/x"}));

    auto refresh = good_.requests(kRefreshPath).at(0);
    EXPECT_EQ(refresh[":method"], "POST");
    EXPECT_EQ(nlohmann::json::parse(refresh[":body"]),
              nlohmann::json({{"refresh_token", "refresh-\"1\""}}));
    EXPECT_EQ(refresh["content-type"], "application/json");
    EXPECT_EQ(refresh["accept"], "application/json");
    EXPECT_EQ(refresh["user-agent"], kUserAgent);
    // The refresh token travels in the body alone; only the subscription call carries a bearer
    // header.
    EXPECT_EQ(refresh.count("authorization"), 0u);
    auto subscription = good_.requests(kSubscriptionPath).at(0);
    EXPECT_EQ(subscription[":method"], "GET");
    EXPECT_EQ(subscription["authorization"], "Bearer access-1");
    EXPECT_EQ(subscription[":body"], "");
}

TEST_F(AccountApiTest, OutsideInputThatBreaksThePromiseGetsAClearKindAndLeaksNoToken) {
    struct Row {
        const char* name;
        Reply reply;
        Kind kind;
        const char* messagePrefix;
    };
    // Balanced brackets, so this is well-formed JSON that only its depth of 5000 can rule out.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    // Also well-formed, with 10,485,760 filler characters, so that size is the only reason to
    // refuse it.
    const std::string huge =
        R"({"access_token":"a","refresh_token":")" + std::string(10 * 1024 * 1024, 'x') + "\"}";
    // The message names what the body turned out to be: String when it was not accepted as JSON,
    // List for an array. An object with missing or mistyped fields is malformed instead. An empty
    // prefix accepts any message.
    const Row rows[] = {
        {"HTML instead of JSON", Reply{200, "<html><body>Sign in</body></html>"}, Kind::server,
         "unexpected response body: String"},
        {"JSON nested thousands deep", Reply{200, deep}, Kind::server,
         "unexpected response body: String"},
        {"10 MB body", Reply{200, huge}, Kind::server, "response body too large"},
        {"10 MB error body", Reply{500, huge}, Kind::server, ""},
        {"a JSON list", Reply{200, "[1,2]"}, Kind::server, "unexpected response body: List"},
        {"missing field", Reply{200, R"({"access_token":"access-secret"})"}, Kind::server,
         "malformed response: "},
        {"refresh token not a text",
         Reply{200, R"({"access_token":"access-secret","refresh_token":12345})"}, Kind::server,
         "malformed response: "},
        {"wrong type of e-mail",
         Reply{200, R"({"access_token":"access-secret","refresh_token":"r","user":{"email":[]}})"},
         Kind::server, "malformed response: "},
        {"invalid UTF-8",
         Reply{200, "{\"access_token\":\"access-secret\xff\",\"refresh_token\":\"r\"}"},
         Kind::server, "unexpected response body: String"},
        {"HTML error page", Reply{502, "<html>bad gateway refresh-secret</html>"}, Kind::server,
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        good_.serve(kRefreshPath, row.reply);
        AccountApi client = api({base(good_)});
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        auto refreshing = client.refresh("refresh-secret");
        drive(refreshing);
        // Output is captured around the call alone, so anything the client prints while handling
        // the reply is searched too.
        const std::string printed =
            ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
        AccountApiException e = accountFailure(refreshing.error());
        EXPECT_EQ(e.kind, row.kind);
        // rfind from position 0 is a starts-with test; an absent message counts as empty.
        EXPECT_EQ(e.message.value_or("").rfind(row.messagePrefix, 0), 0u) << e.what();
        // The first text is the token sent, which the 502 page also echoes; the second comes back
        // inside several of the broken replies.
        for (const char* secret : {"refresh-secret", "access-secret"}) {
            EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
            EXPECT_EQ(printed.find(secret), std::string::npos) << printed;
        }
        EXPECT_EQ(client.lastGoodBase(), base(good_)) << "the base answered";
    }
}

}  // namespace
}  // namespace vostrel::testing
