#pragma once
// The HTTP client on libsoup 3 and glib-networking: one SoupSession per client, with our own
// proxy resolver (proxy_resolver.h), no redirects unless a request asks, phase timers, the overall
// deadline and the minimum-rate window on the current async scheduler (so tests drive them with a
// virtual clock), at most eight interim (1xx) answers per request, and bodies streamed into one
// growing buffer that stops at the reader's limit.
//
// Threading: main thread only; the session belongs to the default main context.

#include <memory>

#include "platform/services/http/http_client.h"

namespace vostrel::http {

std::shared_ptr<HttpClient> makeSoupHttpClient(HttpClientOptions options);

}  // namespace vostrel::http
