/*
 * Applies and clears the system proxy one step at a time. apply() and clear() wrap their work in
 * an action, and serial() starts it once the step before has ended, whether or not that one
 * succeeded. The steps use this object through a plain pointer, so it must outlive them.
 */
#include "app/common/proxy.h"

#include <utility>

#include "app/ports/proxy_platform.h"

namespace vostrel {

SystemProxyOwner::SystemProxyOwner(std::shared_ptr<proxy::ProxyPlatform> proxy)
    : proxy_(std::move(proxy)) {}

async::Future<void> SystemProxyOwner::serial(std::function<async::Future<void>()> action) {
    auto next = step(chain_, std::move(action));
    // The caller's future keeps the error; the chain waits on a version without it.
    chain_ = swallow(next);
    return next;
}

async::Future<void> SystemProxyOwner::step(async::Future<void> previous,
                                           std::function<async::Future<void>()> action) {
    // The chain never fails: swallow() keeps errors out of it.
    co_await previous;
    auto run = action();
    co_await run;
}

async::Future<void> SystemProxyOwner::swallow(async::Future<void> step) {
    try {
        co_await step;
    } catch (...) {
        // The caller of the failed step has it; later steps still run.
    }
}

async::Future<void> SystemProxyOwner::apply(std::int64_t port, std::vector<std::string> bypass) {
    std::function<async::Future<void>()> action = [this, port, bypass] {
        return doApply(this, port, bypass);
    };
    return serial(std::move(action));
}

async::Future<void> SystemProxyOwner::clear(bool systemProxy) {
    std::function<async::Future<void>()> action = [this, systemProxy] {
        return doClear(this, systemProxy);
    };
    return serial(std::move(action));
}

async::Future<void> SystemProxyOwner::doApply(SystemProxyOwner* self, std::int64_t port,
                                              std::vector<std::string> bypass) {
    if (!self->proxy_) {
        co_return;
    }
    // Set before the start, so that a start that fails halfway is still undone by the next
    // clear().
    self->applied_ = true;
    auto started = co_await self->proxy_->startProxy(port, std::move(bypass));
    (void)started;
}

async::Future<void> SystemProxyOwner::doClear(SystemProxyOwner* self, bool systemProxy) {
    // `systemProxy` asks for a stop even if this object has not applied a proxy.
    if (!self->proxy_ || !(self->applied_ || systemProxy)) {
        co_return;
    }
    auto stopped = co_await self->proxy_->stopProxy();
    // A failed stop keeps the flag, so the next clear() tries again.
    if (stopped) {
        self->applied_ = false;
    }
}

}  // namespace vostrel
