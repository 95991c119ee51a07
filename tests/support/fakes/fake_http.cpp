/*
 * Answers requests from the table of a FakeHttp instead of a network. Each client made here keeps
 * a reference to that FakeHttp, which must outlive it, and adds to its shared record. A request is
 * checked, recorded, then looked up by its exact URL, and its future is already complete when
 * send() returns.
 */
#include "tests/support/fakes/fake_http.h"

#include <glib.h>

#include <utility>

namespace vostrel::fakes {

using async::Future;

namespace {

class FakeResponse final : public http::HttpResponse {
  public:
    FakeResponse(int status, http::HttpHeaders headers, std::string body)
        : status_(status), headers_(std::move(headers)), body_(std::move(body)) {}
    int status() const noexcept override { return status_; }
    const http::HttpHeaders& headers() const noexcept override { return headers_; }
    Future<http::HttpBody> readBody(std::size_t maxBytes) override {
        // A body of exactly maxBytes passes. With a limit of 10, bodies of 11 and of 500 bytes
        // both fail with tooLarge(11, 10).
        if (body_.size() > maxBytes) {
            // The real reader stops just past the limit.
            return Future<http::HttpBody>::failed(
                http::HttpClientError::tooLarge(maxBytes + 1, maxBytes));
        }
        return Future<http::HttpBody>::ready(
            http::HttpBody::adopt(g_bytes_new(body_.data(), body_.size())));
    }
    void discard() noexcept override {}

  private:
    int status_;
    http::HttpHeaders headers_;
    std::string body_;
};

}  // namespace

std::shared_ptr<http::HttpClient> FakeHttp::makeClient(http::HttpClientOptions options) {
    return std::make_shared<FakeHttpClient>(*this, std::move(options));
}

FakeHttpClient::FakeHttpClient(FakeHttp& http, http::HttpClientOptions options)
    : http_(http), options_(std::move(options)) {}

Future<std::shared_ptr<http::HttpResponse>> FakeHttpClient::send(http::HttpRequest request) {
    using Result = std::shared_ptr<http::HttpResponse>;
    // This return comes before the recording, so a rejected URL never shows in `sent`.
    if (!http::isHttpUrl(request.url)) {
        return Future<Result>::failed(
            http::HttpClientError(http::HttpErrorKind::badUrl, "not an http URL: " + request.url));
    }
    // Both option callbacks may be empty. They are called anew for each request, so a change
    // between two requests shows in the record.
    FakeHttp::Sent sent{request,
                        options_.baseHeaders ? options_.baseHeaders() : http::HttpHeaders{},
                        options_.findProxy ? options_.findProxy(request.url) : std::string()};
    // Recorded before the lookup, so refused and failing requests are in the record too.
    http_.sent.push_back(std::move(sent));
    auto found = http_.replies_.find(request.url);
    if (found == http_.replies_.end()) {
        return Future<Result>::failed(http::HttpClientError(http::HttpErrorKind::connectionError,
                                                            "connection refused: " + request.url));
    }
    const FakeHttpReply& reply = found->second;
    if (reply.error) {
        return Future<Result>::failed(*reply.error);
    }
    return Future<Result>::ready(
        std::make_shared<FakeResponse>(reply.status, reply.headers, reply.body));
}

}  // namespace vostrel::fakes
