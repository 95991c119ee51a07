#pragma once
// ProxyPlatform: the desktop's proxy setting as the system proxy owner (app/common/proxy.h)
// drives it; app/proxy/proxy.h writes it with the desktop's own tools, tests record the calls.
//
// Threading: main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/async/future.h"

// Named apart from the core's proxy record.
namespace vostrel::proxy {

class ProxyPlatform {
  public:
    virtual ~ProxyPlatform() = default;
    // True when every command ran and succeeded; false when one could not start or failed, or
    // HOME is not set.
    virtual async::Future<bool> startProxy(std::int64_t port, std::vector<std::string> bypass) = 0;
    virtual async::Future<bool> stopProxy() = 0;
};

}  // namespace vostrel::proxy
