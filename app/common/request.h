#pragma once
// Request: the client's three long-lived HTTP clients and the downloads made with them.
//
// - getFileResponseForUrl downloads one file as bytes: redirects followed by hand (at most six),
//   a byte limit enforced while the body streams in, and, while connected, the download through
//   the core raced against a direct download that starts after 3 seconds.
// - fetchFirstUpdateManifest asks every manifest source at once and answers with the freshest
//   valid manifest that arrived within 3 seconds of the first valid one.
// - checkIp asks the IP-lookup services in order, with its own short time-outs.
//
// The application environment makes the client's instance over its HTTP hook (http.h) and its
// clock (a connection started before its now counts as connected).
// Threading: main thread only.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/common/http.h"
#include "app/common/update_resolver.h"
#include "app/models/app_state.h"
#include "app/models/result.h"
#include "platform/async/cancel.h"
#include "platform/async/clock.h"
#include "platform/async/future.h"
#include "platform/services/http/http_client.h"

namespace vostrel {

using Json = nlohmann::ordered_json;

// A downloaded file: the status, the response headers and the whole body.
struct FileResponse {
    int statusCode = 0;
    http::HttpHeaders headers{};
    http::HttpBody body{};
};

enum class RequestErrorKind {
    // "Subscription too large: <n> bytes (max <limit>)".
    subscriptionTooLarge,
    // "Redirect detected, but no location header was found."
    noRedirectLocation,
    // "Too many redirects (max 6)."
    tooManyRedirects,
    // "Unexpected HTTP <status> for subscription request."
    unexpectedStatus,
};

// A download that ended against the subscription rules; what() is the text the error mapper
// knows.
class RequestError : public std::runtime_error {
  public:
    RequestError(RequestErrorKind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    RequestErrorKind kind() const noexcept { return kind_; }

  private:
    RequestErrorKind kind_;
};

// One GET of `url`, resolving to the response head (statuses from 200 to 399; others fail).
using SubscriptionHop =
    std::function<async::Future<std::shared_ptr<http::HttpResponse>>(const std::string& url)>;

inline constexpr std::size_t kMaxSubscriptionBytes = 52428800;
inline constexpr int kMaxSubscriptionRedirects = 6;
inline constexpr std::chrono::seconds kManifestWindow{3};
inline constexpr const char* kManifestRaceDecided = "update manifest race decided";
// An IP-lookup reply is a small JSON object; anything longer is not read further.
inline constexpr std::size_t kMaxIpReplyBytes = 65536;

// Whether the headers a caller gave for `origin` (the device's identity, for one) go on to the
// redirect target `hop`: only on the same host, and never from https down to plain http. The
// application agent goes everywhere.
bool callerHeadersFollow(const std::string& origin, const std::string& hop);

// Follows redirects (301, 302, 303, 307, 308) by hand from `url`, at most six, resolving relative
// locations against the current URL; reads the final body with the limit `maxBytes`.
async::Future<FileResponse> followSubscriptionHops(std::string url, SubscriptionHop hop,
                                                   std::size_t maxBytes);

// One IP-lookup service: its URL and the reader of its reply.
struct IpService {
    std::string url;
    std::function<IpInfo(const Json&)> read;
};
// The four public services, in the order they are asked.
std::vector<IpService> defaultIpServices();

// The time-outs of the clients (the IP check makes its own client per check).
struct RequestTimeouts {
    http::HttpTimeouts client{std::chrono::seconds(15), std::chrono::seconds(15),
                              std::chrono::seconds(30)};
    http::HttpTimeouts ipCheck{std::chrono::seconds(5), std::nullopt, std::chrono::seconds(3)};
};

class Request {
  public:
    Request(std::shared_ptr<const VostrelHttpOverrides> overrides, const async::Clock& clock,
            std::vector<IpService> ipServices = defaultIpServices(), RequestTimeouts timeouts = {});
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // The file at `url` with the application user agent (replacing any the caller gave).
    async::Future<FileResponse> getFileResponseForUrl(
        std::string url, std::optional<http::HttpHeaders> headers = std::nullopt,
        std::size_t maxBytes = kMaxSubscriptionBytes);
    // The freshest valid manifest, or none when no source gave one.
    async::Future<std::optional<Json>> fetchFirstUpdateManifest(std::vector<std::string> urls,
                                                                bool viaProxy = false);
    // Whether `candidate` is fresher than `current`: by integer "build" when both have one, else
    // by "version".
    static bool isFresherManifest(const Json& candidate, const Json& current);
    // The exit address; an error result "cancelled" when `cancel` was cancelled; a success
    // without data when no service answered usably.
    async::Future<Result<std::shared_ptr<const IpInfo>>> checkIp(async::CancelToken cancel);

  private:
    const std::shared_ptr<const VostrelHttpOverrides> overrides_;
    const async::Clock& clock_;
    const std::vector<IpService> ipServices_;
    const RequestTimeouts timeouts_;
    // The general client: proxy decision of the hook.
    const std::shared_ptr<http::HttpClient> client_;
    // Always direct.
    const std::shared_ptr<http::HttpClient> directClient_;
    // The hook's decision and the application user agent on every request.
    const std::shared_ptr<http::HttpClient> clashClient_;
};

}  // namespace vostrel
