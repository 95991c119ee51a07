#pragma once
// An HTTP client without a network: each URL answers from a table (status, headers, body, or an
// HttpClientError), every request is recorded with the options of the client that sent it, and
// the body reading keeps the interface's byte limit. An unknown URL fails as a refused connection.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/services/http/http_client.h"

namespace vostrel::fakes {

struct FakeHttpReply {
    int status = 200;
    http::HttpHeaders headers{};
    std::string body{};
    // When set, the request fails with this error instead.
    std::optional<http::HttpClientError> error{};
};

// The table and the record, shared by every client a FakeHttp makes.
class FakeHttp {
  public:
    struct Sent {
        http::HttpRequest request;
        // The base headers of the sending client, computed when the request was sent.
        http::HttpHeaders baseHeaders;
        // The sending client's proxy decision for the URL ("" without one).
        std::string proxy;
    };

    void reply(std::string url, FakeHttpReply reply) {
        replies_[std::move(url)] = std::move(reply);
    }
    // A client as the HTTP hook makes them (AppEnvironment's makeHttpClient).
    std::shared_ptr<http::HttpClient> makeClient(http::HttpClientOptions options);

    std::vector<Sent> sent;
    int closes = 0;

  private:
    friend class FakeHttpClient;
    std::map<std::string, FakeHttpReply> replies_;
};

class FakeHttpClient final : public http::HttpClient {
  public:
    FakeHttpClient(FakeHttp& http, http::HttpClientOptions options);
    async::Future<std::shared_ptr<http::HttpResponse>> send(http::HttpRequest request) override;
    void close() noexcept override { ++http_.closes; }

  private:
    FakeHttp& http_;
    http::HttpClientOptions options_;
};

}  // namespace vostrel::fakes
