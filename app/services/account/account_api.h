#pragma once
// AccountApi: the client of the account ("cabinet") web API. It tries a list of interchangeable
// base URLs, remembers the base that last answered and tries it first next time, and turns every
// failure into one AccountApiException with a kind that the account controller acts on.
//
// Two operations: `refresh` (new tokens for a refresh token) and `subscription` (the account's
// subscription for an access token). Tokens travel only in the request body or the Authorization
// header; no text of an exception carries a token or a URL.
//
// Threading: main thread only. Calls may overlap; each reads the base list when it starts.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/models/json_fwd.h"
#include "platform/async/future.h"
#include "platform/services/http/http_client.h"

namespace vostrel {

class VostrelHttpOverrides;

enum class AccountApiErrorKind {
    network,
    server,
    unauthorized,
    notAvailable,
    disabled,
    forbidden,
    rateLimited,
    unavailable,
    invalidCode,
    codeExpiredOrLocked,
    emailRejected,
    captchaFailed,
    // A failure of the local profile lookup (raised by the account controller).
    profile,
};

// "network", "rateLimited", ...
const char* toString(AccountApiErrorKind kind) noexcept;

class AccountApiException : public std::runtime_error {
  public:
    AccountApiException(AccountApiErrorKind errorKind, std::optional<int> httpStatus,
                        std::optional<std::string> errorCode, std::optional<std::string> text,
                        std::optional<std::int64_t> retryAfterSeconds = std::nullopt);

    AccountApiErrorKind kind;
    // The answer's status (0 when it had none); none for transport and local failures.
    std::optional<int> status;
    // The API's error code, "validation_error", or the transport failure's name.
    std::optional<std::string> code;
    std::optional<std::string> message;
    // Seconds, from the "retry-after" header.
    std::optional<std::int64_t> retryAfter;

    // "AccountApiException(<kind>, status: <s>, code: <c>, retryAfter: <r>, message: <m>)".
    std::string toString() const;
};

struct AccountTokens {
    std::string accessToken;
    std::string refreshToken;
    std::optional<std::string> email;
};

struct AccountSubscription {
    bool hasSubscription = false;
    bool isActive = false;
    std::int64_t daysLeft = 0;
    std::optional<std::string> subscriptionUrl;

    friend bool operator==(const AccountSubscription&, const AccountSubscription&) = default;
};
std::size_t hashOf(const AccountSubscription& subscription) noexcept;

// Per-phase time-outs of the account client.
struct AccountApiTimeouts {
    http::HttpTimeouts http{std::chrono::seconds(15), std::chrono::seconds(15),
                            std::chrono::seconds(30)};
};

// A JSON answer larger than this is refused (its kind is `server`).
inline constexpr std::size_t kMaxAccountAnswerBytes = 1024 * 1024;
// JSON nested deeper than this is not parsed (the body then counts as text).
inline constexpr std::size_t kMaxAccountJsonDepth = 64;

class AccountApi {
  public:
    using Bases = std::function<std::vector<std::string>()>;
    using UserAgent = std::function<std::string()>;

    AccountApi(Bases bases, UserAgent userAgent, std::shared_ptr<http::HttpClient> client);

    async::Future<AccountTokens> refresh(std::string refreshToken);
    async::Future<AccountSubscription> subscription(std::string accessToken);

    // The order in which a call tries the bases: the last good base first when it is still
    // configured, then the configured bases; trimmed, without trailing "/", empty and repeated
    // entries left out.
    std::vector<std::string> candidateBases() const;
    const std::optional<std::string>& lastGoodBase() const noexcept { return state_->lastGood; }

    // The state a call in flight shares with the client.
    struct State {
        std::optional<std::string> lastGood;
    };

  private:
    Bases bases_;
    UserAgent userAgent_;
    std::shared_ptr<http::HttpClient> client_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The account's own HTTP client, made through the process's HTTP hook (its certificate rule and
// proxy decision) with the account time-outs.
std::shared_ptr<http::HttpClient> makeAccountHttpClient(const VostrelHttpOverrides& overrides,
                                                        AccountApiTimeouts timeouts = {});

namespace account_api_detail {
// The exception for an error status, its decoded body and its "retry-after" value.
AccountApiException fromResponse(int status, const Json& body,
                                 const std::optional<std::string>& retryAfter);
// A text parsed as JSON when it is within the depth limit and valid; otherwise the text itself.
Json decode(std::string_view text);
// Readers of the two answers; a missing or wrongly typed field throws AccountApiException of kind
// `server` with "malformed response: ...".
AccountTokens readTokens(const Json& answer);
AccountSubscription readSubscription(const Json& answer);
// Whether the transport failure moves the call on to the next base.
bool triesNextBase(const http::HttpClientError& error) noexcept;
}  // namespace account_api_detail

}  // namespace vostrel
