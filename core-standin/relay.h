#pragma once
// The relay of the stand-in core: a mixed listener (HTTP proxy requests in absolute form,
// HTTPS CONNECT and SOCKS5 on one port) and a SOCKS5 listener, both on 127.0.0.1, that connect
// every request directly to its destination and move bytes both ways, counting them. Each new
// connection is pushed to the client as a "request" event and logged.
//
// Its resources stay bounded whatever local processes do: at most `maxConnections` relayed
// connections (the listeners stop accepting while that many are open), a handshake that does not
// finish within `handshakeTimeout` is closed, and when accepting fails (out of descriptors) the
// listener waits before it tries again instead of spinning. Once a connection is established
// its bytes move between the sockets through a pipe with splice(2), never through user memory,
// on a thread per direction (so at most twice `maxConnections` such threads).
//
// Called on the main thread only. Connections still open when the relay is destroyed are closed
// and their threads have ended when the destructor returns.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core-standin/core_log.h"
#include "core-standin/effects.h"
#include "core-standin/gio_util.h"
#include "platform/async/future.h"

namespace vostrel::standin {

struct RelayLimits {
    std::size_t maxConnections = 1024;
    std::chrono::milliseconds handshakeTimeout{5000};
};

class Relay {
  public:
    explicit Relay(CoreLog& log, RelayLimits limits = {});
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    ~Relay();

    // Binds the listeners (a port of 0 is skipped), replacing those bound before. Throws
    // std::runtime_error naming the port that could not be bound; nothing stays bound then.
    void start(std::uint16_t mixedPort, std::uint16_t socksPort);
    // Closes the listeners; open connections stay until closeAll().
    void stop();
    bool listening() const noexcept { return !listeners_.empty(); }

    TrafficTotals totals() const noexcept {
        return {totals_.up.load(std::memory_order_relaxed),
                totals_.down.load(std::memory_order_relaxed)};
    }
    // Closes every open connection; gives how many there were.
    std::size_t closeAll();
    std::size_t openConnections() const noexcept { return sessions_.size(); }

  private:
    struct Session;
    struct Listener;
    class Pump;

    static gboolean onAcceptable(gint fd, GIOCondition condition, gpointer data);
    static gboolean onRetry(gpointer data);
    void acceptFrom(Listener& listener);
    void watch(Listener& listener);
    void accept(int fd, bool socksOnly);
    void ended(const Session& session);

    async::Future<void> serve(std::shared_ptr<Session> session, bool socksOnly);
    async::Future<void> pumpBoth(std::shared_ptr<Session> session);
    async::Future<bool> fill(std::shared_ptr<Session> session, std::size_t need);
    async::Future<bool> fillHead(std::shared_ptr<Session> session);
    async::Future<bool> answer(std::shared_ptr<Session> session, std::string bytes);
    async::Future<bool> openUpstream(std::shared_ptr<Session> session);
    void announce(const Session& session);

    CoreLog& log_;
    RelayLimits limits_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    std::map<std::uint64_t, std::shared_ptr<Session>> sessions_;
    std::uint64_t nextSession_ = 1;
    // Counted by the threads that move established connections.
    struct {
        std::atomic<std::uint64_t> up{0};
        std::atomic<std::uint64_t> down{0};
    } totals_;
};

}  // namespace vostrel::standin
