/*
 * Turns an account operation into HTTP requests against a list of bases and the answer into a
 * typed result or an AccountApiException. `refresh` and `subscription` describe the request as a
 * Call and pass it to `sendToBases`, which walks the candidate bases until one answers. Its JSON
 * object then goes through a small coroutine to `readTokens` or `readSubscription`; an error
 * status goes through `fromResponse`, which picks the error kind. Calls share one State object
 * holding the last base that answered, and `candidateBases` reads it to order the next call.
 */
#include "app/services/account/account_api.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "app/common/http.h"
#include "platform/common/text.h"

namespace vostrel {

namespace {

// Blanks inside the text stay: for "  a b " the first kept index is 2 and the last is 4, so 3
// characters are copied. An all-blank text must return early, because `substr` throws when it
// starts at npos.
std::string trimmed(std::string_view text) {
    const char* blanks = " \t\r\n\f\v";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// Trimmed and without any trailing "/".
std::string normalBase(std::string_view base) {
    // Trimming comes first so that a slash followed by blanks is still seen as trailing: " base//
    // " becomes "base". A text of slashes alone ends up empty, and `candidateBases` drops it.
    std::string text = trimmed(base);
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// Used for the text of AccountApiException, where an absent value prints as null. For an optional
// string this overload is preferred to the template below, whose `std::to_string` would not
// compile for text.
std::string orNull(const std::optional<std::string>& text) {
    return text ? *text : "null";
}

template <class N>
std::string orNull(const std::optional<N>& number) {
    return number ? std::to_string(*number) : "null";
}

// Type name for the "unexpected response body" message, so that the message tells what arrived
// without quoting the body. Null and the remaining internal kinds share "Null".
std::string typeName(const Json& value) {
    switch (value.type()) {
        case Json::value_t::object:
            return "Map";
        case Json::value_t::array:
            return "List";
        case Json::value_t::string:
            return "String";
        case Json::value_t::boolean:
            return "bool";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "int";
        case Json::value_t::number_float:
            return "double";
        default:
            return "Null";
    }
}

// A text form of any JSON value; invalid text never reaches here (the parser refuses it).
std::string textOf(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// For an answer that arrived but lacks the expected fields. Status and code stay unset, so the
// message is what tells it apart from other `server` errors.
AccountApiException malformed(const std::string& what) {
    return {AccountApiErrorKind::server, std::nullopt, std::nullopt, "malformed response: " + what};
}

// Reads an optional field; absent gives none, a value of another type makes the answer malformed.
std::optional<std::string> optionalText(const Json& object, const char* key, bool nullAllowed) {
    auto found = object.find(key);
    if (found == object.end() || (nullAllowed && found->is_null())) {
        return std::nullopt;
    }
    if (!found->is_string()) {
        throw malformed(std::string("\"") + key + "\" is not a text");
    }
    return found->get<std::string>();
}

// Unlike `optionalText`, absence is an error here, and an explicit null fails the text check. An
// empty string passes.
std::string requiredText(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) {
        throw malformed(std::string("\"") + key + "\" is missing");
    }
    if (!found->is_string()) {
        throw malformed(std::string("\"") + key + "\" is not a text");
    }
    return found->get<std::string>();
}

// The code carries the transport failure's name, since there is no API code to report. An empty
// message becomes none, so the exception prints null for it.
AccountApiException fromTransport(const http::HttpClientError& error) {
    // A URL the client refuses is not one of the library's failure kinds.
    const char* name =
        error.kind() == http::HttpErrorKind::badUrl ? "unknown" : http::toString(error.kind());
    std::optional<std::string> message;
    if (!error.message().empty()) {
        message = error.message();
    }
    return {AccountApiErrorKind::network, std::nullopt, name, message};
}

// Exact, case-sensitive lookup. None means the code is absent or not in the table, and the caller
// then falls back to the HTTP status. Several codes share a kind, so a new code needs only a new
// row.
std::optional<AccountApiErrorKind> kindForCode(const std::optional<std::string>& code) {
    if (!code) {
        return std::nullopt;
    }
    static const std::pair<const char*, AccountApiErrorKind> table[] = {
        {"invalid_code", AccountApiErrorKind::invalidCode},
        {"email_code_locked", AccountApiErrorKind::codeExpiredOrLocked},
        {"rate_limited", AccountApiErrorKind::rateLimited},
        {"email_code_cooldown", AccountApiErrorKind::rateLimited},
        {"email_disposable", AccountApiErrorKind::emailRejected},
        {"captcha_failed", AccountApiErrorKind::captchaFailed},
        {"email_code_unavailable", AccountApiErrorKind::unavailable},
        {"maintenance", AccountApiErrorKind::unavailable},
        {"telegram_unavailable", AccountApiErrorKind::unavailable},
        {"blacklisted", AccountApiErrorKind::forbidden},
        {"account_deleted", AccountApiErrorKind::forbidden},
        {"channel_subscription_required", AccountApiErrorKind::forbidden},
    };
    for (const auto& [name, kind] : table) {
        if (*code == name) {
            return kind;
        }
    }
    return std::nullopt;
}

// Two statuses depend on the server's wording. A 403 whose message contains "disabled" in any
// letter case is `disabled`, otherwise `forbidden`. A 404 saying exactly "User not found" counts
// as `unauthorized`, because the account is gone rather than the endpoint; a 404 without a message
// is `notAvailable`.
AccountApiErrorKind kindForStatus(int status, const std::optional<std::string>& message) {
    switch (status) {
        case 401:
            return AccountApiErrorKind::unauthorized;
        case 403: {
            std::string lower = message.value_or("");
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return lower.find("disabled") != std::string::npos ? AccountApiErrorKind::disabled
                                                               : AccountApiErrorKind::forbidden;
        }
        case 404:
            return message == "User not found" ? AccountApiErrorKind::unauthorized
                                               : AccountApiErrorKind::notAvailable;
        case 429:
            return AccountApiErrorKind::rateLimited;
        case 503:
            return AccountApiErrorKind::unavailable;
        default:
            return AccountApiErrorKind::server;
    }
}

// Looks in each entry's "loc" array for the field that was refused. The first entry naming a known
// field decides, and within one entry "email" is tested before "code": a loc of ["body", "code"]
// gives `invalidCode`. Entries of another shape are passed over, and with no match the kind is
// `server`.
AccountApiErrorKind kindForValidation(const Json& list) {
    for (const Json& entry : list) {
        if (!entry.is_object()) {
            continue;
        }
        auto loc = entry.find("loc");
        if (loc == entry.end() || !loc->is_array()) {
            continue;
        }
        auto holds = [&](const char* name) {
            return std::any_of(loc->begin(), loc->end(),
                               [&](const Json& part) { return part.is_string() && part == name; });
        };
        if (holds("email")) {
            return AccountApiErrorKind::emailRejected;
        }
        if (holds("code")) {
            return AccountApiErrorKind::invalidCode;
        }
    }
    return AccountApiErrorKind::server;
}

std::optional<std::int64_t> parseRetryAfter(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    return parseShortDecimal(*value);
}

// Whether `text` nests arrays and objects deeper than `limit` (strings are skipped).
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
    // A single pass that counts open brackets without checking that they pair up, which is left to
    // the parser. With a limit of 1, "[[" is refused at the second bracket, while {"a":"[["}
    // passes because brackets inside a string don't count.
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is skipped whatever it is, so an escaped quote does
            // not end the string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// One request without its base. The path begins with "/" because normalised bases have no trailing
// one. Without a token no Authorization header is sent.
struct Call {
    std::string method;
    std::string path;
    std::optional<std::string> token;
    std::optional<std::string> body;
};

// Tries the candidates in order; answers the decoded JSON object of a success.
async::Future<Json> sendToBases(std::shared_ptr<http::HttpClient> client,
                                std::shared_ptr<AccountApi::State> state,
                                std::vector<std::string> candidates, std::string userAgent,
                                Call call) {
    // The parameters are taken by value because the coroutine can still be suspended after its
    // caller has returned. The shared pointers keep the client and the state alive even if the
    // AccountApi is destroyed while a request is in flight.
    if (candidates.empty()) {
        throw AccountApiException(AccountApiErrorKind::network, std::nullopt, std::nullopt,
                                  "no account API base configured");
    }
    std::optional<http::HttpClientError> lastFailure;
    for (const std::string& base : candidates) {
        // Built anew for each base, because `send` is given the request by move.
        http::HttpRequest request;
        request.method = call.method;
        request.url = base + call.path;
        request.headers.add("User-Agent", userAgent);
        request.headers.add("Accept", "application/json");
        request.headers.add("Content-Type", "application/json");
        if (call.token) {
            request.headers.add("Authorization", "Bearer " + *call.token);
        }
        if (call.body) {
            request.body = *call.body;
        }
        std::shared_ptr<http::HttpResponse> response;
        std::optional<http::HttpClientError> failure;
        try {
            auto sending = client->send(std::move(request));
            response = co_await sending;
        } catch (const http::HttpClientError& e) {
            failure = e;
        }
        // Only failures accepted by `triesNextBase` continue the loop; others end the call at
        // once, even when bases remain.
        if (failure) {
            if (account_api_detail::triesNextBase(*failure)) {
                lastFailure = std::move(failure);
                continue;
            }
            throw fromTransport(*failure);
        }

        const int status = response->status();
        const std::optional<std::string> retryAfter = response->headers().first("retry-after");
        http::HttpBody body;
        bool tooLarge = false;
        std::optional<http::HttpClientError> bodyFailure;
        // An oversized body is noted rather than thrown, because the status has already arrived
        // and still decides the error kind.
        try {
            auto reading = response->readBody(kMaxAccountAnswerBytes);
            body = co_await reading;
        } catch (const http::HttpClientError& e) {
            if (e.kind() == http::HttpErrorKind::bodyTooLarge) {
                tooLarge = true;
            } else {
                bodyFailure = e;
            }
        }
        // The server had the request: another base must not get it again (a refresh token may
        // already have been used up).
        if (bodyFailure) {
            throw fromTransport(*bodyFailure);
        }
        // Any complete answer marks the base as good, including an error status such as 401 or
        // 500: what counts is that the base was reached. From here on the call ends without trying
        // another base. When calls overlap, the last one to get here sets the value.
        state->lastGood = base;
        if (status >= 200 && status <= 299) {
            if (tooLarge) {
                throw AccountApiException(AccountApiErrorKind::server, status, std::nullopt,
                                          "response body too large");
            }
            // A body that is not JSON comes back from `decode` as a string value, so an HTML page
            // with status 200 fails the object check as "String".
            Json decoded = account_api_detail::decode(body.view());
            if (!decoded.is_object()) {
                throw AccountApiException(AccountApiErrorKind::server, std::nullopt, std::nullopt,
                                          "unexpected response body: " + typeName(decoded));
            }
            co_return decoded;
        }
        // An oversized error body is replaced by a null value, so the kind follows from the status
        // alone: a 503 still becomes `unavailable`, without a message.
        Json decoded = tooLarge ? Json() : account_api_detail::decode(body.view());
        throw account_api_detail::fromResponse(status, decoded, retryAfter);
    }
    // Reached only when every candidate failed and moved on. The list was not empty, so
    // `lastFailure` is set, and it describes the last base tried.
    throw fromTransport(*lastFailure);
}

// A coroutine of its own so that the fields are read once the answer arrives, and a malformed
// answer fails the returned future just as a failed request does. It owns the future it waits for.
async::Future<AccountTokens> refreshWith(async::Future<Json> sending) {
    Json answer = co_await sending;
    co_return account_api_detail::readTokens(answer);
}

async::Future<AccountSubscription> subscriptionWith(async::Future<Json> sending) {
    Json answer = co_await sending;
    co_return account_api_detail::readSubscription(answer);
}

}  // namespace

const char* toString(AccountApiErrorKind kind) noexcept {
    switch (kind) {
        case AccountApiErrorKind::network:
            return "network";
        case AccountApiErrorKind::server:
            return "server";
        case AccountApiErrorKind::unauthorized:
            return "unauthorized";
        case AccountApiErrorKind::notAvailable:
            return "notAvailable";
        case AccountApiErrorKind::disabled:
            return "disabled";
        case AccountApiErrorKind::forbidden:
            return "forbidden";
        case AccountApiErrorKind::rateLimited:
            return "rateLimited";
        case AccountApiErrorKind::unavailable:
            return "unavailable";
        case AccountApiErrorKind::invalidCode:
            return "invalidCode";
        case AccountApiErrorKind::codeExpiredOrLocked:
            return "codeExpiredOrLocked";
        case AccountApiErrorKind::emailRejected:
            return "emailRejected";
        case AccountApiErrorKind::captchaFailed:
            return "captchaFailed";
        case AccountApiErrorKind::profile:
            return "profile";
    }
    return "unknown";
}

// The base class is initialised before the members, so the full text is composed while `errorCode`
// and `text` still hold their values; only afterwards are they moved. The free `toString` needs
// its namespace here because the member of the same name hides it.
AccountApiException::AccountApiException(AccountApiErrorKind errorKind,
                                         std::optional<int> httpStatus,
                                         std::optional<std::string> errorCode,
                                         std::optional<std::string> text,
                                         std::optional<std::int64_t> retryAfterSeconds)
    : std::runtime_error("AccountApiException(" + std::string(vostrel::toString(errorKind)) +
                         ", status: " + orNull(httpStatus) + ", code: " + orNull(errorCode) +
                         ", retryAfter: " + orNull(retryAfterSeconds) +
                         ", message: " + orNull(text) + ")"),
      kind(errorKind),
      status(httpStatus),
      code(std::move(errorCode)),
      message(std::move(text)),
      retryAfter(retryAfterSeconds) {}

std::string AccountApiException::toString() const {
    return what();
}

// Mixes the same four fields that the defaulted equality compares, so equal values hash alike. A
// field added to the struct belongs here too if the hash is to tell it apart. A missing URL mixes
// in 0.
std::size_t hashOf(const AccountSubscription& s) noexcept {
    std::size_t seed = std::hash<bool>{}(s.hasSubscription);
    auto mix = [&seed](std::size_t h) {
        seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    mix(std::hash<bool>{}(s.isActive));
    mix(std::hash<std::int64_t>{}(s.daysLeft));
    mix(s.subscriptionUrl ? std::hash<std::string>{}(*s.subscriptionUrl) : 0);
    return seed;
}

AccountApi::AccountApi(Bases bases, UserAgent userAgent, std::shared_ptr<http::HttpClient> client)
    : bases_(std::move(bases)), userAgent_(std::move(userAgent)), client_(std::move(client)) {}

// Both the remembered base and the configured ones pass through `normalBase` before comparison.
// Configured "a/", "b" and " a" with "b" last good gives b, a. An unset `bases_` function gives an
// empty list, which `sendToBases` turns into a `network` exception.
std::vector<std::string> AccountApi::candidateBases() const {
    const std::vector<std::string> configured = bases_ ? bases_() : std::vector<std::string>{};
    std::vector<std::string> result;
    auto add = [&result](std::string_view base) {
        std::string normal = normalBase(base);
        if (!normal.empty() && std::find(result.begin(), result.end(), normal) == result.end()) {
            result.push_back(std::move(normal));
        }
    };
    // A remembered base that has left the configuration is skipped but not forgotten; if it is
    // configured again before another base answers, it goes first again.
    if (state_->lastGood) {
        const std::string last = normalBase(*state_->lastGood);
        if (std::any_of(configured.begin(), configured.end(),
                        [&](const std::string& base) { return normalBase(base) == last; })) {
            add(last);
        }
    }
    for (const std::string& base : configured) {
        add(base);
    }
    return result;
}

async::Future<AccountTokens> AccountApi::refresh(std::string refreshToken) {
    Json body = Json::object();
    body["refresh_token"] = std::move(refreshToken);
    // The candidate list and user agent are computed now, so a later configuration change affects
    // only the next call. The `replace` handler makes `dump` substitute invalid UTF-8 in the token
    // instead of throwing.
    auto sending = sendToBases(client_, state_, candidateBases(), userAgent_ ? userAgent_() : "",
                               Call{"POST", "/cabinet/auth/refresh", std::nullopt,
                                    body.dump(-1, ' ', false, Json::error_handler_t::replace)});
    return refreshWith(std::move(sending));
}

async::Future<AccountSubscription> AccountApi::subscription(std::string accessToken) {
    auto sending =
        sendToBases(client_, state_, candidateBases(), userAgent_ ? userAgent_() : "",
                    Call{"GET", "/cabinet/subscription", std::move(accessToken), std::nullopt});
    return subscriptionWith(std::move(sending));
}

std::shared_ptr<http::HttpClient> makeAccountHttpClient(const VostrelHttpOverrides& overrides,
                                                        AccountApiTimeouts timeouts) {
    http::HttpClientOptions options;
    options.timeouts = timeouts.http;
    return overrides.createHttpClient(std::move(options));
}

namespace account_api_detail {

// Moving on is allowed only for failures to establish a usable connection. Other kinds may occur
// after the server has received the request, and repeating a refresh elsewhere could present a
// token that is already used up.
bool triesNextBase(const http::HttpClientError& error) noexcept {
    switch (error.kind()) {
        case http::HttpErrorKind::connectionTimeout:
        case http::HttpErrorKind::badCertificate:
        case http::HttpErrorKind::connectionError:
        // Socket and TLS failures arrive as connection errors; a base that is not a URL at all
        // cannot answer either.
        case http::HttpErrorKind::badUrl:
            return true;
        default:
            return false;
    }
}

Json decode(std::string_view text) {
    if (text.empty()) {
        return Json(std::string());
    }
    // The depth is checked before parsing, so text nested too deeply never becomes a JSON tree.
    // `parse` runs with exceptions off and reports invalid input as a discarded value, which falls
    // through to the plain text below.
    if (!nestsDeeperThan(text, kMaxAccountJsonDepth)) {
        Json parsed = Json::parse(text, nullptr, false);
        if (!parsed.is_discarded()) {
            return parsed;
        }
    }
    return Json(std::string(text));
}

// Handles three shapes of "detail": an object with code and message, an array of validation
// entries, and anything else, taken as the message. A body that is not an object, or has no
// "detail", leaves only the status to go by.
AccountApiException fromResponse(int status, const Json& body,
                                 const std::optional<std::string>& retryAfterText) {
    const std::optional<std::int64_t> retryAfter = parseRetryAfter(retryAfterText);
    const Json* detail = nullptr;
    if (body.is_object()) {
        auto found = body.find("detail");
        if (found != body.end()) {
            detail = &*found;
        }
    }
    if (detail != nullptr && detail->is_object()) {
        std::optional<std::string> code;
        std::optional<std::string> message;
        if (auto c = detail->find("code"); c != detail->end() && !c->is_null()) {
            code = textOf(*c);
        }
        if (auto m = detail->find("message"); m != detail->end() && !m->is_null()) {
            message = textOf(*m);
        }
        // A known code outranks the status: "email_code_locked" with status 429 gives
        // `codeExpiredOrLocked`, not `rateLimited`. With an unknown code the same 429 gives
        // `rateLimited`.
        AccountApiErrorKind kind = kindForCode(code).value_or(kindForStatus(status, message));
        return {kind, status, std::move(code), std::move(message), retryAfter};
    }
    if (detail != nullptr && detail->is_array()) {
        return {kindForValidation(*detail), status, "validation_error", textOf(*detail)};
    }
    std::optional<std::string> message;
    // `textOf` returns a string without JSON quotes, which `kindForStatus` relies on: {"detail":
    // "User not found"} with 404 must match its exact comparison.
    if (detail != nullptr && !detail->is_null()) {
        message = textOf(*detail);
    }
    AccountApiErrorKind kind = kindForStatus(status, message);
    return {kind, status, std::nullopt, std::move(message), retryAfter};
}

// Expects an object, which `sendToBases` has already checked. Both tokens are required, while
// "user" and its "email" may be absent or null.
AccountTokens readTokens(const Json& answer) {
    AccountTokens tokens;
    tokens.accessToken = requiredText(answer, "access_token");
    tokens.refreshToken = requiredText(answer, "refresh_token");
    // Only the type is checked; the value is not carried into AccountTokens.
    if (auto expires = answer.find("expires_in");
        expires != answer.end() && !expires->is_null() && !expires->is_number()) {
        throw malformed("\"expires_in\" is not a number");
    }
    if (auto user = answer.find("user"); user != answer.end() && !user->is_null()) {
        if (!user->is_object()) {
            throw malformed("\"user\" is not an object");
        }
        tokens.email = optionalText(*user, "email", true);
    }
    return tokens;
}

AccountSubscription readSubscription(const Json& answer) {
    AccountSubscription result;
    // A missing flag or one of another type reads as false instead of making the answer malformed,
    // so the text "true" is false as well.
    auto flag = [](const Json& object, const char* key) {
        auto found = object.find(key);
        return found != object.end() && found->is_boolean() && found->get<bool>();
    };
    const bool has = flag(answer, "has_subscription");
    auto object = answer.find("subscription");
    // Without a subscription object the defaults are returned, so `hasSubscription` stays false
    // even when the answer's flag is true.
    if (object == answer.end() || !object->is_object()) {
        return result;
    }
    result.hasSubscription = has;
    if (auto url = optionalText(*object, "subscription_url", true)) {
        std::string text = trimmed(*url);
        if (!text.empty()) {
            result.subscriptionUrl = std::move(text);
        }
    }
    result.isActive = flag(*object, "is_active");
    // An absent "days_left" keeps 0, but an explicit null is not a number and makes the answer
    // malformed.
    if (auto days = object->find("days_left"); days != object->end()) {
        if (!days->is_number()) {
            throw malformed("\"days_left\" is not a number");
        }
        const double value = days->get<double>();
        constexpr double kMax = 9.0e15;  // far past any count of days, and exact as a double
        // Clamping comes before the cast because converting a double outside the integer's range
        // is undefined. Fractions are cut towards zero: 2.9 gives 2 and -0.5 gives 0, while 1e300
        // is held at 9.0e15.
        result.daysLeft = static_cast<std::int64_t>(std::trunc(std::clamp(value, -kMax, kMax)));
    }
    return result;
}

}  // namespace account_api_detail

}  // namespace vostrel
