#pragma once
// Where incoming deep links come from: in the product the GApplication "open" signal, which also
// delivers the links of a second launch to the running instance; in tests a fake. LinkManager
// listens to it.
//
// Main thread only; the listener is called on the main thread.

#include <cstdint>
#include <functional>
#include <string>

namespace vostrel {

class AppLinkSource {
  public:
    using Listener = std::function<void(const std::string& link)>;
    virtual ~AppLinkSource() = default;
    // Starts delivering links to `listener`; answers a handle for cancel().
    virtual std::uint64_t listen(Listener listener) = 0;
    virtual void cancel(std::uint64_t handle) = 0;
};

}  // namespace vostrel
