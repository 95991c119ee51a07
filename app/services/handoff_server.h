#pragma once
// HandoffServer: the small HTTP server by which a phone hands a subscription link to a television
// (a TV build only; the desktop never opens it). It listens on one address while its owner (the
// receive dialog) is open and stops, cutting open requests, when it is stopped or destroyed.
//
//     GET  /status       200 application/json {"state":"waiting"|"received"}
//     POST /add-profile  the answers of handoffAddProfileReply; the first accepted link is handed
//                        to `onLink` from the loop once its answer has been sent
//     another method on these paths: 405; another path: the server's not-found answer.
//
// A body longer than kHandoffMaxBody is refused with 400 before it is read when its length is
// announced, and after reading otherwise.
//
// Threading: the main context's thread; callbacks run there.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ports/handoff_server_port.h"

namespace vostrel {

class HandoffServer final : public HandoffServerPort {
  public:
    // `onLink` receives the accepted URL once.
    HandoffServer(std::string nonce, std::function<void(const std::string&)> onLink);
    ~HandoffServer() override;
    HandoffServer(const HandoffServer&) = delete;
    HandoffServer& operator=(const HandoffServer&) = delete;

    // Binds `address` (IPv4 text) and `port` (0: any free port). Throws std::runtime_error with
    // the reason when the server cannot start.
    void listen(const std::string& address, std::uint16_t port) override;
    // Stops listening and closes every connection; safe to call more than once.
    void stop() override;

    bool listening() const override;
    // The bound port (after listen).
    std::uint16_t port() const override { return port_; }
    bool completed() const { return completed_; }

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    bool completed_ = false;
};

// Makes a HandoffServer for each opening of the receive dialog.
HandoffServerFactory handoffServerFactory();

}  // namespace vostrel
