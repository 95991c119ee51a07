/*
 * Runs the downloads as coroutines that share a few HTTP clients. A subscription goes hop by hop
 * through followSubscriptionHops, with a hop function choosing the headers; while connected, two
 * such runs race and the winner is recognised by its pointer. Manifest attempts run in parallel on
 * one shared ManifestRace, which is decided once, by its timer or by the last attempt to finish.
 * The IP check asks its services one after another on a client of its own. The coroutines take
 * their inputs by value or shared pointer, so they do not depend on the Request that started them.
 */
#include "app/common/request.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <exception>
#include <utility>

#include "app/common/detail/http_log.h"
#include "app/common/fallback_race.h"
#include "app/common/update_resolver.h"
#include "app/common/utils.h"
#include "platform/async/clock.h"
#include "platform/async/errors.h"
#include "platform/async/timer.h"
#include "platform/common/json_integer.h"
#include "platform/common/nesting_limit.h"
#include "platform/services/platform_exceptions.h"

namespace vostrel {

namespace {

using http::HttpBody;
using http::HttpClient;
using http::HttpClientError;
using http::HttpErrorKind;
using http::HttpHeaders;
using http::HttpRequest;
using http::HttpResponse;
using SharedFile = std::shared_ptr<const FileResponse>;

// An integer as a "content-length" value holds it: optional sign, decimal digits, nothing else.
std::optional<long long> parseInteger(std::string_view text) {
    // std::from_chars accepts a leading minus but not a plus, so the plus is taken off first.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters: "12" gives 12, while "12a" and an empty text give
    // none.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::string tooLargeText(const std::string& size, std::size_t maxBytes) {
    return "Subscription too large: " + size + " bytes (max " + std::to_string(maxBytes) + ")";
}

// `location` resolved against `base`; a format error when it is no URI reference.
std::string resolveLocation(const std::string& base, const std::string& location) {
    GError* error = nullptr;
    // GLib returns a newly allocated string, which is copied and then released with g_free. The
    // encoded flag keeps percent escapes as they are in the URL.
    gchar* resolved =
        g_uri_resolve_relative(base.c_str(), location.c_str(), G_URI_FLAGS_ENCODED, &error);
    if (resolved == nullptr) {
        g_clear_error(&error);
        throw FormatException("Invalid redirect location");
    }
    std::string out(resolved);
    g_free(resolved);
    return out;
}

// A GET of `url` under `token`.
HttpRequest getRequest(std::string url, std::optional<async::CancelToken> token,
                       bool followRedirects) {
    HttpRequest request;
    request.url = std::move(url);
    request.cancel = std::move(token);
    request.followRedirects = followRedirects;
    return request;
}

// One GET through `client`; statuses outside 200 to 399 fail with the client's bad-response
// error.
async::Future<std::shared_ptr<HttpResponse>> sendChecked(std::shared_ptr<HttpClient> client,
                                                         HttpRequest request) {
    auto sending = client->send(std::move(request));
    std::shared_ptr<HttpResponse> response = co_await sending;
    const int status = response->status();
    // Redirect statuses pass as normal responses, since these requests do not follow redirects
    // themselves and followSubscriptionHops has to see the location header.
    if (status < 200 || status > 399) {
        response->discard();
        throw HttpClientError::badStatus(status);
    }
    co_return response;
}

// Every hop after the first gets the application agent; the caller's own headers (the device's
// identity) only where callerHeadersFollow allows.
SubscriptionHop hopOver(std::shared_ptr<HttpClient> client, HttpHeaders headers,
                        std::optional<async::CancelToken> token) {
    // Held by shared pointer so that copies of the returned function agree on one origin. It is
    // empty until the first call, whose URL becomes the origin for the whole chain.
    auto origin = std::make_shared<std::optional<std::string>>();
    return [client, headers, token, origin](const std::string& url) {
        if (!*origin) {
            *origin = url;
        }
        HttpRequest request = getRequest(url, token, false);
        // The comparison is with the first URL, not the previous hop. In a chain from host A to
        // host B and back to A, all over https, B gets only the agent and the second request to A
        // gets the caller's headers again.
        if (callerHeadersFollow(**origin, url)) {
            request.headers = headers;
        } else if (std::optional<std::string> agent = headers.first("User-Agent")) {
            request.headers.set("User-Agent", *agent);
        }
        return sendChecked(client, std::move(request));
    };
}

// Puts the file behind a shared pointer, so the race can pass it on and download() can later tell
// by identity which run produced it.
async::Future<SharedFile> fetchShared(std::string url, SubscriptionHop hop, std::size_t maxBytes) {
    auto following = followSubscriptionHops(std::move(url), std::move(hop), maxBytes);
    FileResponse file = co_await following;
    co_return std::make_shared<const FileResponse>(std::move(file));
}

async::Future<FileResponse> download(std::string url, HttpHeaders headers,
                                     std::shared_ptr<HttpClient> client,
                                     std::shared_ptr<HttpClient> directClient, bool connected,
                                     std::size_t maxBytes,
                                     std::shared_ptr<const VostrelHttpOverrides> overrides) {
    // Without a connection there is no second route to race, so one run is enough; its token is a
    // fresh one that nothing here cancels.
    if (!connected) {
        auto following =
            followSubscriptionHops(url, hopOver(client, headers, async::CancelToken()), maxBytes);
        FileResponse file = co_await following;
        co_return file;
    }
    // Shared between the fallback function, which stores its run here if it is started, and the
    // check after the race.
    auto fallbackRun = std::make_shared<async::Future<SharedFile>>();
    std::function<async::Future<SharedFile>(async::CancelToken)> primary =
        [url, headers, client, maxBytes](async::CancelToken token) {
            // Each run builds its own hopOver, so the two chains do not share an origin. This one
            // runs under the token the race hands over; the fallback is given none.
            return fetchShared(url, hopOver(client, headers, token), maxBytes);
        };
    std::function<async::Future<SharedFile>()> fallback = [url, headers, directClient, maxBytes,
                                                           fallbackRun] {
        *fallbackRun = fetchShared(url, hopOver(directClient, headers, std::nullopt), maxBytes);
        return *fallbackRun;
    };
    auto racing = raceWithDelayedFallback(std::move(primary), std::move(fallback));
    SharedFile winner = co_await racing;
    // Compares pointers, not contents: both runs may fetch equal files, but only the fallback's
    // own result is the same object as the winner. hasValue() comes first because the fallback may
    // not have started or finished.
    if (fallbackRun->hasValue() && fallbackRun->value() == winner) {
        overrides->log(kFetchedOutsideVpn);
    }
    co_return *winner;
}

// The state of one manifest race.
struct ManifestRace {
    // Completed once, in decide(); the isCompleted() checks in offer() and decide() keep later
    // events from changing the answer.
    async::Completer<std::optional<Json>> slot;
    async::CancelToken token;
    std::optional<Json> best;
    // Attempts that have not yet ended. It must hold the full number before the first attempt
    // starts, and each attempt lowers it once through settled().
    std::size_t pending = 0;
    async::Timer window;
    bool windowArmed = false;

