#pragma once
// HandoffServerPort: the small HTTP server by which a phone hands a subscription link to a
// television, as the receive dialog drives it (app/services/handoff_server.h serves it). A factory
// makes one server per opening of the dialog, for that opening's nonce.
//
// Threading: the main context's thread; callbacks run there.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vostrel {

class HandoffServerPort {
  public:
    virtual ~HandoffServerPort() = default;
    // Binds `address` (IPv4 text) and `port` (0: any free port). Throws std::runtime_error with
    // the reason when the server cannot start.
    virtual void listen(const std::string& address, std::uint16_t port) = 0;
    // Stops listening and closes every connection; safe to call more than once.
    virtual void stop() = 0;
    virtual bool listening() const = 0;
    // The bound port (after listen).
    virtual std::uint16_t port() const = 0;
};

// A server for `nonce` whose `onLink` receives the accepted URL once.
using HandoffServerFactory = std::function<std::unique_ptr<HandoffServerPort>(
    std::string nonce, std::function<void(const std::string&)> onLink)>;

}  // namespace vostrel
