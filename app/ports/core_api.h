#pragma once
// CoreApi: the core operations that the controller and the services call. ClashCore is the
// product's implementation; tests use a fake that records calls and scripts replies.
//
// Threading: main thread only.

#include <cstdint>
#include <string>

#include "platform/async/future.h"

namespace vostrel {

struct Group;
struct ChangeProxyParams;
template <class T>
class List;

class CoreApi {
  public:
    virtual ~CoreApi() = default;
    virtual async::Future<List<Group>> getProxiesGroups() = 0;
    // The core's answer text; empty on success.
    virtual async::Future<std::string> changeProxy(const ChangeProxyParams& params) = 0;
    // The core's error text; empty when the configuration is valid.
    virtual async::Future<std::string> validateConfig(std::string config) = 0;
    virtual async::Future<std::int64_t> getMemory() = 0;
};

}  // namespace vostrel
