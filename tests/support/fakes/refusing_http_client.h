#pragma once
// An HTTP client whose every request fails as a refused connection, and counts them: for code
// that must cope with a network that is not there. With `hold` set, requests wait until
// refuseHeld() fails them, so a test can act while they are in flight.

#include <memory>
#include <vector>

#include "platform/services/http/http_client.h"

namespace vostrel::testing {

class RefusingHttpClient final : public http::HttpClient {
  public:
    using Head = std::shared_ptr<http::HttpResponse>;

    async::Future<Head> send(http::HttpRequest) override {
        ++requests;
        if (hold) {
            held_.emplace_back();
            return held_.back().future();
        }
        return async::Future<Head>::failed(refused());
    }
    void close() noexcept override {}

    void refuseHeld() {
        auto held = std::move(held_);
        held_.clear();
        for (auto& request : held) {
            request.completeError(refused());
        }
    }

    int requests = 0;
    bool hold = false;

  private:
    static http::HttpClientError refused() {
        return {http::HttpErrorKind::connectionError, "connection error: connection refused"};
    }
    std::vector<async::Completer<Head>> held_;
};

}  // namespace vostrel::testing
