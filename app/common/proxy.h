#pragma once
// SystemProxyOwner: the one owner of the desktop proxy setting. Every apply and clear runs on one
// serial chain, strictly in call order; it remembers whether it applied the setting itself, so a
// clear touches the desktop only when this process applied it or the user's setting asks for it.
//
// Threading: main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/future.h"

namespace vostrel {

namespace proxy {
class ProxyPlatform;
}

class SystemProxyOwner {
  public:
    // `proxy` may be null on a platform without a desktop proxy: then nothing is ever run.
    explicit SystemProxyOwner(std::shared_ptr<proxy::ProxyPlatform> proxy);

    async::Future<void> apply(std::int64_t port, std::vector<std::string> bypass);
    async::Future<void> clear(bool systemProxy);

    bool applied() const noexcept { return applied_; }

  private:
    async::Future<void> serial(std::function<async::Future<void>()> action);
    static async::Future<void> step(async::Future<void> previous,
                                    std::function<async::Future<void>()> action);
    static async::Future<void> swallow(async::Future<void> step);
    static async::Future<void> doApply(SystemProxyOwner* self, std::int64_t port,
                                       std::vector<std::string> bypass);
    static async::Future<void> doClear(SystemProxyOwner* self, bool systemProxy);

    std::shared_ptr<proxy::ProxyPlatform> proxy_;
    bool applied_ = false;
    async::Future<void> chain_ = async::Future<void>::ready();
};

}  // namespace vostrel
