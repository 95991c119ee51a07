#pragma once
// A GProxyResolver of our own: GIO asks it once for every new connection, and it answers from a
// FindProxy callback, so the decision follows the application's state at that moment (nothing is
// cached, no client is rebuilt when the state changes).
//
// Threading: lookups are answered on the thread that asks, which for the HTTP client's
// asynchronous connections is the main thread; the callback must be main-thread safe.

#include <string>
#include <string_view>
#include <vector>

#include "platform/services/http/http_client.h"

typedef struct _GProxyResolver GProxyResolver;

namespace vostrel::http {

// A new resolver (full reference) that calls `findProxy` on every lookup.
GProxyResolver* newProxyResolver(FindProxy findProxy);

// The proxy URIs GIO expects for a directive: "DIRECT" -> "direct://", "PROXY host:port" ->
// "http://host:port". Anything else (also an empty or malformed directive) goes direct.
std::vector<std::string> proxyUrisForDirective(std::string_view directive);

}  // namespace vostrel::http
