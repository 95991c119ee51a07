#pragma once
// ProxyManager: the desktop's system proxy follows the proxy state. While connected with the
// system-proxy setting on, the proxy points at the local mixed port with the user's bypass list
// (set again when the port or the list changes); otherwise it is cleared, which touches the
// desktop only when this client set it or the setting is on. The value found at start counts as
// a change, so a proxy left behind by an earlier run is cleared when the setting is on.
// The owner runs the applies and clears in call order; a failed one is logged and the next one
// still runs.
//
// Lifetime: made and started by the application root; the owner outlives it. Main thread only.

#include <string_view>

#include "platform/reactive/reactive.h"

namespace vostrel {

class CommonPrint;
class SystemProxyOwner;
struct ProxyState;

class ProxyManager {
  public:
    struct Deps {
        reactive::Container& ref;
        SystemProxyOwner& owner;
        CommonPrint& print;
    };

    explicit ProxyManager(Deps deps);
    ~ProxyManager();
    ProxyManager(const ProxyManager&) = delete;
    ProxyManager& operator=(const ProxyManager&) = delete;

    void start();
    void stop();

  private:
    void updateProxy(const ProxyState& state);

    Deps deps_;
    bool started_ = false;
    reactive::Subscription subscription_;
};

}  // namespace vostrel