    void offer(Json manifest, const std::shared_ptr<ManifestRace>& self) {
        if (slot.isCompleted()) {
            return;
        }
        // Only a strictly fresher manifest replaces the best one, so between equals the first to
        // arrive stays.
        if (!best || Request::isFresherManifest(manifest, *best)) {
            best = std::move(manifest);
        }
        // Only the first valid manifest starts the window, and later ones do not extend it. If the
        // first comes after 1 second, the decision falls at 4 seconds at the latest, and a fresher
        // manifest at 3.5 seconds still counts.
        if (!windowArmed) {
            windowArmed = true;
            // The race owns the timer and the timer owns this callback, so a shared pointer here
            // would form a cycle that keeps the race alive.
            std::weak_ptr<ManifestRace> weak = self;
            window = async::Timer::oneShot(kManifestWindow, [weak] {
                if (auto race = weak.lock()) {
                    race->decide();
                }
            });
        }
    }
    void settled() {
        // Once nobody is left to wait for, the race ends without sitting out the window. If no
        // attempt made an offer, best is still empty and the answer is none.
        if (--pending == 0) {
            decide();
        }
    }
    void decide() {
        // Reached again when cancelled attempts settle after the timer has decided, and then there
        // is nothing left to do.
        if (slot.isCompleted()) {
            return;
        }
        window.cancel();
        // The slot is completed before the token is cancelled, so an attempt that ends because of
        // the cancellation finds the race already decided.
        slot.complete(best);
        token.cancel(kManifestRaceDecided);
    }
};

// A manifest fetched from `url`: none when the answer is not valid; fails on network errors,
// time-outs, cancellation, text that is not UTF-8 and malformed JSON.
async::Future<std::optional<Json>> fetchManifest(std::shared_ptr<HttpClient> client,
                                                 std::string url, async::CancelToken token) {
    // Unlike a subscription hop, this request lets the client follow redirects, so any status
    // other than 200 counts as no manifest.
    auto sending = client->send(getRequest(std::move(url), token, true));
    std::shared_ptr<HttpResponse> response = co_await sending;
    if (response->status() != 200) {
        response->discard();
        co_return std::nullopt;
    }
    // A character takes at most four bytes, so a longer body has too many characters.
    auto reading = http::readCappedBody(response, 4 * kMaxManifestChars);
    http::CappedBody capped = co_await reading;
    const HttpBody& body = capped.body;
    // A body over the limit is treated like an empty one, as no manifest and not as an error, so
    // the other sources can still win.
    if (capped.overLimitAfter || body.empty()) {
        co_return std::nullopt;
    }
    std::optional<Json> manifest = decodeUpdateManifest(body.view());
    co_return manifest;
}

async::Future<void> manifestAttempt(std::shared_ptr<HttpClient> client, std::string url,
                                    std::shared_ptr<ManifestRace> race) {
    std::optional<Json> manifest;
    std::exception_ptr failure;
    // Any failure is kept inside the attempt. If it escaped, settled() would be skipped, pending
    // would not reach zero, and a race without a valid manifest would not finish.
    try {
        auto fetching = fetchManifest(client, url, race->token);
        manifest = co_await fetching;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The log line takes only the host and the error's type, not the whole URL.
        detail::httpDebugConsole("update manifest miss: " + http::urlHost(url) + " (" +
                                 async::errorTypeName(failure) + ")");
    } else if (manifest) {
        race->offer(std::move(*manifest), race);
    }
    // Comes after the offer, so that the last attempt's manifest is already in best when this call
    // decides the race.
    race->settled();
}

using IpResult = Result<std::shared_ptr<const IpInfo>>;

// Asks the services strictly in turn and stops at the first usable address. The client belongs to
// this check and is closed before each return.
async::Future<IpResult> checkIpWith(std::shared_ptr<HttpClient> client,
                                    std::vector<IpService> services, async::CancelToken cancel) {
    for (const IpService& service : services) {
        std::shared_ptr<const IpInfo> found;
        bool cancelled = false;
        try {
            auto sending = client->send(getRequest(service.url, cancel, true));
            std::shared_ptr<HttpResponse> response = co_await sending;
            if (response->status() == 200) {
                auto reading = http::readCappedBody(response, kMaxIpReplyBytes);
                http::CappedBody capped = co_await reading;
                const HttpBody& body = capped.body;
                // The limits are checked before parsing, so a reply outside them does not reach
                // the parser. With exceptions turned off, malformed text also gives a discarded
                // value, and both cases lead on to the next service.
                Json reply = jsonWithinLimits(body.view())
                                 ? Json::parse(body.view(), nullptr, false)
                                 : Json(Json::value_t::discarded);
                if (!capped.overLimitAfter && !body.empty() && !reply.is_discarded()) {
                    found = std::make_shared<const IpInfo>(service.read(reply));
                }
            } else {
                response->discard();
            }
        } catch (const HttpClientError& e) {
            // Only a cancellation ends the whole check; other client errors, such as a failed
            // connection, move on to the next service.
            cancelled = e.kind() == HttpErrorKind::cancel;
        } catch (const std::exception&) {
            // A reader that found no address: the next service is asked.
        }
        if (cancelled) {
            client->close();
            co_return IpResult::error("cancelled");
        }
        if (found) {
            client->close();
            co_return IpResult::success(std::move(found));
        }
    }
    // No service gave an address. The empty result differs from the "cancelled" error, so a caller
    // can tell the two apart.
    client->close();
    co_return IpResult{};
}

HttpHeaders browserHeaders() {
    HttpHeaders headers;
    headers.add("User-Agent", kBrowserUserAgent);
    return headers;
}

}  // namespace

// Parses both URLs and compares whole host names without regard to ASCII case. A URL that does not
// parse or has no host gives false, so such a hop gets only the agent. On the same host, http to
// https keeps the caller's headers and https to http drops them.
bool callerHeadersFollow(const std::string& origin, const std::string& hop) {
    GUri* from = g_uri_parse(origin.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    GUri* to = g_uri_parse(hop.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    bool follow = false;
    if (from != nullptr && to != nullptr && g_uri_get_host(from) != nullptr &&
        g_uri_get_host(to) != nullptr) {
        const bool sameHost = g_ascii_strcasecmp(g_uri_get_host(from), g_uri_get_host(to)) == 0;
        const bool downgrade = g_ascii_strcasecmp(g_uri_get_scheme(from), "https") == 0 &&
                               g_ascii_strcasecmp(g_uri_get_scheme(to), "https") != 0;
        follow = sameHost && !downgrade;
    }
    // g_uri_unref does not accept null, and either parse may have failed.
    if (from != nullptr) {
        g_uri_unref(from);
    }
    if (to != nullptr) {
        g_uri_unref(to);
    }
    return follow;
}

// Loops over one URL at a time until a hop gives a final status or an error. A response that is
// not read to its end is discarded before the error is thrown or the next hop starts.
async::Future<FileResponse> followSubscriptionHops(std::string url, SubscriptionHop hop,
                                                   std::size_t maxBytes) {
    int redirects = 0;
    for (;;) {
        auto hopping = hop(url);
        std::shared_ptr<HttpResponse> response = co_await hopping;
        const int status = response->status();
        if (status >= 200 && status <= 299) {
            // A declared length over the limit fails before the body is read: with the default
            // limit of 52428800, a header of 60000000 is refused at once. A missing, unreadable or
            // non-positive length is ignored, as the capped read below enforces the limit anyway.
            if (auto declared = response->headers().first("content-length")) {
                auto length = parseInteger(*declared);
                // The test for a positive value comes before the cast, which would turn a negative
                // length into a huge one.
                if (length && *length > 0 && static_cast<unsigned long long>(*length) > maxBytes) {
                    response->discard();
                    throw RequestError(RequestErrorKind::subscriptionTooLarge,
                                       tooLargeText(*declared, maxBytes));
                }
            }
            auto reading = http::readCappedBody(response, maxBytes);
            http::CappedBody capped = co_await reading;
            if (capped.overLimitAfter) {
                throw RequestError(RequestErrorKind::subscriptionTooLarge,
                                   tooLargeText(std::to_string(*capped.overLimitAfter), maxBytes));
            }
            // The headers are those of the final response; headers sent along with the redirects
            // are not kept.
            FileResponse file;
            file.statusCode = status;
            file.headers = response->headers();
            file.body = std::move(capped.body);
            co_return file;
        }
        // Other statuses from 300 to 399, such as 304, get through sendChecked but are no redirect
        // to follow, so they end as an unexpected status.
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            std::optional<std::string> location = response->headers().first("location");
            response->discard();
            if (!location || location->empty()) {
                throw RequestError(RequestErrorKind::noRedirectLocation,
                                   "Redirect detected, but no location header was found.");
            }
            // Tested before the count goes up, so redirects one to six are followed and the
            // seventh fails, after at most seven requests. A missing location is reported first,
            // even at the limit.
            if (redirects >= kMaxSubscriptionRedirects) {
                throw RequestError(RequestErrorKind::tooManyRedirects,
                                   "Too many redirects (max 6).");
            }
            // The base is the current hop, not the first URL: from the path /a/b, the location "c"
            // leads to /a/c, and the next relative location starts from there.
            url = resolveLocation(url, *location);
            ++redirects;
            continue;
        }
        response->discard();
        throw RequestError(
            RequestErrorKind::unexpectedStatus,
            "Unexpected HTTP " + std::to_string(status) + " for subscription request.");
    }
}

// The order matters, because checkIpWith asks a later service only when the earlier ones gave no
// usable address.
std::vector<IpService> defaultIpServices() {
    return {
        {"https://ipwho.is/", IpInfo::fromCountryCodeJson},
        {"https://api.ip.sb/geoip/", IpInfo::fromCountryCodeJson},
        {"https://ipapi.co/json/", IpInfo::fromCountryCodeJson},
        {"https://ipinfo.io/json/", IpInfo::fromCountryJson},
    };
}

// Members are initialised in the order the class declares them, and the three clients read
// overrides_ and timeouts_, so those two must stay declared before the clients.
Request::Request(std::shared_ptr<const VostrelHttpOverrides> overrides, const async::Clock& clock,
                 std::vector<IpService> ipServices, RequestTimeouts timeouts)
    : overrides_(std::move(overrides)),
      clock_(clock),
      ipServices_(std::move(ipServices)),
      timeouts_(timeouts),
      client_(overrides_->createHttpClient({.baseHeaders = browserHeaders,
                                            .timeouts = timeouts_.client,
                                            .findProxy = {},
                                            .acceptBadCertificate = {}})),
      directClient_(overrides_->createHttpClient(
          {.baseHeaders = browserHeaders,
           .timeouts = timeouts_.client,
           .findProxy = [](const std::string&) { return std::string("DIRECT"); },
           .acceptBadCertificate = {}})),
      clashClient_(overrides_->createHttpClient(
          {.baseHeaders =
               [userAgent = overrides_->state().userAgent] {
                   // The reader is called each time the headers are built, so a changed user agent
                   // takes effect without a new client. An unset reader gives an empty agent.
                   HttpHeaders headers;
                   headers.add("User-Agent", userAgent ? userAgent() : std::string());
                   return headers;
               },
           .timeouts = timeouts_.client,
           .findProxy = {},
           .acceptBadCertificate = {}})) {}

async::Future<FileResponse> Request::getFileResponseForUrl(std::string url,
                                                           std::optional<HttpHeaders> headers,
                                                           std::size_t maxBytes) {
    HttpHeaders sent = headers ? std::move(*headers) : HttpHeaders();
    const HttpStateReaders& state = overrides_->state();
    sent.set("User-Agent", state.userAgent ? state.userAgent() : std::string());
    if (!http::isHttpUrl(url)) {
        // A bad URL comes back as a failed future, so callers meet it in the same way as a
        // download error.
        return async::Future<FileResponse>::failed(FormatException("Invalid URL"));
    }
    // With no reader, no start time, or a start that is not yet before the clock's now, the
    // download counts as not connected and runs without the race.
    std::optional<async::WallTime> start = state.startTime ? state.startTime() : std::nullopt;
    const bool connected = start && *start < clock_.now();
    return download(std::move(url), std::move(sent), client_, directClient_, connected, maxBytes,
                    overrides_);
}

async::Future<std::optional<Json>> Request::fetchFirstUpdateManifest(std::vector<std::string> urls,
                                                                     bool viaProxy) {
    // With no URLs no attempt would run, so settled() would not be called and the future would not
    // complete.
    if (urls.empty()) {
        return async::Future<std::optional<Json>>::ready(std::nullopt);
    }
    auto race = std::make_shared<ManifestRace>();
    // Set in full before the loop: if it were counted up there, an attempt that ended early could
    // bring it to zero and decide the race before the others had started.
    race->pending = urls.size();
    auto result = race->slot.future();
    // Without the flag the requests go direct even while the core runs: the caller asks again
    // directly after a race through the core found nothing.
    const auto& client = viaProxy ? clashClient_ : directClient_;
    for (auto& url : urls) {
        // Each attempt holds a shared pointer to the race, which keeps it alive after this method
        // returns.
        async::spawn(manifestAttempt(client, std::move(url), race));
    }
    return result;
}

bool Request::isFresherManifest(const Json& candidate, const Json& current) {
    auto candidateBuild = candidate.find("build");
    auto currentBuild = current.find("build");
    if (candidateBuild != candidate.end() && currentBuild != current.end()) {
        // Build 120 beats build 119 whatever the versions say, and equal builds answer false
        // without looking at them. Versions decide only when a build is missing or the two cannot
        // be compared as integers.
        if (std::optional<int> order = compareJsonIntegers(*candidateBuild, *currentBuild)) {
            return *order > 0;
        }
    }
    return Utils().compareVersions(candidate.value("version", std::string()),
                                   current.value("version", std::string())) > 0;
}

async::Future<Result<std::shared_ptr<const IpInfo>>> Request::checkIp(async::CancelToken cancel) {
    http::HttpClientOptions options;
    options.timeouts = timeouts_.ipCheck;
    // A new client is made for each check because checkIpWith closes it at the end, which must not
    // happen to the long-lived ones.
    return checkIpWith(overrides_->createHttpClient(std::move(options)), ipServices_,
                       std::move(cancel));
}

}  // namespace vostrel
