#pragma once
// The HTTP client service: a small interface over the HTTP library, with one real implementation
// on libsoup 3 (makeSoupHttpClient, soup_http_client.h).
//
// A request resolves to an open response as soon as its head has arrived; the caller then reads
// the body with a byte limit (the reading stops as soon as the limit is passed, so a hostile
// server cannot fill the memory) or discards it. Redirects are followed only when the request
// asks for it. Time-outs are per phase: connect (until the request can be written, name lookup,
// proxy and TLS included), send (until the request is written) and receive (the longest wait for
// the next bytes of the response, head or body), plus an overall deadline and a minimum transfer
// rate (HttpTimeouts). A server that streams interim (1xx) answers without end is cut off after a
// few. A chunked body is read strictly: a size, line end or trailer the protocol does not allow
// fails the body (protocolError), and so does a connection closed before the last chunk
// (connectionError), never a shorter body read as whole. Each new connection asks the client's
// proxy decision; a server certificate that fails verification is accepted only when the client's
// rule says so for the request's host.
//
// Every failure is an HttpClientError (http_error.h). Threading: main thread only; callbacks run
// from the default main context and results arrive through futures.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async/cancel.h"
#include "platform/async/errors.h"
#include "platform/async/future.h"
#include "platform/services/http/http_error.h"

typedef struct _GBytes GBytes;

namespace vostrel::http {

using async::Duration;

// Header fields in the order given; names compare without regard to case; a name may repeat.
class HttpHeaders {
  public:
    using Entry = std::pair<std::string, std::string>;

    void add(std::string name, std::string value);
    // Replaces every field of that name by one.
    void set(std::string name, std::string value);
    bool contains(std::string_view name) const;
    // The first value of `name`, if any.
    std::optional<std::string> first(std::string_view name) const;
    std::vector<std::string> all(std::string_view name) const;
    const std::vector<Entry>& entries() const noexcept { return entries_; }

  private:
    std::vector<Entry> entries_;
};

// Immutable bytes shared by copies (a GBytes underneath, so a body is never copied to be handed
// on).
class HttpBody {
  public:
    HttpBody() = default;
    // Takes over the caller's reference.
    static HttpBody adopt(GBytes* bytes);

    std::string_view view() const noexcept;
    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return size() == 0; }

  private:
    std::shared_ptr<GBytes> bytes_;
};

// The host of `url` (without brackets for IPv6); "" when it does not parse or has none.
std::string urlHost(const std::string& url);
// Whether `url` is an absolute http or https URL with a host and without control characters
// (a line break in a link could forge a line wherever the link is logged).
bool isHttpUrl(const std::string& url);

// A transfer slower than `bytes` per `window`, counted over each whole window of the body.
struct MinimumRate {
    std::size_t bytes = 0;
    Duration window{};
};

// The per-phase time-outs (none by default), and the two limits that bound a request whatever
// the server sends: the overall deadline from send() to the end of the body, and the minimum
// transfer rate of the body. A peer that trickles a byte now and then satisfies every phase
// time-out; these two end it. Their defaults let a 50 MB body through at about 85 KB/s.
struct HttpTimeouts {
    std::optional<Duration> connect{};
    std::optional<Duration> send{};
    std::optional<Duration> receive{};
    std::optional<Duration> total{std::chrono::minutes(10)};
    std::optional<MinimumRate> minimumRate{MinimumRate{1024, std::chrono::seconds(60)}};
};

// Proxy decision for one new connection, given "scheme://host:port": "DIRECT" or
// "PROXY host:port".
using FindProxy = std::function<std::string(const std::string& destination)>;

struct HttpClientOptions {
    // Sent with every request, computed again for each one; a request's own field of the same
    // name replaces a base field.
    std::function<HttpHeaders()> baseHeaders{};
    HttpTimeouts timeouts{};
    // Null: every connection goes direct.
    FindProxy findProxy{};
    // Whether a certificate that failed verification is accepted for this host. Null: never.
    std::function<bool(const std::string& host)> acceptBadCertificate{};
};

struct HttpRequest {
    std::string method = "GET";
    std::string url{};
    HttpHeaders headers{};
    // Cancelling it fails the request (or the reading of its body) with kind cancel and the
    // token's reason.
    std::optional<async::CancelToken> cancel{};
    // Let the library follow redirects itself; off, every 3xx is handed to the caller.
    bool followRedirects = false;
    // Sent as the request body with `contentType` when not empty.
    std::string body{};
    std::string contentType{};
};

// The head of a response; its body is still on the wire. Dropping the last reference without
// reading the body aborts the exchange.
class HttpResponse {
  public:
    virtual ~HttpResponse() = default;
    virtual int status() const noexcept = 0;
    virtual const HttpHeaders& headers() const noexcept = 0;
    // The whole body. Fails with kind bodyTooLarge as soon as more than `maxBytes` have arrived
    // (HttpClientError::bytesRead() then says how many), and with the request's time-outs and
    // cancellation as the head does. Call at most once.
    virtual async::Future<HttpBody> readBody(std::size_t maxBytes) = 0;
    // Aborts the exchange without reading the body.
    virtual void discard() noexcept = 0;
};

// A body read under a byte limit: the bytes, or how many had come when the limit was passed.
struct CappedBody {
    HttpBody body{};
    std::optional<std::size_t> overLimitAfter{};
};
// Reads the body of `response` with the limit `maxBytes` (the one capped read every caller uses);
// a body over the limit is a result, every other failure of readBody() an error.
async::Future<CappedBody> readCappedBody(std::shared_ptr<HttpResponse> response,
                                         std::size_t maxBytes);

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    // Fails with badUrl for a URL that is not absolute http or https.
    virtual async::Future<std::shared_ptr<HttpResponse>> send(HttpRequest request) = 0;
    // Aborts every request in flight and drops the idle connections. The client stays usable.
    virtual void close() noexcept = 0;
};

}  // namespace vostrel::http
