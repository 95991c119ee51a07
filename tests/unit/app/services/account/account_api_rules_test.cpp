// The account API's decisions without a network: error answers to kinds, answer readers, body
// decoding, the order of the bases and the exception's text.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/services/account/account_api.h"

namespace vostrel {
namespace {

using namespace account_api_detail;
using Kind = AccountApiErrorKind;

// The body is looked at before the status: a known code decides the kind by itself, even with
// status 200. An unknown code is still reported in the code field, but the status then picks the
// kind.
TEST(AccountApiErrors, ErrorAnswersGetTheirKindCodeMessageAndRetryAfter) {
    struct Row {
        const char* name;
        int status;
        const char* body;
        std::optional<std::string> retryAfter;
        Kind kind;
        std::optional<std::string> code;
        std::optional<std::string> message;
        std::optional<std::int64_t> retry;
    };
    // The texts are matched with different strictness. "DISABLED" counts in any letter case for a
    // 403, while a 404 means unauthorized only for the exact "User not found"; the same words with
    // a small "u" give notAvailable. A retry-after of " 30 " is trimmed and read as 30, and a date
    // gives no value.
    const Row rows[] = {
        {"401 without body", 401, "", std::nullopt, Kind::unauthorized, {}, {}, {}},
        {"403 disabled in any case",
         403,
         R"({"detail":"Account DISABLED by admin"})",
         {},
         Kind::disabled,
         {},
         "Account DISABLED by admin",
         {}},
        {"403 otherwise", 403, R"({"detail":"no"})", {}, Kind::forbidden, {}, "no", {}},
        {"404 user not found",
         404,
         R"({"detail":"User not found"})",
         {},
         Kind::unauthorized,
         {},
         "User not found",
         {}},
        {"404 otherwise",
         404,
         R"({"detail":"user not found"})",
         {},
         Kind::notAvailable,
         {},
         "user not found",
         {}},
        {"429 with retry-after", 429, "{}", " 30 ", Kind::rateLimited, {}, {}, 30},
        {"429 with a date for retry-after",
         429,
         "{}",
         "Wed, 21 Oct 2026 07:28:00 GMT",
         Kind::rateLimited,
         {},
         {},
         {}},
        {"503", 503, "<html>down</html>", {}, Kind::unavailable, {}, {}, {}},
        {"500", 500, "{}", {}, Kind::server, {}, {}, {}},
        {"code decides whatever the status", 200,
         R"({"detail":{"code":"blacklisted","message":"go away"}})", "5", Kind::forbidden,
         "blacklisted", "go away", 5},
        {"unknown code: the status decides",
         401,
         R"({"detail":{"code":"strange"}})",
         {},
         Kind::unauthorized,
         "strange",
         {},
         {}},
        {"code table",
         400,
         R"({"detail":{"code":"email_code_cooldown"}})",
         {},
         Kind::rateLimited,
         "email_code_cooldown",
         {},
         {}},
        {"maintenance",
         400,
         R"({"detail":{"code":"maintenance"}})",
         {},
         Kind::unavailable,
         "maintenance",
         {},
         {}},
        {"validation on email",
         422,
         R"({"detail":[{"loc":["body","x"]},{"loc":["body","email"]},{"loc":["code"]}]})",
         "9",
         Kind::emailRejected,
         "validation_error",
         R"([{"loc":["body","x"]},{"loc":["body","email"]},{"loc":["code"]}])",
         {}},
        {"validation on code",
         422,
         R"({"detail":[{"loc":"email"},{"loc":["code"]}]})",
         {},
         Kind::invalidCode,
         "validation_error",
         R"([{"loc":"email"},{"loc":["code"]}])",
         {}},
        {"validation deciding nothing",
         422,
         R"({"detail":[]})",
         {},
         Kind::server,
         "validation_error",
         "[]",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The body goes through decode first, so an empty body or an HTML page arrives as plain
        // text. Such an answer has no code and no message, and its kind comes from the status
        // alone.
        AccountApiException e = fromResponse(row.status, decode(row.body), row.retryAfter);
        EXPECT_EQ(e.kind, row.kind);
        EXPECT_EQ(e.status, row.status);
        EXPECT_EQ(e.code, row.code);
        // For a validation answer the message is the detail list itself, written as compact JSON.
        // The list also picks the kind: the location "x" decides nothing and the following "email"
        // gives emailRejected, while a location that is a bare string and not a list is passed
        // over, so ["code"] decides in the next row.
        EXPECT_EQ(e.message, row.message);
        // The validation row is given "9" as its retry-after and still expects none, so the header
        // is not carried over for that kind of answer.
        EXPECT_EQ(e.retryAfter, row.retry);
    }
}

TEST(AccountApiErrors, TheTextFormNamesEveryFieldAndNullForAbsentOnes) {
    EXPECT_EQ(
        AccountApiException(Kind::rateLimited, 429, "rate_limited", "slow down", 30).toString(),
        "AccountApiException(rateLimited, status: 429, code: rate_limited, retryAfter: 30, "
        "message: slow down)");
    // The constructor is called without a retry-after here, and the text must still name it as
    // null. Wrapping what() in a std::string makes the comparison one of text, not of two
    // character pointers.
    EXPECT_EQ(
        std::string(
            AccountApiException(Kind::network, std::nullopt, std::nullopt, std::nullopt).what()),
        "AccountApiException(network, status: null, code: null, retryAfter: null, "
        "message: null)");
}

// The text of a malformed-answer failure; "" when the reader accepted the answer.
template <class F>
std::string failureOf(F read) {
    // Catches only AccountApiException, so another exception, such as one from the JSON library,
    // escapes and fails the test. A reader must therefore turn every parse problem covered by the
    // rows into the account API's own error.
    try {
        read();
    } catch (const AccountApiException& e) {
        EXPECT_EQ(e.kind, Kind::server);
        // A refusal without a message would look like an accepted answer to the caller. The rows
        // for malformed answers rule this out by asking for the "malformed response: " prefix.
        return e.message.value_or("");
    }
    return "";
}

// Both tokens must be present as text. The expiry, the user and the e-mail may be absent, and the
// e-mail may be null, but a value of the wrong type in any of them refuses the whole answer; it is
// not treated as missing.
TEST(AccountApiAnswers, RefreshAnswersAreReadOrRefusedAsMalformed) {
    struct Row {
        const char* name;
        const char* body;
        const char* failure;  // prefix of the message, "" when accepted
        std::optional<std::string> email;
    };
    const Row rows[] = {
        {"complete",
         R"({"access_token":"a","refresh_token":"r","expires_in":60,"user":{"email":"u@x"}})", "",
         "u@x"},
        {"null e-mail and no user", R"({"access_token":"a","refresh_token":"r"})", "", {}},
        {"null e-mail",
         R"({"access_token":"a","refresh_token":"r","user":{"email":null}})",
         "",
         {}},
        {"no refresh token", R"({"access_token":"a"})", "malformed response: ", {}},
        {"refresh token not a text",
         R"({"access_token":"a","refresh_token":7})",
         "malformed response: ",
         {}},
        {"refresh token an object",
         R"({"access_token":"a","refresh_token":{"t":"r"}})",
         "malformed response: ",
         {}},
        {"expires_in a text",
         R"({"access_token":"a","refresh_token":"r","expires_in":"60"})",
         "malformed response: ",
         {}},
        {"e-mail a number",
         R"({"access_token":"a","refresh_token":"r","user":{"email":1}})",
         "malformed response: ",
         {}},
        {"user a list",
         R"({"access_token":"a","refresh_token":"r","user":[]})",
         "malformed response: ",
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AccountTokens tokens;
        std::string failure = failureOf([&] { tokens = readTokens(Json::parse(row.body)); });
        // Searching backwards from position 0 is a test for a prefix. An empty prefix matches any
        // text, so an accepted row needs the separate check below that there was no failure at
        // all.
        EXPECT_EQ(failure.rfind(row.failure, 0), 0u) << failure;
        if (std::string(row.failure).empty()) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(tokens.accessToken, "a");
            EXPECT_EQ(tokens.refreshToken, "r");
            EXPECT_EQ(tokens.email, row.email);
        } else {
            EXPECT_NE(failure, "");
        }
    }
}

TEST(AccountApiAnswers, SubscriptionAnswersAreReadOrRefusedAsMalformed) {
    struct Row {
        const char* name;
        const char* body;
        bool malformed;
        AccountSubscription expected;
    };
    // Only a JSON true counts as the flag; the text "true" gives no subscription even with an
    // object beside it, and so does true without an object. The url is trimmed, and a blank one
    // becomes absent. Days lose their fraction, so 12.9 gives 12, and 1e300 is capped at
    // 9000000000000000.
    const Row rows[] = {
        {"active",
         R"({"has_subscription":true,"subscription":{"subscription_url":"  https://s/x  ","is_active":true,"days_left":12.9}})",
         false,
         {true, true, 12, "https://s/x"}},
        {"flag without object", R"({"has_subscription":true})", false, {false, false, 0, {}}},
        {"flag not true",
         R"({"has_subscription":"true","subscription":{"is_active":1}})",
         false,
         {false, false, 0, {}}},
        {"blank url",
         R"({"has_subscription":true,"subscription":{"subscription_url":"  "}})",
         false,
         {true, false, 0, {}}},
        {"huge days",
         R"({"has_subscription":true,"subscription":{"days_left":1e300}})",
         false,
         {true, false, 9000000000000000, {}}},
        {"url a number",
         R"({"has_subscription":true,"subscription":{"subscription_url":5}})",
         true,
         {}},
        {"days a text", R"({"has_subscription":true,"subscription":{"days_left":"3"}})", true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AccountSubscription read;
        // The result is assigned only when the reader returns, so after a refusal the variable
        // still holds its default value. That is why the malformed rows check the message alone.
        std::string failure = failureOf([&] { read = readSubscription(Json::parse(row.body)); });
        if (row.malformed) {
            EXPECT_EQ(failure.rfind("malformed response: ", 0), 0u) << failure;
        } else {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(read, row.expected);
            // Equal subscriptions must have equal hashes. A field that the hash treats differently
            // from the comparison would break this rule.
            EXPECT_EQ(hashOf(read), hashOf(row.expected));
        }
    }
}

TEST(AccountApiAnswers, BodiesThatAreNotSaneJsonStayText) {
    // This text is well-formed JSON, 5000 arrays inside one another, so its depth is the only
    // reason to leave it as text. The second string nests exactly to the limit and must still be
    // parsed, which fixes the limit as inclusive.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const std::string atLimit =
        std::string(kMaxAccountJsonDepth, '[') + std::string(kMaxAccountJsonDepth, ']');
    EXPECT_TRUE(decode("<html><body>login</body></html>").is_string());
    EXPECT_TRUE(decode(deep).is_string());
    EXPECT_TRUE(decode(atLimit).is_array());
    EXPECT_TRUE(
        decode(R"({"a":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})")
            .is_object())
        << "brackets inside strings do not count";
    EXPECT_TRUE(decode("{\"access_token\":\"\xff\xfe\"}").is_string()) << "invalid UTF-8";
    // An empty body becomes an empty JSON string, not null and not an error, so callers can treat
    // it like any other text body.
    EXPECT_EQ(decode(""), Json(""));
    EXPECT_TRUE(decode("[1]").is_array());
}

TEST(AccountApiBases, CandidatesPutTheLastGoodBaseFirstOnlyWhileItIsConfigured) {
    // After trimming the spaces and the trailing slashes, the first and the fourth entry are the
    // same base and count once. The empty and the blank entry are dropped, which leaves two bases
    // in the order in which they first appear.
    std::vector<std::string> configured = {" https://a.example/ ", "https://b.example//", "",
                                           "https://a.example", "  "};
    // The list is read through a callback that refers to the local vector, so the vector must
    // outlive the API object. No request is made here, so the null client is not used and there is
    // no last good base to move to the front.
    AccountApi api([&configured] { return configured; }, [] { return "ua"; }, nullptr);
    EXPECT_EQ(api.candidateBases(),
              (std::vector<std::string>{"https://a.example", "https://b.example"}));
    EXPECT_FALSE(api.lastGoodBase());
}

// Moving on is limited to failures where the request cannot have been handled: no connection, a
// refused certificate or an unusable url. After a send or receive timeout the server may already
// have acted on the request, and repeating it at another base could do the work twice.
TEST(AccountApiTransport, OnlyFailuresBeforeAnyAnswerMoveToTheNextBase) {
    using http::HttpErrorKind;
    struct Row {
        HttpErrorKind kind;
        bool next;
    };
    const Row rows[] = {
        {HttpErrorKind::connectionTimeout, true},
        {HttpErrorKind::sendTimeout, false},
        {HttpErrorKind::receiveTimeout, false},
        {HttpErrorKind::badCertificate, true},
        {HttpErrorKind::badResponse, false},
        {HttpErrorKind::cancel, false},
        {HttpErrorKind::connectionError, true},
        {HttpErrorKind::unknown, false},
        {HttpErrorKind::badUrl, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(http::toString(row.kind));
        EXPECT_EQ(triesNextBase(http::HttpClientError(row.kind, "x")), row.next);
    }
}

}  // namespace
}  // namespace vostrel
